#include "common/word/package.h"
