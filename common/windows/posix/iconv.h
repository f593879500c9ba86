// iconv for Windows, over its code pages: from any encoding Windows has a code page for
// (the names iconv uses for them), to UTF-8 only, which is all the programs convert to.
// Errors as iconv gives them: EILSEQ at an undecodable sequence, EINVAL at one cut off at the
// end, E2BIG when the output is full.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
typedef void* iconv_t;
iconv_t iconv_open(const char* to, const char* from);
size_t iconv(iconv_t cd, char** in, size_t* inLeft, char** out, size_t* outLeft);
int iconv_close(iconv_t cd);
#ifdef __cplusplus
}
#endif
