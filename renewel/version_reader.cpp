#include "version_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace renewel {
namespace {

constexpr std::uint32_t kNoteType = 1;
constexpr char kNoteName[] = "Orvanta";
constexpr std::uint32_t kShtNote = 7;
constexpr std::uint32_t kPtNote = 4;
// A note section of ours is a few dozen bytes; anything far larger is not one.
constexpr std::uint64_t kMaxNoteBytes = 64 * 1024;
constexpr std::uint64_t kMaxTableEntries = 65535;

class ElfFile {
public:
    explicit ElfFile(const std::string& path) {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0) return;
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
        m_size = static_cast<std::uint64_t>(st.st_size);
        m_ok = true;
    }
    ~ElfFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    ElfFile(const ElfFile&) = delete;
    ElfFile& operator=(const ElfFile&) = delete;

    bool ok() const { return m_ok; }
    std::uint64_t size() const { return m_size; }

    bool Read(std::uint64_t offset, std::uint64_t count, std::vector<unsigned char>& out) const {
        if (offset > m_size || count > m_size - offset) return false;
        out.resize(count);
        std::uint64_t done = 0;
        while (done < count) {
            ssize_t n =
                ::pread(m_fd, out.data() + done, count - done, static_cast<off_t>(offset + done));
            if (n <= 0) return false;
            done += static_cast<std::uint64_t>(n);
        }
        return true;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
    std::uint64_t m_size = 0;
};

// Field access in the file's own byte order and word size.
struct Layout {
    bool is64 = false;
    bool little = true;

    std::uint64_t Get(const unsigned char* p, int bytes) const {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            int shift = little ? 8 * i : 8 * (bytes - 1 - i);
            v |= static_cast<std::uint64_t>(p[i]) << shift;
        }
        return v;
    }
    std::uint64_t Word(const unsigned char* p) const { return Get(p, is64 ? 8 : 4); }
};

// Walks one note table; returns true and sets `version` when our note is found.
bool FindNote(const Layout& lay, const std::vector<unsigned char>& notes, std::uint64_t alignment,
              std::string& version) {
    std::uint64_t pos = 0;
    // Notes are padded to their table's alignment: 4, or 8 for some 64-bit tables.
    const std::uint64_t mask = (alignment == 8 ? 8 : 4) - 1;
    auto align = [mask](std::uint64_t n) { return (n + mask) & ~mask; };
    while (notes.size() >= 12 && pos <= notes.size() - 12) {
        std::uint64_t namesz = lay.Get(&notes[pos], 4);
        std::uint64_t descsz = lay.Get(&notes[pos + 4], 4);
        std::uint64_t type = lay.Get(&notes[pos + 8], 4);
        std::uint64_t nameAt = pos + 12;
        std::uint64_t descAt = align(nameAt + namesz);
        std::uint64_t next = align(descAt + descsz);
        if (descAt > notes.size() || descsz > notes.size() - descAt) return false;
        if (type == kNoteType && namesz == sizeof(kNoteName) &&
            std::memcmp(&notes[nameAt], kNoteName, sizeof(kNoteName)) == 0) {
            const char* desc = reinterpret_cast<const char*>(&notes[descAt]);
            version.assign(desc, strnlen(desc, descsz));
            return true;
        }
        pos = next;
    }
    return false;
}

struct NoteTable {
    std::uint64_t offset, size, alignment;
};

// Offsets, sizes and alignments of every note table named by the section headers, or by the program
// headers when the section headers are gone.
std::vector<NoteTable> NoteTables(const ElfFile& file, const Layout& lay,
                                  const std::vector<unsigned char>& eh) {
    std::vector<NoteTable> tables;
    std::vector<unsigned char> buf;
    // Section headers: e_shoff, e_shentsize, e_shnum.
    std::uint64_t shoff = lay.is64 ? lay.Get(&eh[0x28], 8) : lay.Get(&eh[0x20], 4);
    std::uint64_t shentsize = lay.Get(&eh[lay.is64 ? 0x3A : 0x2E], 2);
    std::uint64_t shnum = lay.Get(&eh[lay.is64 ? 0x3C : 0x30], 2);
    std::uint64_t minSh = lay.is64 ? 0x40 : 0x28;
    if (shoff != 0 && shnum > 0 && shnum <= kMaxTableEntries && shentsize >= minSh &&
        file.Read(shoff, shnum * shentsize, buf)) {
        for (std::uint64_t i = 0; i < shnum; ++i) {
            const unsigned char* sh = &buf[i * shentsize];
            if (lay.Get(sh + 4, 4) != kShtNote) continue;
            std::uint64_t off = lay.is64 ? lay.Get(sh + 0x18, 8) : lay.Get(sh + 0x10, 4);
            std::uint64_t size = lay.is64 ? lay.Get(sh + 0x20, 8) : lay.Get(sh + 0x14, 4);
            std::uint64_t align = lay.is64 ? lay.Get(sh + 0x30, 8) : lay.Get(sh + 0x20, 4);
            tables.push_back({off, size, align});
        }
        if (!tables.empty()) return tables;
    }
    // Program headers: e_phoff, e_phentsize, e_phnum.
    std::uint64_t phoff = lay.is64 ? lay.Get(&eh[0x20], 8) : lay.Get(&eh[0x1C], 4);
    std::uint64_t phentsize = lay.Get(&eh[lay.is64 ? 0x36 : 0x2A], 2);
    std::uint64_t phnum = lay.Get(&eh[lay.is64 ? 0x38 : 0x2C], 2);
    std::uint64_t minPh = lay.is64 ? 0x38 : 0x20;
    if (phoff != 0 && phnum > 0 && phnum <= kMaxTableEntries && phentsize >= minPh &&
        file.Read(phoff, phnum * phentsize, buf)) {
        for (std::uint64_t i = 0; i < phnum; ++i) {
            const unsigned char* ph = &buf[i * phentsize];
            if (lay.Get(ph, 4) != kPtNote) continue;
            std::uint64_t off = lay.is64 ? lay.Get(ph + 0x08, 8) : lay.Get(ph + 0x04, 4);
            std::uint64_t size = lay.is64 ? lay.Get(ph + 0x20, 8) : lay.Get(ph + 0x10, 4);
            std::uint64_t align = lay.is64 ? lay.Get(ph + 0x30, 8) : lay.Get(ph + 0x1C, 4);
            tables.push_back({off, size, align});
        }
    }
    return tables;
}

}  // namespace

std::string ReadFileVersion(const std::string& path) {
    ElfFile file(path);
    if (!file.ok()) return {};
    std::vector<unsigned char> eh;
    if (!file.Read(0, 16, eh)) return {};
    if (std::memcmp(eh.data(),
                    "\x7f"
                    "ELF",
                    4) != 0)
        return {};
    Layout lay;
    if (eh[4] == 1)
        lay.is64 = false;
    else if (eh[4] == 2)
        lay.is64 = true;
    else
        return {};
    if (eh[5] == 1)
        lay.little = true;
    else if (eh[5] == 2)
        lay.little = false;
    else
        return {};
    if (!file.Read(0, lay.is64 ? 0x40 : 0x34, eh)) return {};

    std::vector<unsigned char> notes;
    for (const NoteTable& table : NoteTables(file, lay, eh)) {
        if (table.size == 0 || table.size > kMaxNoteBytes) continue;
        if (!file.Read(table.offset, table.size, notes)) continue;
        std::string version;
        if (FindNote(lay, notes, table.alignment, version)) return version;
    }
    return {};
}

}  // namespace renewel
