#include "download.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/net.h"

namespace renewel {
namespace {

class LocalFile {
public:
    explicit LocalFile(const std::string& path) {
        if (path.empty()) return;
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (m_fd < 0) return;
        // Other writers are kept out while we write (a second updater, a stale copy).
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(m_fd, 0) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LocalFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    bool ok() const { return m_fd >= 0; }

    bool Append(const char* data, std::size_t size) {
        while (size > 0) {
            ssize_t n = ::write(m_fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool Close() {
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd = -1;
};

}  // namespace

bool DownloadToFile(const std::string& url, const std::string& path, const DownloadHooks& hooks) {
    LocalFile file(path);
    if (!file.ok()) return false;

    auto stopped = [&] { return hooks.stop != nullptr && hooks.stop->load(); };
    bool reading = false;      // status 200: the body goes into the file
    bool overCap = false;
    bool writeFailed = false;
    std::size_t lastPiece = kReadPieceBytes;
    std::int64_t written = 0;

    orvanta::net::HttpRequest request;
    request.url = url;
    request.chunkSize = kReadPieceBytes;
    request.onHeaders = [&](long status, std::optional<std::int64_t> length) {
        std::int64_t announced = length.value_or(0);
        if (hooks.onHeaders) hooks.onHeaders(announced);
        if (status != 200) return false;  // nothing is read from any other answer
        if (hooks.maxBytes > 0 && announced > hooks.maxBytes) {
            overCap = true;
            return false;
        }
        reading = true;
        return !stopped();
    };
    auto body = [&](const char* data, std::size_t size) {
        if (!reading || stopped()) return false;
        if (hooks.maxBytes > 0 && written + static_cast<std::int64_t>(size) > hooks.maxBytes) {
            overCap = true;
            return false;
        }
        if (!file.Append(data, size)) {
            writeFailed = true;
            return false;
        }
        written += static_cast<std::int64_t>(size);
        lastPiece = size;
        if (hooks.onRead) hooks.onRead(size);
        return true;
    };
    auto progress = [&](std::int64_t, std::int64_t) { return !stopped(); };

    orvanta::net::HttpResult result = orvanta::net::HttpGet(request, body, progress);

    bool ok = result.transferred && !overCap && !writeFailed && !result.tooLarge;
    if (ok && reading) {
        if (result.stoppedBySink) ok = false;  // stopped mid-body
        // The body ends with the first short read; a body that is a whole number of pieces
        // (or empty) is ended by one more read that returns nothing.
        if (ok && lastPiece == kReadPieceBytes && hooks.onRead) hooks.onRead(0);
    }
    if (!result.transferred && stopped()) ok = false;
    if (!file.Close()) ok = false;
    return ok;
}

}  // namespace renewel
