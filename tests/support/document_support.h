// Helpers shared by the document and report tests: a private temporary folder per test
// process, recording ports, hand-made packages and running the outside tools.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "orvanta/core/status/run_state.h"
#include "word/package.h"

extern char** environ;

namespace orvanta::testing {

namespace fs = std::filesystem;

inline std::string FixtureDir() {
    return ORVANTA_DOC_FIXTURES;
}
inline std::string Fixture(const std::string& name) {
    return FixtureDir() + "/" + name;
}

// Each test process gets its own TMPDIR, so that "nothing left behind" can be checked
// without seeing other tests' files.
class PrivateTempTest : public ::testing::Test {
public:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvanta-doc-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_work = m_root + "/work";
        fs::create_directories(m_work);
        m_tmp = m_root + "/tmp";
        fs::create_directories(m_tmp);
        const char* old = std::getenv("TMPDIR");
        m_oldTmp = old ? old : "";
        m_hadTmp = old != nullptr;
        ::setenv("TMPDIR", m_tmp.c_str(), 1);
        // A session's runtime folder would be chosen before TMPDIR.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        m_oldRuntime = runtime ? runtime : "";
        m_hadRuntime = runtime != nullptr;
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override {
        if (m_hadTmp)
            ::setenv("TMPDIR", m_oldTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        if (m_hadRuntime) ::setenv("XDG_RUNTIME_DIR", m_oldRuntime.c_str(), 1);
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    // Files left in the program's private temporary folder (below our TMPDIR).
    std::vector<std::string> LeftInTemp() const {
        std::vector<std::string> left;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(m_tmp, ec)) {
            if (e.is_directory()) continue;
            left.push_back(fs::relative(e.path(), m_tmp).string());
        }
        return left;
    }
    std::vector<std::string> FilesIn(const std::string& dir) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Copy(const std::string& fixture, const std::string& name) {
        std::string target = m_work + "/" + name;
        fs::copy_file(Fixture(fixture), target, fs::copy_options::overwrite_existing);
        return target;
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string target = m_work + "/" + name;
        std::ofstream(target, std::ios::binary) << bytes;
        return target;
    }

    std::string m_root, m_work, m_tmp, m_oldTmp;
    bool m_hadTmp = false;
    std::string m_oldRuntime;
    bool m_hadRuntime = false;
};

struct RecordingSink : NoticeSink {
    std::vector<StatusNotice> notices;
    void Send(NoticeTopic topic, const StatusNotice& notice) override {
        EXPECT_EQ(topic, NoticeTopic::ReadStatus);
        notices.push_back(notice);
    }
    void Send(NoticeTopic, const WString&) override { ADD_FAILURE() << "no text notices expected"; }
};

struct RecordingMessages : MessagePort {
    std::vector<WString> shown;
    void ShowMessage(const WString& text) override { shown.push_back(text); }
};

inline std::string U8(const WString& s) {
    return WideToUtf8(s);
}
inline WString W(const std::string& s) {
    return Utf8ToWide(s);
}

constexpr const char* kDocumentOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\""
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
    " xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\""
    " xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"><w:body>";
constexpr const char* kDocumentClose = "</w:body></w:document>";

inline std::string DocumentXml(const std::string& body) {
    return kDocumentOpen + body + kDocumentClose;
}

// A minimal package around a main part, written by our own zip writer.
inline word::Package MinimalPackage(const std::string& documentXml) {
    word::Package p;
    p.SetPart("[Content_Types].xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" "
              "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
              "<Override PartName=\"/word/document.xml\" "
              "ContentType=\"application/"
              "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
              "</Types>");
    p.SetPart("_rels/.rels",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "officeDocument\" Target=\"word/document.xml\"/>"
              "</Relationships>");
    p.SetPart("word/document.xml", documentXml);
    return p;
}

// A compound file of 512-byte sectors: sector 0 the FAT, sector 1 the directory (the root
// and up to three streams, each stream a child chained to the next as a right sibling), then
// the streams' sectors. Streams shorter than 4096 bytes are padded (no mini stream).
struct CompoundStream {
    std::u16string name;
    std::string data;
};
inline void Put16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}
inline void Put32(std::string& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, static_cast<std::uint16_t>(v & 0xFFFF));
    Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
inline std::string CompoundFile(std::vector<CompoundStream> streams, bool loopedDirectory = false) {
    constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kNone = 0xFFFFFFFF;
    std::string header(512, '\0');
    header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    Put16(header, 0x18, 0x3E);
    Put16(header, 0x1A, 3);
    Put16(header, 0x1C, 0xFFFE);
    Put16(header, 0x1E, 9);
    Put16(header, 0x20, 6);
    Put32(header, 0x2C, 1);  // one FAT sector
    Put32(header, 0x30, 1);  // the directory
    Put32(header, 0x38, 4096);
    Put32(header, 0x3C, kEnd);
    Put32(header, 0x44, kEnd);
    for (std::size_t i = 0; i < 109; ++i) Put32(header, 0x4C + 4 * i, i == 0 ? 0 : kFree);
    std::string fat(512, '\xFF');
    Put32(fat, 0, 0xFFFFFFFD);
    Put32(fat, 4, loopedDirectory ? 1 : kEnd);
    std::string directory(512, '\0');
    std::string data;
    std::uint32_t next = 2;
    auto entry = [&](std::size_t i, std::u16string_view name, char type, std::uint32_t child,
                     std::uint32_t right, std::uint32_t start, std::uint32_t size) {
        const std::size_t at = i * 128;
        for (std::size_t k = 0; k < name.size(); ++k) Put16(directory, at + 2 * k, name[k]);
        Put16(directory, at + 0x40, static_cast<std::uint16_t>(2 * (name.size() + 1)));
        directory[at + 0x42] = type;
        directory[at + 0x43] = 1;
        Put32(directory, at + 0x44, kNone);
        Put32(directory, at + 0x48, right);
        Put32(directory, at + 0x4C, child);
        Put32(directory, at + 0x74, start);
        Put32(directory, at + 0x78, size);
    };
    entry(0, u"Root Entry", 5, streams.empty() ? kNone : 1, kNone, kEnd, 0);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        std::string bytes = streams[i].data;
        if (bytes.size() < 4096) bytes.resize(4096, '\0');
        bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
        const std::uint32_t sectors = static_cast<std::uint32_t>(bytes.size() / 512);
        for (std::uint32_t k = 0; k < sectors; ++k)
            Put32(fat, 4 * (next + k), k + 1 == sectors ? kEnd : next + k + 1);
        entry(i + 1, streams[i].name, 2, kNone, i + 1 < streams.size() ? i + 2 : kNone, next,
              static_cast<std::uint32_t>(bytes.size()));
        next += sectors;
        data += bytes;
    }
    return header + fat + directory + data;
}
// The start of a Word 97 FIB: its identifier, version, flags (0x0200: the table stream is
// 1Table; 0x0100: encrypted) and csw.
inline std::string Fib(std::uint16_t ident, std::uint16_t flags) {
    std::string fib(64, '\0');
    Put16(fib, 0, ident);
    Put16(fib, 2, 0x00C1);
    Put16(fib, 0x0A, flags);
    Put16(fib, 0x20, 14);
    return fib;
}
// A Word 97 document: its WordDocument stream and (unless left out) the 1Table it names.
inline std::string WordFile(std::uint16_t ident = 0xA5EC, bool withTable = true,
                            std::uint16_t flags = 0x0200) {
    std::vector<CompoundStream> streams = {{u"WordDocument", Fib(ident, flags)}};
    if (withTable) streams.push_back({u"1Table", std::string(100, 'x')});
    return CompoundFile(streams);
}
inline std::string Paragraph(const std::string& text) {
    return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// Runs a program (argument vector, no shell) and returns its standard output; `status`
// gets the exit status.
inline std::string RunTool(const std::vector<std::string>& args, int* status = nullptr) {
    std::string out = (fs::temp_directory_path() / "orvanta-tool-XXXXXX").string();
    int fd = ::mkstemp(out.data());
    if (fd < 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int st = -1;
    if (rc == 0) ::waitpid(pid, &st, 0);
    ::close(fd);
    std::ifstream in(out, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(out.c_str());
    if (status) *status = rc == 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return text;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace orvanta::testing
