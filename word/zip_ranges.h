// The stored bytes of zip entries found by their byte range in the zip file, for parts that are
// copied into another zip as they are (internal to the word engine).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "common/zip_directory.h"

namespace orvanta::word {

// What the central directory says of one entry.
struct ZipEntryRecord {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t packedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t headerOffset = 0;  // of the entry's local header
};

// A zip file kept open for reading ranges of it with pread only (so that it shares no file
// position with anyone), with the local header offsets of its central directory.
class ZipFileRanges {
public:
    ZipFileRanges(UniqueFd fd, std::uint64_t fileSize) : m_fd(std::move(fd)), m_size(fileSize) {}

    int fd() const { return m_fd.Get(); }
    std::uint64_t fileSize() const { return m_size; }

    // Where the data of the directory's entry `index` starts, when that entry is the one
    // described (name, method, CRC and sizes, as the zip library read them) and its local
    // header agrees: signature, name, method, and CRC and sizes unless they follow the data.
    // `entries`: how many the library found. Nothing when the directory cannot be read here
    // (zip64, another count) or anything disagrees: the entry is then read through the zip
    // library instead. One thread at a time.
    std::optional<std::uint64_t> DataOffset(std::int64_t index, std::int64_t entries,
                                            std::string_view name, std::uint16_t method,
                                            std::uint32_t crc, std::uint64_t packedSize,
                                            std::uint64_t size);

private:
    void ReadDirectory(std::int64_t entries);

    UniqueFd m_fd;
    std::uint64_t m_size = 0;
    bool m_directoryTried = false;
    std::uint64_t m_directoryOffset = 0;      // where the entries' data ends
    std::vector<ZipEntryRecord> m_directory;  // empty: not readable here
};

}  // namespace orvanta::word
