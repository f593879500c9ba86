#include "download.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "common/net.h"
#include "common/regular_file.h"

namespace renewel {
namespace {

class LocalFile {
public:
    explicit LocalFile(const std::string& path) {
        if (path.empty()) return;
        // Only a regular file: a named pipe in its place would hold the open for good.
        m_fd = orvanta::OpenRegularFile(path, O_WRONLY | O_CREAT | O_NOFOLLOW, 0600).Release();
        if (m_fd < 0) return;
        // Other writers are kept out while we write (a second updater, a stale copy).
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(m_fd, 0) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LocalFile() {
        if (m_fd >= 0) Close();
    }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    bool ok() const { return m_fd >= 0; }

    // The pieces are small; they are gathered and written in larger blocks.
    bool Append(const char* data, std::size_t size) {
        m_buffer.append(data, size);
        return m_buffer.size() < kBlock || Flush();
    }

    // Writes what is gathered; a failed download keeps what arrived before the failure.
    bool Close() {
        bool ok = Flush();
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 && ok;
    }

private:
    static constexpr std::size_t kBlock = 64 * 1024;

    bool Flush() {
        const char* data = m_buffer.data();
        std::size_t size = m_buffer.size();
        while (size > 0) {
            ssize_t n = ::write(m_fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        m_buffer.clear();
        return true;
    }

    int m_fd = -1;
    std::string m_buffer;
};

}  // namespace

bool DownloadToFile(const std::string& url, const std::string& path, const DownloadHooks& hooks) {
    DownloadFailure ignored;
    DownloadFailure& failure = hooks.failure != nullptr ? *hooks.failure : ignored;
    auto fail = [&](DownloadFailure::Kind kind, std::string detail) {
        if (failure.kind == DownloadFailure::None) {
            failure.kind = kind;
            failure.detail = std::move(detail);
        }
    };
    LocalFile file(path);
    if (!file.ok()) {
        fail(DownloadFailure::LocalFile, "the local file cannot be written: " + path);
        return false;
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    Clock::time_point deadline = Clock::time_point::max();
    if (hooks.deadline.count() > 0) deadline = started + hooks.deadline;
    auto pastDeadline = [&] {
        if (Clock::now() < deadline) return false;
        fail(DownloadFailure::DeadlinePassed, "the download took too long");
        return true;
    };

    auto stopped = [&] { return hooks.stop != nullptr && hooks.stop->load(); };
    bool reading = false;  // status 200: the body goes into the file
    bool overCap = false;
    bool writeFailed = false;
    std::size_t lastPiece = kReadPieceBytes;
    std::int64_t written = 0;
    std::int64_t announcedLength = 0;

    orvanta::net::HttpRequest request;
    request.url = url;
    request.chunkSize = kReadPieceBytes;
    request.onHeaders = [&](long status, std::optional<std::int64_t> length) {
        std::int64_t announced = length.value_or(0);
        announcedLength = announced;
        if (hooks.onHeaders) hooks.onHeaders(announced);
        if (status != 200) return false;  // nothing is read from any other answer
        if (hooks.maxBytes > 0 && announced > hooks.maxBytes) {
            overCap = true;
            fail(DownloadFailure::TooLarge, "the announced length is past the cap");
            return false;
        }
        if (hooks.deadline.count() > 0 && hooks.minBytesPerSecond > 0 && announced > 0) {
            // A large file gets the time it needs at the slowest rate we still wait for.
            const auto needed =
                std::chrono::milliseconds(announced * 1000 / hooks.minBytesPerSecond);
            if (started + needed > deadline) deadline = started + needed;
        }
        reading = true;
        return !stopped() && !pastDeadline();
    };
    auto body = [&](const char* data, std::size_t size) {
        if (!reading || stopped() || pastDeadline()) return false;
        if (hooks.maxBytes > 0 && written + static_cast<std::int64_t>(size) > hooks.maxBytes) {
            overCap = true;
            fail(DownloadFailure::TooLarge, "the body is larger than allowed");
            return false;
        }
        if (!file.Append(data, size)) {
            writeFailed = true;
            fail(DownloadFailure::LocalFile, "the local file cannot be written: " + path);
            return false;
        }
        written += static_cast<std::int64_t>(size);
        lastPiece = size;
        if (hooks.onRead) hooks.onRead(size);
        if (hooks.stopPastAnnounced && written > announcedLength) {
            // Reported first, so the count shows it passed the length; then the attempt ends.
            overCap = true;
            fail(DownloadFailure::TooLarge, "the body is longer than announced");
            return false;
        }
        return true;
    };
    auto progress = [&](std::int64_t, std::int64_t) { return !stopped() && !pastDeadline(); };

    orvanta::net::HttpResult result = orvanta::net::HttpGet(request, body, progress);

    bool ok = result.transferred && !overCap && !writeFailed && !result.tooLarge;
    if (ok && reading) {
        if (result.stoppedBySink) ok = false;  // stopped mid-body
        // The body ends with the first short read; a body that is a whole number of pieces
        // (or empty) is ended by one more read that returns nothing.
        if (ok && lastPiece == kReadPieceBytes && hooks.onRead) hooks.onRead(0);
    }
    if (!ok && !result.transferred) {
        if (stopped())
            fail(DownloadFailure::Stopped, "stopped");
        else if (result.refusedAddress)
            fail(DownloadFailure::RefusedAddress, result.error);
        else if (result.tooLarge)
            fail(DownloadFailure::TooLarge, result.error);
        else
            fail(DownloadFailure::Network, result.error);
    } else if (!ok && stopped()) {
        fail(DownloadFailure::Stopped, "stopped");
    }
    if (!file.Close()) {
        if (ok) fail(DownloadFailure::LocalFile, "the local file cannot be written: " + path);
        ok = false;
    }
    return ok;
}

}  // namespace renewel
