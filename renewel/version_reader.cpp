#include "version_reader.h"

#include <fcntl.h>
#include <gelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace renewel {
namespace {

constexpr char kNoteName[] = "Orvanta";
constexpr GElf_Word kNoteType = 1;
// A note table of ours is a few dozen bytes; anything far larger is not one.
constexpr GElf_Xword kMaxNoteBytes = 64 * 1024;

// Our note in one note table; nothing when the table lacks it or its notes are damaged.
std::optional<std::string> FindNote(Elf_Data* data) {
    if (data == nullptr) return std::nullopt;
    const char* bytes = static_cast<const char*>(data->d_buf);
    GElf_Nhdr note;
    std::size_t nameAt = 0;
    std::size_t descAt = 0;
    for (std::size_t at = 0, next; (next = gelf_getnote(data, at, &note, &nameAt, &descAt)) != 0;
         at = next) {
        if (note.n_type == kNoteType && note.n_namesz == sizeof kNoteName &&
            std::memcmp(bytes + nameAt, kNoteName, sizeof kNoteName) == 0)
            return std::string(bytes + descAt, strnlen(bytes + descAt, note.n_descsz));
    }
    return std::nullopt;
}

// The note tables named by the section headers, or by the program headers when the section
// headers are gone.
std::optional<std::string> FindVersionNote(Elf* elf) {
    bool sectionTables = false;
    for (Elf_Scn* section = nullptr; (section = elf_nextscn(elf, section)) != nullptr;) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr || header.sh_type != SHT_NOTE) continue;
        sectionTables = true;
        if (header.sh_size > kMaxNoteBytes) continue;
        if (auto version = FindNote(elf_getdata(section, nullptr))) return version;
    }
    std::size_t segments = 0;
    if (sectionTables || elf_getphdrnum(elf, &segments) != 0) return std::nullopt;
    for (std::size_t i = 0; i < segments; ++i) {
        GElf_Phdr header;
        if (gelf_getphdr(elf, static_cast<int>(i), &header) == nullptr ||
            header.p_type != PT_NOTE || header.p_filesz > kMaxNoteBytes)
            continue;
        // Notes are padded to their table's alignment: 4, or 8 for some 64-bit tables.
        const Elf_Type type = header.p_align == 8 ? ELF_T_NHDR8 : ELF_T_NHDR;
        if (auto version = FindNote(elf_getdata_rawchunk(elf, static_cast<int64_t>(header.p_offset),
                                                         header.p_filesz, type)))
            return version;
    }
    return std::nullopt;
}

}  // namespace

std::string ReadFileVersion(const std::string& path) {
    // O_NONBLOCK: a named pipe in the program's place does not hold up the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {};
    std::optional<std::string> version;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && elf_version(EV_CURRENT) != EV_NONE) {
        // ELF_C_READ reads what is asked for, with the file's byte order and word size.
        if (Elf* elf = elf_begin(fd, ELF_C_READ, nullptr)) {
            if (elf_kind(elf) == ELF_K_ELF) version = FindVersionNote(elf);
            elf_end(elf);
        }
    }
    ::close(fd);
    return version.value_or("");
}

}  // namespace renewel
