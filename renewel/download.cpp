#include "download.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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
    LocalFile file(path);
    if (!file.ok()) return false;

    auto stopped = [&] { return hooks.stop != nullptr && hooks.stop->load(); };
    bool reading = false;  // status 200: the body goes into the file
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
