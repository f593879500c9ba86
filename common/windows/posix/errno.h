// The system's errno.h and the POSIX codes it lacks (values of their own, above its range).
#pragma once
#include_next <errno.h>

#ifndef EDQUOT
#define EDQUOT 200
#endif
#ifndef ESTALE
#define ESTALE 201
#endif
#ifndef ETXTBSY
#define ETXTBSY 202
#endif
