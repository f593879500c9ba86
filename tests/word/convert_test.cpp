// The LibreOffice conversion with stand-ins for soffice: a hang is cut off with its whole
// process group, an exit without output is retried once, and only a valid package counts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/document_support.h"
#include "word/convert.h"
#include "word/docx.h"
#include "word/package.h"
#include "word/soffice_process.h"

namespace orvanta {
namespace {

struct ConvertCase {
    const char* name;
    const char* script;  // body of the stand-in soffice; $MARK is a file it may write to
    word::ConvertStatus expected;
    int runs;  // how often the stand-in must have been started
};
void PrintTo(const ConvertCase& c, std::ostream* os) {
    *os << c.name;
}

class ConvertTest : public testing::PrivateTempTest,
                    public ::testing::WithParamInterface<ConvertCase> {
protected:
    void SetUp() override {
        PrivateTempTest::SetUp();
        m_bin = m_root + "/bin";
        testing::fs::create_directories(m_bin);
        m_oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (m_bin + ":" + m_oldPath).c_str(), 1);
        ::setenv("MARK", (m_root + "/mark").c_str(), 1);
        ::setenv("GOOD_DOCX", testing::Fixture("basic.docx").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", m_oldPath.c_str(), 1);
        ::unsetenv("MARK");
        ::unsetenv("GOOD_DOCX");
        PrivateTempTest::TearDown();
    }
    void InstallSoffice(const std::string& body) {
        std::string path = m_bin + "/soffice";
        std::ofstream(path)
            << "#!/bin/sh\n"
               "outdir=; prev=\n"
               "for a in \"$@\"; do [ \"$prev\" = --outdir ] && outdir=$a; prev=$a; done\n"
               "echo \"$@\" >> \"$MARK.args\"\n"
            << body << "\n";
        ::chmod(path.c_str(), 0755);
    }
    int Runs() const {
        std::ifstream in(m_root + "/mark.args");
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    std::string m_bin, m_oldPath;
};

// The profile soffice is given as a file: URL: everything but plain name characters
// percent-encoded, a Windows path's backslashes and drive letter as Windows URLs write them.
TEST(SofficeProfile, IsGivenAsAFileUrl) {
    const struct {
        const char* path;
        bool windows;
        const char* url;
    } cases[] = {
        {"/tmp/orvanta/convert-Ab9_x/profile", false, "file:///tmp/orvanta/convert-Ab9_x/profile"},
        {"/home/李 明/a#b%c", false, "file:///home/%E6%9D%8E%20%E6%98%8E/a%23b%25c"},
        {"/odd\\name:x", false, "file:///odd%5Cname%3Ax"},
        {"C:\\Users\\李明\\AppData\\Local\\Orvanta\\Temp\\convert-1\\profile", true,
         "file:///C:/Users/%E6%9D%8E%E6%98%8E/AppData/Local/Orvanta/Temp/convert-1/profile"},
        {"D:/a b/c:d", true, "file:///D:/a%20b/c%3Ad"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvanta::word::FileUrl(c.path, c.windows), c.url) << c.path;
}

TEST_P(ConvertTest, JudgesByTheOutput) {
    InstallSoffice(GetParam().script);
    const std::string source = Write("论文 $(touch pwned) 'x'.doc", "not really a doc");
    const std::string destination = m_work + "/out.docx";
    word::ConvertResult r = word::ConvertToDocx(source, destination, std::chrono::seconds(2));
    EXPECT_EQ(r.status, GetParam().expected) << r.error;
    EXPECT_EQ(Runs(), GetParam().runs);
    EXPECT_EQ(testing::fs::exists(destination), GetParam().expected == word::ConvertStatus::Ok);
    if (GetParam().expected == word::ConvertStatus::Ok) {
        EXPECT_TRUE(word::OpenDocx(destination).ok());
    }
    EXPECT_EQ(LeftInTemp(), std::vector<std::string>{});
    // The user's file name never reaches the command line; only the private copy does.
    std::ifstream args(m_root + "/mark.args");
    for (std::string line; std::getline(args, line);) {
        EXPECT_EQ(line.find("pwned"), std::string::npos) << line;
        EXPECT_NE(line.find("/in/document.doc"), std::string::npos) << line;
        EXPECT_NE(line.find("-env:UserInstallation=file://"), std::string::npos) << line;
    }
    EXPECT_FALSE(testing::fs::exists(m_work + "/pwned"));
}

const ConvertCase kConvertCases[] = {
    {"Converts", "cp \"$GOOD_DOCX\" \"$outdir/document.docx\"", word::ConvertStatus::Ok, 1},
    {"FirstStartExitsThenConverts",
     "if [ -e \"$MARK.first\" ]; then cp \"$GOOD_DOCX\" \"$outdir/document.docx\"; else : > "
     "\"$MARK.first\"; exit 81; fi",
     word::ConvertStatus::Ok, 2},
    {"ExitsZeroWithoutOutput", "exit 0", word::ConvertStatus::Failed, 2},
    {"WritesSomethingElse", "echo 'no package' > \"$outdir/document.docx\"",
     word::ConvertStatus::Failed, 1},
};

INSTANTIATE_TEST_SUITE_P(StandIns, ConvertTest, ::testing::ValuesIn(kConvertCases),
                         [](const auto& info) { return std::string(info.param.name); });

bool Alive(pid_t pid) {
    // A zombie waiting for init counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST_F(ConvertTest, AHangIsKilledWithItsChildren) {
    InstallSoffice("sleep 30 & echo $! > \"$MARK.child\"; wait");
    const std::string source = Write("slow.doc", "x");
    word::ConvertResult r =
        word::ConvertToDocx(source, m_work + "/out.docx", std::chrono::seconds(1));
    ASSERT_EQ(r.status, word::ConvertStatus::TimedOut);
    std::ifstream in(m_root + "/mark.child");
    pid_t child = 0;
    ASSERT_TRUE(in >> child);
    // SIGKILL to the group has been sent; give the kernel a bounded moment to finish it.
    for (int i = 0; i < 200 && Alive(child); ++i) ::usleep(10000);
    EXPECT_FALSE(Alive(child)) << "the stand-in's child outlived the time-out";
    EXPECT_FALSE(testing::fs::exists(m_work + "/out.docx"));
    EXPECT_EQ(LeftInTemp(), std::vector<std::string>{});
}

// A program being stopped does not wait for LibreOffice: the conversion ends at once (long
// before its time-out) with its whole process group.
TEST_F(ConvertTest, AStopEndsAConversionWithItsChildren) {
    InstallSoffice("sleep 30 & echo $! > \"$MARK.child\"; wait");
    std::atomic<int> stop{0};
    word::StopConversionsWhen(&stop);
    std::thread stopper([&] {
        while (!testing::fs::exists(m_root + "/mark.child")) ::usleep(10000);
        stop = 2;
    });
    const word::ConvertResult r = word::ConvertToDocx(Write("slow.doc", "x"), m_work + "/out.docx",
                                                      std::chrono::seconds(600));
    stopper.join();
    word::StopConversionsWhen(nullptr);
    EXPECT_EQ(r.status, word::ConvertStatus::Stopped) << r.error;
    std::ifstream in(m_root + "/mark.child");
    pid_t child = 0;
    ASSERT_TRUE(in >> child);
    for (int i = 0; i < 200 && Alive(child); ++i) ::usleep(10000);
    EXPECT_FALSE(Alive(child)) << "the stand-in's child outlived the stop";
    EXPECT_EQ(LeftInTemp(), std::vector<std::string>{});
}

TEST_F(ConvertTest, MissingSofficeIsNotInstalled) {
    ::setenv("PATH", "/nonexistent", 1);
    word::ConvertResult r = word::ConvertToDocx(Write("a.doc", "x"), m_work + "/out.docx");
    EXPECT_EQ(r.status, word::ConvertStatus::NotInstalled);
    EXPECT_EQ(LeftInTemp(), std::vector<std::string>{});
}

std::string Noise(std::size_t size) {
    std::mt19937 random(20260101);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// A document handed to the checker may link a picture on its author's server: converting it
// must fetch nothing, or that server learns when and from where the document was checked (and
// a document could make the machine send requests into its own network).
class LinkedDocumentTest : public testing::PrivateTempTest {};

TEST_F(LinkedDocumentTest, ConversionFetchesNothingTheDocumentLinks) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string picture =
        "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/picture.png";

    word::Package odt;
    odt.SetPart("mimetype", "application/vnd.oasis.opendocument.text");
    odt.SetPart("META-INF/manifest.xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
                "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
                "manifest:version=\"1.2\"><manifest:file-entry manifest:full-path=\"/\" "
                "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
                "<manifest:file-entry manifest:full-path=\"content.xml\" "
                "manifest:media-type=\"text/xml\"/></manifest:manifest>");
    odt.SetPart("content.xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
                "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
                "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
                "office:version=\"1.2\"><office:body><office:text><text:p>链接图片的段落。"
                "<draw:frame svg:width=\"2cm\" svg:height=\"2cm\"><draw:image xlink:href=\"" +
                    picture +
                    "\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\"/>"
                    "</draw:frame></text:p></office:text></office:body></office:document-content>");
    ASSERT_TRUE(odt.Save(m_work + "/linked.odt"));

    const word::ConvertResult r = word::ConvertToDocx(
        m_work + "/linked.odt", m_work + "/linked.docx", std::chrono::seconds(120));
    ASSERT_EQ(r.status, word::ConvertStatus::Ok) << r.error;
    EXPECT_TRUE(word::OpenDocx(m_work + "/linked.docx").ok());
    const int visitor = ::accept(listener, nullptr, nullptr);
    EXPECT_LT(visitor, 0) << "LibreOffice fetched " << picture;
    if (visitor >= 0) ::close(visitor);
    ::close(listener);
}

std::string FixtureBytes(const char* name) {
    std::ifstream in(testing::Fixture(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct NameCase {
    const char* name;
    const char* file;
    std::function<std::string()> bytes;
    bool fits;
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class ContentFitsNameTest : public testing::PrivateTempTest,
                            public ::testing::WithParamInterface<NameCase> {};

TEST_P(ContentFitsNameTest, OnlyRealDocumentsGoToLibreOffice) {
    const std::string path = m_work + "/" + GetParam().file;
    std::ofstream(path, std::ios::binary) << GetParam().bytes();
    EXPECT_EQ(word::ContentFitsName(path), GetParam().fits);
}

const char kRtf[] = "{\\rtf1\\ansi 这是一段文字。\\par}";
const char kWord2003[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<?mso-application progid=\"Word.Document\"?>\n"
    "<w:wordDocument xmlns:w=\"http://schemas.microsoft.com/office/word/2003/wordml\">"
    "<w:body><w:p><w:r><w:t>段落</w:t></w:r></w:p></w:body></w:wordDocument>";

std::string ZipOf(const std::string& name, const std::string& data) {
    word::Package p;
    p.SetPart(name, data);
    const std::string path = testing::fs::temp_directory_path() / "fits-zip.tmp";
    if (!p.Save(path)) return {};
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    testing::fs::remove(path);
    return bytes;
}

using testing::CompoundFile;
using testing::Fib;
using testing::WordFile;

std::string OleSignatureAndNoise() {
    return std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + Noise(64 * 1024);
}

const NameCase kNameCases[] = {
    {"OleSignatureAndNoiseDoc", "a.doc", OleSignatureAndNoise, false},
    {"CompoundFileOfAWordDocumentDoc", "a.doc", [] { return WordFile(); }, true},
    {"CompoundFileWithoutWordStreamDoc", "a.doc",
     [] {
         return CompoundFile({{u"Workbook", std::string(5000, 'x')}});
     },
     false},
    {"WordStreamWithoutFibDoc", "a.doc", [] { return WordFile(0x1234); }, false},
    {"WordStreamWithoutItsTableDoc", "a.doc", [] { return WordFile(0xA5EC, false); }, false},
    {"LoopedDirectoryChainDoc", "a.doc",
     [] {
         return CompoundFile({{u"WordDocument", Fib(0xA5EC, 0)}}, true);
     },
     false},
    {"CompoundFileCutShortDoc", "a.doc", [] { return WordFile().substr(0, 1024); }, false},
    {"RtfSignatureAndNoiseRtf", "a.rtf", [] { return "{\\rtf1" + Noise(64 * 1024); }, false},
    {"RtfSignatureAndNoiseDoc", "a.doc", [] { return "{\\rtf1" + Noise(64 * 1024); }, false},
    {"UnclosedRtf", "a.rtf", [] { return std::string("{\\rtf1\\ansi {\\b text}"); }, false},
    {"RtfClosedTooOftenRtf", "a.rtf", [] { return std::string("{\\rtf1 a}}"); }, false},
    {"RtfWithABinaryRunAndAnEscapedBraceRtf", "a.rtf",
     [] { return std::string("{\\rtf1{\\*\\blip\\bin3 }{}} \\{ \\'e4}\r\n"); }, true},

    {"OleDoc", "a.doc", [] { return FixtureBytes("basic.doc"); }, true},
    {"OoxmlDoc", "a.doc", [] { return FixtureBytes("basic.docx"); }, true},
    {"RtfDoc", "a.doc", [] { return std::string(kRtf); }, true},
    {"Word2003XmlDoc", "a.DOC", [] { return std::string(kWord2003); }, true},
    {"OpenDocumentOdt", "a.odt", [] { return FixtureBytes("basic.odt"); }, true},
    {"RtfRtf", "a.rtf", [] { return std::string(kRtf); }, true},
    {"NoiseDoc", "a.doc", [] { return Noise(3000); }, false},
    {"NoiseOdt", "a.odt", [] { return Noise(3000); }, false},
    {"NoiseRtf", "a.rtf", [] { return Noise(3000); }, false},
    {"TextDoc", "a.doc", [] { return std::string("只是一些文字\n"); }, false},
    {"OtherXmlDoc", "a.doc", [] { return std::string("<?xml version=\"1.0\"?><html/>"); }, false},
    {"OdtNamedDoc", "a.doc", [] { return FixtureBytes("basic.odt"); }, false},
    {"ZipWithoutMimetypeOdt", "a.odt", [] { return ZipOf("content.xml", "<x/>"); }, false},
    {"SpreadsheetOdt", "a.odt",
     [] { return ZipOf("mimetype", "application/vnd.oasis.opendocument.spreadsheet"); }, false},
    {"OleRtf", "a.rtf", [] { return FixtureBytes("basic.doc"); }, false},
    {"NoiseTxtNotJudged", "a.txt", [] { return Noise(3000); }, true},
};

INSTANTIATE_TEST_SUITE_P(Contents, ContentFitsNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvanta
