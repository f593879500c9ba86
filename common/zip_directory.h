// Reading a file by byte range, and the central directory of a zip without a zip library: what
// tells one package from another (every part's name, CRC and sizes) in a few kilobytes where
// the whole file would be megabytes of pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orvanta {

// Reads exactly `n` bytes at `offset` with pread (no shared file position); false on an error
// or a short file.
bool ReadRangeAt(int fd, std::uint64_t offset, char* out, std::size_t n);

// The central directory named by the last end record of the zip open at `fd`, `size` bytes
// long (the record and a comment of at most 65,535 bytes end the file).
struct ZipDirectoryFound {
    std::uint64_t offset = 0;     // where the directory starts in the file
    std::uint16_t entries = 0;    // the count the end record gives (0xFFFF: see zip64)
    std::uint64_t endOffset = 0;  // where the end record starts
    bool oneDisk = false;         // no other disks: every entry is on this one
    std::string records;          // the directory's bytes
};
// Nothing when there is no end record, or the directory it names does not lie within the file
// or is above 64 MiB.
std::optional<ZipDirectoryFound> ReadZipDirectory(int fd, std::uint64_t size);

}  // namespace orvanta
