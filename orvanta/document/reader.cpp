#include "orvanta/document/reader.h"
