#include "common/word/convert.h"
