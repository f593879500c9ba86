// Sockets are Winsock's; send() takes the POSIX flags it lacks and sets errno.
#pragma once
#include <sys/types.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "../orvanta_posix.h"

#define MSG_DONTWAIT 0x40000000
// Windows raises no signal for a closed peer.
#define MSG_NOSIGNAL 0

#ifdef __cplusplus
// Chosen over Winsock's own send() for a descriptor held as int, as POSIX code holds it.
ssize_t send(int fd, const char* data, size_t size, int flags);
#endif
