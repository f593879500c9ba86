#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvanta {

#ifdef _WIN32
// Windows has no FIFOs at file-system paths (its named pipes live under \\.\pipe\) and
// opening never waits: the check after the open is what counts.
constexpr int kOpenFlags = O_BINARY;
#else
// Without O_NONBLOCK, opening a FIFO would wait for a writer before fstat could refuse it.
constexpr int kOpenFlags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
#endif

UniqueFd OpenRegularFile(const std::string& path, int flags, mode_t mode, int* error) {
    UniqueFd fd(::open(path.c_str(), flags | kOpenFlags, mode));
    if (!fd) {
        if (error) *error = errno;
        return {};
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        if (error) *error = errno;
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        if (error) *error = kNotRegularFile;
        return {};
    }
#ifndef _WIN32
    // A regular file, so reads and writes may block as usual again.
    const int status = ::fcntl(fd.Get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        if (error) *error = errno;
        return {};
    }
#endif
    return fd;
}

std::FILE* OpenRegularFileForReading(const std::string& path, int* error) {
    UniqueFd fd = OpenRegularFile(path, O_RDONLY, 0, error);
    if (!fd) return nullptr;
    std::FILE* file = ::fdopen(fd.Get(), "rb");
    if (!file) {
        if (error) *error = errno;
        return nullptr;
    }
    fd.Release();
    return file;
}

std::string DescribeOpenError(int error) {
    if (error == kNotRegularFile) return "not a regular file";
    return std::strerror(error);
}

}  // namespace orvanta
