// poll() for standard input (a console, a pipe or a file), over Winsock's struct pollfd.
#pragma once
#include <winsock2.h>

#include "orvanta_posix.h"

#ifdef __cplusplus
extern "C" {
#endif
typedef unsigned long nfds_t;
int poll(struct pollfd* fds, nfds_t count, int timeout);
#ifdef __cplusplus
}
#endif
