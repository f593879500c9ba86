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
// Files never block, and no file is a terminal; nothing else is opened by name.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0x04000000
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0x08000000
#endif
#define F_GETFD 1
#define F_SETFD 2
#define F_GETFL 3
#define F_SETFL 4
#define FD_CLOEXEC 1
#ifdef __cplusplus
extern "C" {
#endif
// F_GETFL gives the access mode, F_GETFD FD_CLOEXEC (no handle is inherited); setting either
// changes nothing there is to change.
int fcntl(int fd, int command, ...);
#ifdef __cplusplus
}
#endif
