// The installed version comes from the ELF note of the program file, read without running it.
#include "renewel/version_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace renewel {
namespace {

using Bytes = std::vector<unsigned char>;

struct Writer {
    bool little = true;
    Bytes out;
    void Put(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<unsigned char>(v >> (8 * (little ? i : n - 1 - i))));
    }
    void Raw(const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
    void Pad(std::size_t align) {
        while (out.size() % align != 0) out.push_back(0);
    }
};

Bytes Note(bool little, const std::string& name, std::uint32_t type, const std::string& desc,
           std::size_t align = 4, std::int64_t descszOverride = -1) {
    Writer w{little, {}};
    w.Put(name.size() + 1, 4);
    w.Put(descszOverride >= 0 ? static_cast<std::uint64_t>(descszOverride) : desc.size() + 1, 4);
    w.Put(type, 4);
    w.Raw(name);
    w.out.push_back(0);
    w.Pad(align);
    w.Raw(desc);
    w.out.push_back(0);
    w.Pad(align);
    return w.out;
}

// A minimal ELF file whose only content is one note table, named by a section header or,
// with `viaSegment`, by a program header alone.
Bytes Elf(bool is64, bool little, const Bytes& notes, bool viaSegment = false,
          std::size_t align = 4) {
    Writer w{little, {}};
    const std::size_t ehsize = is64 ? 0x40 : 0x34;
    const std::size_t shentsize = is64 ? 0x40 : 0x28;
    const std::size_t phentsize = is64 ? 0x38 : 0x20;
    const std::size_t notesAt = ehsize + (viaSegment ? phentsize : 0);
    const std::size_t shAt = notesAt + notes.size();
    w.Raw(
        "\x7f"
        "ELF");
    w.out.push_back(is64 ? 2 : 1);
    w.out.push_back(little ? 1 : 2);
    w.out.push_back(1);
    while (w.out.size() < 16) w.out.push_back(0);
    w.Put(2, 2);   // e_type EXEC
    w.Put(62, 2);  // e_machine
    w.Put(1, 4);
    w.Put(0, is64 ? 8 : 4);                        // e_entry
    w.Put(viaSegment ? ehsize : 0, is64 ? 8 : 4);  // e_phoff
    w.Put(viaSegment ? 0 : shAt, is64 ? 8 : 4);    // e_shoff
    w.Put(0, 4);
    w.Put(ehsize, 2);
    w.Put(phentsize, 2);
    w.Put(viaSegment ? 1 : 0, 2);
    w.Put(shentsize, 2);
    w.Put(viaSegment ? 0 : 2, 2);
    w.Put(0, 2);
    if (viaSegment) {
        w.Put(4, 4);  // PT_NOTE
        if (is64) {
            w.Put(4, 4);
            w.Put(notesAt, 8);
            w.Put(0, 8);
            w.Put(0, 8);
            w.Put(notes.size(), 8);
            w.Put(notes.size(), 8);
            w.Put(align, 8);
        } else {
            w.Put(notesAt, 4);
            w.Put(0, 4);
            w.Put(0, 4);
            w.Put(notes.size(), 4);
            w.Put(notes.size(), 4);
            w.Put(4, 4);
            w.Put(align, 4);
        }
    }
    w.out.insert(w.out.end(), notes.begin(), notes.end());
    if (!viaSegment) {
        w.out.resize(w.out.size() + shentsize, 0);  // the null section
        std::size_t at = w.out.size();
        w.Put(0, 4);
        w.Put(7, 4);  // SHT_NOTE
        if (is64) {
            w.Put(2, 8);
            w.Put(0, 8);
            w.Put(notesAt, 8);
            w.Put(notes.size(), 8);
            w.Put(0, 4);
            w.Put(0, 4);
            w.Put(align, 8);
            w.Put(0, 8);
        } else {
            w.Put(2, 4);
            w.Put(0, 4);
            w.Put(notesAt, 4);
            w.Put(notes.size(), 4);
            w.Put(0, 4);
            w.Put(0, 4);
            w.Put(align, 4);
            w.Put(0, 4);
        }
        EXPECT_EQ(w.out.size() - at, shentsize);
    }
    return w.out;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* name;
    Bytes file;
    std::string expected;
};

TEST(ReadFileVersion, ReadsTheNoteOfEveryLayoutAndRejectsDamage) {
    const Bytes ours = Note(true, "Orvanta", 1, "1.0.0.5");
    Bytes truncatedTable = Elf(true, true, ours);
    truncatedTable.resize(truncatedTable.size() - 8);
    const Case cases[] = {
        {"64-bit little-endian", Elf(true, true, ours), "1.0.0.5"},
        {"32-bit big-endian", Elf(false, false, Note(false, "Orvanta", 1, "2.3.4.5")), "2.3.4.5"},
        {"only a program header", Elf(true, true, ours, true), "1.0.0.5"},
        {"after other notes", Elf(true, true, Concat(Note(true, "GNU", 3, "abcdefgh"), ours)),
         "1.0.0.5"},
        {"eight-byte padded table", Elf(true, true, Note(true, "Orvanta", 1, "1.2", 8), false, 8),
         "1.2"},
        {"empty version", Elf(true, true, Note(true, "Orvanta", 1, "")), ""},
        {"other note name", Elf(true, true, Note(true, "Orvantb", 1, "1.0.0.5")), ""},
        {"other note type", Elf(true, true, Note(true, "Orvanta", 2, "1.0.0.5")), ""},
        {"note size past the table", Elf(true, true, Note(true, "Orvanta", 1, "1.0.0.5", 4, 4096)),
         ""},
        {"section table cut off", truncatedTable, ""},
        {"ELF header only", Bytes{0x7f, 'E', 'L', 'F', 2, 1, 1}, ""},
        {"not ELF", Bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}, ""},
        {"empty file", Bytes{}, ""},
    };
    test::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "program";
        test::WriteAll(path, std::string(c.file.begin(), c.file.end()));
        EXPECT_EQ(ReadFileVersion(path), c.expected);
    }
}

TEST(ReadFileVersion, ReadsAProgramOfThisBuildWithoutRunningIt) {
    // The fake checker carries the note every program of the project gets.
    EXPECT_EQ(ReadFileVersion(RENEWEL_FAKE_ORVANTA), ORVANTA_TEST_FILE_VERSION);
    test::ScratchDir dir;
    EXPECT_EQ(ReadFileVersion(dir / "missing"), "");
    EXPECT_EQ(ReadFileVersion(dir.path.string()), "");  // a folder
    const std::string locked = dir / "locked";
    test::WriteAll(locked,
                   std::string(Elf(true, true, Note(true, "Orvanta", 1, "1.0.0.5")).size(), 'x'));
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(ReadFileVersion(locked), "");
}

}  // namespace
}  // namespace renewel
