#include "common/word/docx.h"
