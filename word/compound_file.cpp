// The compound file is read the way a reader of Word 97-2003 files must read it to reach the
// text: header, FAT (through the DIFAT), directory chain, the stream's sectors. Only the
// structure is judged; the text itself is LibreOffice's to read.
#include "word/compound_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/regular_file.h"

namespace orvanta::word {

namespace {

constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFAu;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFFu;
constexpr std::uint32_t kNoStream = 0xFFFFFFFFu;
constexpr std::size_t kDirectoryEntrySize = 128;
// Word 97 and later (nFib 0xC1) and the Word 6/95 files LibreOffice still reads (0x65-0x68).
constexpr std::uint16_t kFibIdent = 0xA5EC;
constexpr std::uint16_t kOldestFib = 0x0065;
constexpr std::uint16_t kWord97Fib = 0x00C1;
constexpr std::uint16_t kEncryptedFlag = 0x0100;
constexpr std::uint16_t kWhichTableFlag = 0x0200;

std::uint16_t U16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t U32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(U16(b, at)) |
           (static_cast<std::uint32_t>(U16(b, at + 2)) << 16);
}

// Reads `n` bytes at `offset`; false when the file ends first.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t n, std::string& out)>;

class CompoundReader {
public:
    CompoundReader(ReadAt read, std::uint64_t size) : m_read(std::move(read)), m_size(size) {}

    CompoundWord Judge() {
        if (!ReadHeader() || !ReadFat() || !ReadDirectory()) return CompoundWord::NotReadable;
        const std::uint32_t word = FindInRoot(u"WordDocument");
        if (word == kNoStream) return CompoundWord::NotReadable;
        std::string fib;
        if (!ReadStreamHead(word, 34, fib)) return CompoundWord::NotReadable;
        if (U16(fib, 0) != kFibIdent) return CompoundWord::NotReadable;
        const std::uint16_t nFib = U16(fib, 2);
        if (nFib < kOldestFib) return CompoundWord::NotReadable;
        const std::uint16_t flags = U16(fib, 0x0A);
        if (nFib >= kWord97Fib) {
            // From Word 97 on, the FIB goes on with its counted arrays (csw is 14) and the
            // text's piece table lives in the table stream its flags name.
            if (U16(fib, 0x20) != 0x000E) return CompoundWord::NotReadable;
            const char16_t* table = (flags & kWhichTableFlag) ? u"1Table" : u"0Table";
            if (FindInRoot(table) == kNoStream) return CompoundWord::NotReadable;
        }
        return (flags & kEncryptedFlag) ? CompoundWord::Encrypted : CompoundWord::Readable;
    }

private:
    bool ReadHeader() {
        if (!m_read(0, 512, m_header)) return false;
        if (m_header.compare(0, 8, std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) != 0)
            return false;
        const std::uint16_t major = U16(m_header, 0x1A);
        const std::uint16_t shift = U16(m_header, 0x1E);
        if (U16(m_header, 0x1C) != 0xFFFE) return false;
        if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return false;
        if (U16(m_header, 0x20) != 6 || U32(m_header, 0x38) != 4096) return false;
        m_sectorSize = std::size_t{1} << shift;
        m_sectorCount = m_size <= m_sectorSize ? 0
                                               : (m_size - m_sectorSize) / m_sectorSize +
                                                     ((m_size % m_sectorSize) ? 1 : 0);
        return m_sectorCount > 0;
    }

    bool ReadSector(std::uint32_t sector, std::string& out) {
        if (sector >= m_sectorCount) return false;
        const std::uint64_t offset = (static_cast<std::uint64_t>(sector) + 1) * m_sectorSize;
        // The last sector may be cut short by a writer that did not pad the file.
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_sectorSize, m_size - offset));
        if (!m_read(offset, n, out)) return false;
        out.resize(m_sectorSize, '\0');
        return true;
    }

    bool ReadFat() {
        const std::uint32_t fatSectors = U32(m_header, 0x2C);
        if (fatSectors == 0 || fatSectors > m_sectorCount) return false;
        std::vector<std::uint32_t> fatList;
        for (std::size_t i = 0; i < 109 && fatList.size() < fatSectors; ++i)
            fatList.push_back(U32(m_header, 0x4C + 4 * i));
        // The rest of the FAT's sectors are listed in the DIFAT chain.
        std::uint32_t difat = U32(m_header, 0x44);
        std::uint32_t steps = 0;
        std::string sector;
        while (fatList.size() < fatSectors) {
            if (difat > kMaxRegularSector || ++steps > m_sectorCount) return false;
            if (!ReadSector(difat, sector)) return false;
            const std::size_t perSector = m_sectorSize / 4 - 1;
            for (std::size_t i = 0; i < perSector && fatList.size() < fatSectors; ++i)
                fatList.push_back(U32(sector, 4 * i));
            difat = U32(sector, 4 * perSector);
        }
        m_fat.reserve(fatList.size() * (m_sectorSize / 4));
        for (std::uint32_t s : fatList) {
            if (!ReadSector(s, sector)) return false;
            for (std::size_t i = 0; i < m_sectorSize / 4; ++i) m_fat.push_back(U32(sector, 4 * i));
        }
        return true;
    }

    // The sectors of the chain starting at `first`; false on a loop, a free or foreign
    // sector in the chain, or a chain longer than the file.
    bool Chain(const std::vector<std::uint32_t>& table, std::uint32_t first, std::uint64_t limit,
               std::vector<std::uint32_t>& chain) {
        chain.clear();
        std::uint32_t s = first;
        while (s != kEndOfChain) {
            if (s > kMaxRegularSector || s >= table.size() || chain.size() >= limit) return false;
            chain.push_back(s);
            s = table[s];
            if (s == kFreeSector) return false;
        }
        return true;
    }

    bool ReadDirectory() {
        std::vector<std::uint32_t> chain;
        if (!Chain(m_fat, U32(m_header, 0x30), m_sectorCount, chain) || chain.empty()) return false;
        std::string sector;
        for (std::uint32_t s : chain) {
            if (!ReadSector(s, sector)) return false;
            m_directory += sector;
        }
        const std::size_t entries = m_directory.size() / kDirectoryEntrySize;
        // Entry 0 is the root storage.
        if (entries == 0 || m_directory[0x42] != 5) return false;
        m_entryCount = static_cast<std::uint32_t>(std::min<std::size_t>(entries, 0xFFFFFFF0u));
        return true;
    }

    std::string_view Entry(std::uint32_t i) const {
        return std::string_view(m_directory).substr(i * kDirectoryEntrySize, kDirectoryEntrySize);
    }

    // A stream among the root storage's children, found by walking their red-black tree (the
    // names compare case-blind in Word's files, so the walk looks at every node).
    std::uint32_t FindInRoot(std::u16string_view name) const {
        std::vector<std::uint32_t> pending{U32(Entry(0), 0x4C)};
        std::vector<bool> seen(m_entryCount, false);
        while (!pending.empty()) {
            const std::uint32_t i = pending.back();
            pending.pop_back();
            if (i == kNoStream) continue;
            if (i >= m_entryCount || seen[i]) return kNoStream;  // a damaged or looped tree
            seen[i] = true;
            const std::string_view e = Entry(i);
            const std::uint16_t nameBytes = U16(e, 0x40);
            if (e[0x42] == 2 && nameBytes == 2 * (name.size() + 1) && nameBytes <= 64) {
                bool same = true;
                for (std::size_t k = 0; k < name.size() && same; ++k)
                    same = U16(e, 2 * k) == static_cast<std::uint16_t>(name[k]);
                if (same) return i;
            }
            pending.push_back(U32(e, 0x44));
            pending.push_back(U32(e, 0x48));
        }
        return kNoStream;
    }

    // The first `n` bytes of stream `entry`, from the regular sectors or the mini stream.
    bool ReadStreamHead(std::uint32_t entry, std::size_t n, std::string& out) {
        const std::string_view e = Entry(entry);
        std::uint64_t size = U32(e, 0x78);
        if (m_sectorSize == 4096) size |= static_cast<std::uint64_t>(U32(e, 0x7C)) << 32;
        if (size < n || size > m_size) return false;
        const std::uint32_t first = U32(e, 0x74);
        out.clear();
        std::string sector;
        if (size >= 4096) {
            std::vector<std::uint32_t> chain;
            const std::uint64_t needed = (n + m_sectorSize - 1) / m_sectorSize;
            std::uint32_t s = first;
            for (std::uint64_t k = 0; k < needed; ++k) {
                if (s > kMaxRegularSector || s >= m_fat.size()) return false;
                if (!ReadSector(s, sector)) return false;
                out += sector;
                s = m_fat[s];
            }
            out.resize(n);
            return true;
        }
        // Small streams live in 64-byte mini sectors inside the root's stream.
        std::vector<std::uint32_t> miniFat;
        std::vector<std::uint32_t> chain;
        const std::uint32_t miniFatSectors = U32(m_header, 0x40);
        if (!Chain(m_fat, U32(m_header, 0x3C), miniFatSectors, chain) || chain.empty())
            return false;
        for (std::uint32_t s : chain) {
            if (!ReadSector(s, sector)) return false;
            for (std::size_t i = 0; i < m_sectorSize / 4; ++i)
                miniFat.push_back(U32(sector, 4 * i));
        }
        std::vector<std::uint32_t> rootChain;
        if (!Chain(m_fat, U32(Entry(0), 0x74), m_sectorCount, rootChain)) return false;
        std::uint32_t mini = first;
        for (std::size_t got = 0; got < n; got += 64) {
            if (mini > kMaxRegularSector || mini >= miniFat.size()) return false;
            const std::uint64_t at = static_cast<std::uint64_t>(mini) * 64;
            const std::uint64_t container = at / m_sectorSize;
            if (container >= rootChain.size()) return false;
            if (!ReadSector(rootChain[container], sector)) return false;
            out.append(sector, at % m_sectorSize, 64);
            mini = miniFat[mini];
        }
        out.resize(n);
        return true;
    }

    ReadAt m_read;
    std::uint64_t m_size = 0;
    std::string m_header;
    std::size_t m_sectorSize = 512;
    std::uint64_t m_sectorCount = 0;
    std::vector<std::uint32_t> m_fat;
    std::string m_directory;
    std::uint32_t m_entryCount = 0;
};

}  // namespace

CompoundWord JudgeCompoundWordBytes(std::string_view bytes) {
    CompoundReader reader(
        [bytes](std::uint64_t offset, std::size_t n, std::string& out) {
            if (offset > bytes.size() || bytes.size() - offset < n) return false;
            out.assign(bytes.substr(static_cast<std::size_t>(offset), n));
            return true;
        },
        bytes.size());
    return reader.Judge();
}

namespace {

// pread where there is one; a seek and a read elsewhere (the reader is used by one thread).
ssize_t ReadFileAt(int fd, char* buffer, std::size_t n, std::uint64_t offset) {
#ifdef _WIN32
    if (::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
    return ::read(fd, buffer, static_cast<unsigned>(n));
#else
    return ::pread(fd, buffer, n, static_cast<off_t>(offset));
#endif
}

}  // namespace

CompoundWord JudgeCompoundWord(const std::string& path) {
    UniqueFd fd = OpenRegularFile(path, O_RDONLY);
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0) return CompoundWord::NotReadable;
    const int f = fd.Get();
    CompoundReader reader(
        [f](std::uint64_t offset, std::size_t n, std::string& out) {
            out.resize(n);
            std::size_t got = 0;
            while (got < n) {
                const ssize_t r = ReadFileAt(f, out.data() + got, n - got, offset + got);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) return false;
                got += static_cast<std::size_t>(r);
            }
            return true;
        },
        static_cast<std::uint64_t>(st.st_size));
    return reader.Judge();
}

bool ParsesAsRtf(std::string_view text) {
    constexpr std::size_t kMaxDepth = 4096;
    if (text.substr(0, 5) != "{\\rtf") return false;
    std::size_t depth = 0;
    std::size_t i = 0;
    bool closed = false;
    const std::size_t n = text.size();
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The version follows the first control word at once: "{\rtf1".
    if (n < 6 || !digit(text[5])) return false;
    while (i < n && !closed) {
        const char c = text[i];
        if (c == '{') {
            if (++depth > kMaxDepth) return false;
            ++i;
        } else if (c == '}') {
            if (depth == 0) return false;
            if (--depth == 0) closed = true;
            ++i;
        } else if (c == '\\') {
            ++i;
            if (i >= n) return false;
            if (!letter(text[i])) {
                // A control symbol: \{ \} \\ \~ \- \_ \* \' followed by two hex digits, ...
                if (text[i] == '\'') {
                    auto hex = [](char h) {
                        return (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') ||
                               (h >= 'A' && h <= 'F');
                    };
                    if (i + 2 >= n || !hex(text[i + 1]) || !hex(text[i + 2])) return false;
                    i += 3;
                } else {
                    ++i;
                }
                continue;
            }
            const std::size_t start = i;
            while (i < n && letter(text[i]) && i - start <= 32) ++i;
            if (i - start > 32) return false;
            const std::string_view word = text.substr(start, i - start);
            bool negative = false;
            if (i < n && text[i] == '-') {
                negative = true;
                ++i;
            }
            const std::size_t digits = i;
            std::uint64_t value = 0;
            while (i < n && digit(text[i]) && i - digits < 10)
                value = value * 10 + (text[i++] - '0');
            if (i < n && digit(text[i])) return false;
            if (negative && i == digits) return false;
            if (i < n && text[i] == ' ') ++i;
            // \binN: N raw bytes follow and are not RTF.
            if (word == "bin" && !negative) {
                if (value > n - i) return false;
                i += static_cast<std::size_t>(value);
            }
        } else {
            const unsigned char u = static_cast<unsigned char>(c);
            if (u < 0x20 && c != '\r' && c != '\n' && c != '\t') return false;
            ++i;
        }
    }
    if (!closed) return false;
    for (; i < n; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n' && c != '\t' && c != ' ' && c != '\0') return false;
    }
    return true;
}

bool FileParsesAsRtf(const std::string& path, std::size_t maxBytes) {
    UniqueFd fd = OpenRegularFile(path, O_RDONLY);
    if (!fd) return false;
    std::string text;
    char buffer[1 << 16];
    while (true) {
        const ssize_t r = ::read(fd.Get(), buffer, sizeof buffer);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;
        text.append(buffer, static_cast<std::size_t>(r));
        if (text.size() > maxBytes) return false;
    }
    return ParsesAsRtf(text);
}

}  // namespace orvanta::word
