#include "common/word/editor.h"
