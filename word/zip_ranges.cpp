// Byte ranges of stored zip entries: the central directory read once for its local header
// offsets, each local header checked against it before its data is taken by range.
#include "word/zip_ranges.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvanta::word {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kDirectoryRecord = 0x02014b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kDirectoryRecordSize = 46;
// Flag bit 3: CRC and sizes follow the data, and the local header holds zeros for them.
constexpr std::uint16_t kDataDescriptor = 0x0008;

std::uint16_t Get16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                      static_cast<unsigned char>(p[1]) << 8);
}

std::uint32_t Get32(const char* p) {
    return static_cast<std::uint32_t>(Get16(p)) | static_cast<std::uint32_t>(Get16(p + 2)) << 16;
}

}  // namespace

void ZipFileRanges::ReadDirectory(std::int64_t entries) {
    m_directoryTried = true;
    // Zip64 sizes, several disks or a directory that does not end where its end record starts:
    // left to the zip library.
    std::optional<ZipDirectoryFound> found = ReadZipDirectory(m_fd.Get(), m_size);
    if (!found || found->entries != entries || !found->oneDisk ||
        found->offset + found->records.size() != found->endOffset)
        return;
    const std::string& records = found->records;
    std::vector<ZipEntryRecord> directory;
    directory.reserve(found->entries);
    std::size_t p = 0;
    for (std::uint16_t i = 0; i < found->entries; ++i) {
        if (records.size() - p < kDirectoryRecordSize) return;
        const char* r = records.data() + p;
        if (Get32(r) != kDirectoryRecord) return;
        const std::size_t nameLength = Get16(r + 28);
        const std::size_t more = nameLength + Get16(r + 30) + Get16(r + 32);
        if (records.size() - p - kDirectoryRecordSize < more) return;
        ZipEntryRecord record;
        record.method = Get16(r + 10);
        record.crc = Get32(r + 16);
        record.packedSize = Get32(r + 20);
        record.size = Get32(r + 24);
        record.headerOffset = Get32(r + 42);
        record.name.assign(r + kDirectoryRecordSize, nameLength);
        directory.push_back(std::move(record));
        p += kDirectoryRecordSize + more;
    }
    m_directoryOffset = found->offset;
    m_directory = std::move(directory);
}

std::optional<std::uint64_t> ZipFileRanges::DataOffset(std::int64_t index, std::int64_t entries,
                                                       std::string_view name, std::uint16_t method,
                                                       std::uint32_t crc, std::uint64_t packedSize,
                                                       std::uint64_t size) {
    if (!m_directoryTried) ReadDirectory(entries);
    if (index < 0 || static_cast<std::uint64_t>(index) >= m_directory.size()) return {};
    const ZipEntryRecord& record = m_directory[static_cast<std::size_t>(index)];
    // Sizes of 0xFFFFFFFF stand for zip64 ones, which the library read and this did not.
    if (record.name != name || record.method != method || record.crc != crc ||
        record.packedSize != packedSize || record.size != size)
        return {};
    std::string header(kLocalHeaderSize + name.size(), '\0');
    if (record.headerOffset + header.size() > m_directoryOffset ||
        !ReadRangeAt(m_fd.Get(), record.headerOffset, header.data(), header.size()))
        return {};
    const char* h = header.data();
    if (Get32(h) != kLocalHeader || Get16(h + 8) != method || Get16(h + 26) != name.size() ||
        std::memcmp(h + kLocalHeaderSize, name.data(), name.size()) != 0)
        return {};
    const bool sizesFollow = (Get16(h + 6) & kDataDescriptor) != 0;
    if (!sizesFollow &&
        (Get32(h + 14) != crc || Get32(h + 18) != packedSize || Get32(h + 22) != size))
        return {};
    const std::uint64_t data = record.headerOffset + header.size() + Get16(h + 28);
    if (data > m_directoryOffset || m_directoryOffset - data < packedSize) return {};
    return data;
}

}  // namespace orvanta::word
