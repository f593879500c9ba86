// A named pipe standing where a file is expected, and a way to tell whether a call waits on
// it: a reader that opened it would wait for a writer that never comes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>

namespace orvanta::testing {

inline bool MakeNamedPipe(const std::string& path) {
    return ::mkfifo(path.c_str(), 0600) == 0;
}

// Runs `call` on a thread and gives its result, and whether it came back by itself: when it
// is still waiting after a few seconds, the pipe is opened from this side for reading and
// writing, held a moment and closed (which ends any open(), read() or write() on it) so the
// test reports the wait instead of hanging.
template <class Call>
auto RunBesidePipe(const std::string& pipe, Call call) {
    auto result = std::async(std::launch::async, std::move(call));
    bool returned = result.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    while (!returned) {
        const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        returned = result.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
        if (fd >= 0) ::close(fd);
        if (returned) return std::make_pair(result.get(), false);
    }
    return std::make_pair(result.get(), true);
}

}  // namespace orvanta::testing
