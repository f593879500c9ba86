// Helpers shared by the document and report tests: a private temporary folder per test
// process, recording ports, hand-made packages and running the outside tools.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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
