// Opening a file the user named. Only a regular file is opened, and the open itself never
// waits: a named pipe or a device in its place would block open() or read() until some other
// program wrote to it, with no way for the user to end the wait.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "common/unique_fd.h"

namespace orvanta {

// The error OpenRegularFile gives for something that is not a regular file (a folder, a
// named pipe, a device, a socket).
inline constexpr int kNotRegularFile = -1;

// Opens `path` with `flags` (O_CLOEXEC and O_NOCTTY are added), without waiting: the open is
// non-blocking, then fstat must show a regular file, then the descriptor is made blocking
// again. Invalid on failure; `error` (if given) then gets errno or kNotRegularFile.
UniqueFd OpenRegularFile(const std::string& path, int flags, mode_t mode = 0, int* error = nullptr);

// The same as a stdio stream opened for reading ("rb"); null on failure.
std::FILE* OpenRegularFileForReading(const std::string& path, int* error = nullptr);

// The cause of an OpenRegularFile failure in words: "not a regular file" or strerror's text.
std::string DescribeOpenError(int error);

}  // namespace orvanta
