// The system's fcntl.h and the open flags it lacks.
#pragma once
#include_next <fcntl.h>
#include "orvanta_posix.h"

// Read by the layer's own open() (posix_layer.cpp). No handle it makes is inherited by a
// started program; a name that is a symbolic link or junction is refused with ELOOP.
#ifndef O_CLOEXEC
#define O_CLOEXEC 0x01000000
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0x02000000
#endif
// Files never block; nothing else is opened by name.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0x04000000
#endif
