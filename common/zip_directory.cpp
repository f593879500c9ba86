#include "common/zip_directory.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace orvanta {

bool ReadRangeAt(int fd, std::uint64_t offset, char* out, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

std::optional<ZipDirectoryFound> ReadZipDirectory(int fd, std::uint64_t size) {
    constexpr std::size_t kEndSize = 22;
    const std::uint64_t tailSize = std::min<std::uint64_t>(size, kEndSize + 0xFFFF);
    std::string tail(static_cast<std::size_t>(tailSize), '\0');
    if (tail.size() < kEndSize || !ReadRangeAt(fd, size - tailSize, tail.data(), tail.size()))
        return std::nullopt;
    const std::size_t end = tail.rfind(std::string_view("PK\x05\x06", 4));
    if (end == std::string::npos || tail.size() - end < kEndSize) return std::nullopt;
    const auto* e = reinterpret_cast<const unsigned char*>(tail.data() + end);
    auto le = [](const unsigned char* p, int bytes) {
        std::uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
        return v;
    };
    ZipDirectoryFound found;
    found.entries = static_cast<std::uint16_t>(le(e + 10, 2));
    found.endOffset = size - tailSize + end;
    found.oneDisk = le(e + 4, 2) == 0 && le(e + 6, 2) == 0 && le(e + 8, 2) == found.entries;
    found.offset = le(e + 16, 4);
    const std::uint64_t length = le(e + 12, 4);
    if (found.offset > size || length > size - found.offset || length > (64u << 20))
        return std::nullopt;
    found.records.resize(static_cast<std::size_t>(length));
    if (!ReadRangeAt(fd, found.offset, found.records.data(), found.records.size()))
        return std::nullopt;
    return found;
}

}  // namespace orvanta
