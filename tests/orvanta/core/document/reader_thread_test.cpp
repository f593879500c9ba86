// The reading thread on documents made by python-docx, pandoc and LibreOffice, and on bad
// input: the paragraph map, the notices, the counters, and nothing left behind.
#include <gtest/gtest.h>

#include <zip.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "orvanta/core/document/reader.h"
#include "tests/support/document_support.h"
#include "tests/support/named_pipe.h"
#include "word/docx.h"

namespace orvanta {
namespace {

using testing::U8;
using testing::W;

class ReaderTest : public testing::PrivateTempTest {
protected:
    struct Outcome {
        std::vector<StatusNotice> notices;
        std::vector<WString> messages;
        CheckUnitList units;
        std::int32_t pieces = -1;
        std::int32_t length = -1;
    };
    Outcome Read(const std::string& path) {
        Outcome out;
        testing::RecordingSink sink;
        testing::RecordingMessages messages;
        DocumentReadContext context(m_keys);
        context.totalPieceCount = 99;
        context.characterCount = 99;
        context.messagePort = &messages;
        PrepareDocumentRead(context, &sink, path, &out.units);
        ReadDocumentThread(context);
        out.notices = sink.notices;
        out.messages = messages.shown;
        out.pieces = context.totalPieceCount;
        out.length = context.characterCount;
        return out;
    }
    LimitKeyList m_keys;
};

const std::map<std::int32_t, std::string> kBasicMap = {
    {3, "这是一个测试段落。"},
    {4, "重复的段落内容在此"},
    {6, "五个字符啊"},
    {14,
     "随着信息技术的迅速发展，文本相似度检测已经成为学术规范建设中不可缺少的一环，本文从检测方法、"
     "数据来源和结果呈现三个方面讨论了相关系统的设计与实现，并结合实际案例分析了其在高校论文管理中"
     "的作用。"},
    {15, "分页之后的段落文字"},
    {16, "English paragraph with several words in it."},
    {17, "样式着色的段落文字"},
};

struct FixtureCase {
    const char* name;
    const char* file;
    std::map<std::int32_t, std::string> map;
    std::vector<int> progress;  // paragraph numbers with a progress notice
    int count;
    std::int32_t length;
};
void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.name;
}

class FixtureReadTest : public ReaderTest, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(FixtureReadTest, ReadsTheRightParagraphs) {
    const FixtureCase& c = GetParam();
    std::string path = Copy(c.file, c.file);
    WordDocumentReader reader(path);
    ParagraphMap map;
    testing::RecordingSink sink;
    ASSERT_TRUE(reader.ReadParagraphs(&sink, map)) << reader.error();
    std::map<std::int32_t, std::string> got;
    for (const auto& [text, number] : map) got[number] = U8(text);
    EXPECT_EQ(got, c.map);
    std::vector<std::string> expected;
    for (int i : c.progress) expected.push_back(U8(FormatW(kReadProgressFormat, i, c.count)));
    std::vector<std::string> seen;
    for (const StatusNotice& n : sink.notices) {
        EXPECT_EQ(n.kind, NoticeKind::Progress);
        seen.push_back(U8(n.text));
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(reader.characterCount(), c.length);
    ReleaseConvertedDocx(path);
    EXPECT_EQ(LeftInTemp(), std::vector<std::string>{});
}

const FixtureCase kFixtureCases[] = {
    {"PythonDocx", "basic.docx", kBasicMap, {1, 3, 4, 5, 6, 13, 14, 15, 16, 17}, 17, 244},
    // LibreOffice's .doc of the same document: converted back, it numbers the same.
    {"LibreOfficeDoc", "basic.doc", kBasicMap, {1, 3, 4, 5, 6, 13, 14, 15, 16, 17}, 17, 244},
    // Any format LibreOffice opens goes the same way.
    {"LibreOfficeOdt", "basic.odt", kBasicMap, {1, 3, 4, 5, 6, 13, 14, 15, 16, 17}, 17, 244},
    {"Pandoc",
     "pandoc.docx",
     {{1, "研究背景与意义"},
      {2, "本章介绍文本相似度检测的研究背景，并说明本文的主要工作。"},
      {13, "系统结构示意图"},
      {14, "最后一段正文，用来确认图片之后的段落编号。"}},
     {1, 2, 13, 14},
     14,
     104},
};

INSTANTIATE_TEST_SUITE_P(Tools, FixtureReadTest, ::testing::ValuesIn(kFixtureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, ThreadSendsItsNoticesAndFillsTheUnits) {
    Outcome out = Read(Copy("basic.docx", "论文 初稿.docx"));
    ASSERT_GE(out.notices.size(), 2u);
    EXPECT_EQ(U8(out.notices.front().text), kReadStartText);
    EXPECT_EQ(out.notices.front().kind, NoticeKind::Progress);
    EXPECT_EQ(U8(out.notices[1].text), "正在读取word内容......(1/17)");
    EXPECT_EQ(U8(out.notices[2].text), "正在读取word内容......(3/17)");
    EXPECT_EQ(out.notices.back().kind, NoticeKind::Done);
    EXPECT_EQ(U8(out.notices.back().text), kReadDoneText);
    EXPECT_EQ(out.notices.size(), 1u + 10u + 1u);
    ASSERT_EQ(out.units.size(), 7u);
    EXPECT_EQ(U8(out.units[0].paragraphText), "English paragraph with several words in it.");
    EXPECT_EQ(out.units[0].paragraphNumber, 16);
    EXPECT_EQ(out.pieces, 9);  // the long paragraph gives three pieces
    EXPECT_EQ(out.length, 244);
    EXPECT_TRUE(out.messages.empty());
}

TEST_F(ReaderTest, NothingLongEnoughStillEndsInDone) {
    // Short, blank-padded and table paragraphs only: an empty list, yet a finished reading
    // with its character count.
    const std::string body = testing::Paragraph("第一章") +
                             testing::Paragraph("\u3000 四个字符 \t") + "<w:tbl><w:tr><w:tc>" +
                             testing::Paragraph("表格里足够长的文字") + "</w:tc></w:tr></w:tbl>" +
                             testing::Paragraph("");
    std::string path = m_work + "/short.docx";
    ASSERT_TRUE(testing::MinimalPackage(testing::DocumentXml(body)).Save(path));
    Outcome out = Read(path);
    std::vector<std::string> texts;
    for (const StatusNotice& n : out.notices)
        texts.push_back(std::to_string(static_cast<int>(n.kind)) + " " + U8(n.text));
    EXPECT_EQ(texts,
              (std::vector<std::string>{"0 正在读取word内容......", "0 正在读取word内容......(1/5)",
                                        "0 正在读取word内容......(2/5)",
                                        "0 正在读取word内容......(5/5)", "1 读取word内容完成!"}));
    EXPECT_TRUE(out.units.empty());
    EXPECT_EQ(out.pieces, 0);
    EXPECT_EQ(out.length, 3 + 4 + 9);
}

TEST_F(ReaderTest, HundredThousandParagraphsReadCorrectly) {
    std::string body;
    body.reserve(100000 * 64);
    for (int i = 1; i <= 100000; ++i)
        body += testing::Paragraph("第" + std::to_string(i) + "段的正文内容");
    std::string path = m_work + "/large.docx";
    ASSERT_TRUE(testing::MinimalPackage(testing::DocumentXml(body)).Save(path));
    Outcome out = Read(path);
    ASSERT_EQ(out.notices.size(), 100002u);
    EXPECT_EQ(U8(out.notices[100000].text), "正在读取word内容......(100000/100000)");
    EXPECT_EQ(out.notices.back().kind, NoticeKind::Done);
    EXPECT_EQ(out.units.size(), 100000u);
}

// zlib's deflate packs runs of one text tighter than our writer's, as Word's zip may.
bool SaveWithLibzip(const word::Package& package, const std::string& path) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    for (const auto& [name, data] : package.Parts()) {
        zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
        if (!s || zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(s);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

TEST_F(ReaderTest, ShortParagraphsPackedTightlyRead) {
    // 100,000 short paragraphs of five texts: the main part packs about 230 to 1, far past
    // any ratio a bomb rule would allow, and is still a few megabytes of plain text.
    std::string body;
    body.reserve(100000 * 80);
    for (int i = 0; i < 100000; ++i)
        body += testing::Paragraph("短段落正文第" + std::to_string(i % 5));
    const std::string xml = testing::DocumentXml(body);
    std::string path = m_work + "/tight.docx";
    ASSERT_TRUE(SaveWithLibzip(testing::MinimalPackage(xml), path));
    ASSERT_GT(xml.size() / testing::fs::file_size(path), 200u) << "the fixture packs as meant";
    Outcome out = Read(path);
    ASSERT_EQ(out.notices.size(), 100002u);
    EXPECT_EQ(U8(out.notices[100000].text), "正在读取word内容......(100000/100000)");
    EXPECT_EQ(out.notices.back().kind, NoticeKind::Done);
    EXPECT_EQ(out.units.size(), 5u);
}

std::string ZipWith(const std::string& path, const std::string& name, const std::string& data,
                    bool encrypt) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return "cannot create";
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_int64_t index = zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
    if (encrypt && zip_file_set_encryption(z, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256,
                                           "secret") != 0) {
        zip_discard(z);
        return "no encryption support";
    }
    return zip_close(z) == 0 ? std::string() : "cannot write";
}

// WatchedLibreOffice: a stand-in soffice that only notes it was started.
enum class Setting { Normal, NoLibreOffice, PlantedTempDir, WatchedLibreOffice };

struct BadCase {
    const char* name;
    std::function<std::string(ReaderTest&, const std::string& dir)> make;  // returns the path
    Setting setting = Setting::Normal;
    const char* message = nullptr;           // the message box expected, if any
    const char* failure = kReadFailureText;  // the failure notice's text
};
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class BadInputTest : public ReaderTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInputTest, EndsInTheFailureNotice) {
    std::string path = GetParam().make(*this, m_work);
    if (path.empty()) GTEST_SKIP() << "this libzip cannot write the case";
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::string planted = m_tmp + "/orvanta-" + std::to_string(::geteuid());
    if (GetParam().setting == Setting::NoLibreOffice) ::setenv("PATH", "/nonexistent", 1);
    // Someone else's link where the private temporary folder belongs: refused, not followed.
    if (GetParam().setting == Setting::PlantedTempDir)
        testing::fs::create_directory_symlink(m_root, planted);
    const std::string started = m_root + "/soffice-started";
    if (GetParam().setting == Setting::WatchedLibreOffice) {
        testing::fs::create_directories(m_root + "/bin");
        std::ofstream(m_root + "/bin/soffice") << "#!/bin/sh\n: > '" << started << "'\n";
        testing::fs::permissions(m_root + "/bin/soffice", testing::fs::perms::owner_all);
        ::setenv("PATH", (m_root + "/bin").c_str(), 1);
    }
    Outcome out = Read(path);
    if (GetParam().setting == Setting::WatchedLibreOffice) {
        EXPECT_FALSE(testing::fs::exists(started)) << "LibreOffice was started for an impostor";
    }
    ::setenv("PATH", oldPath.c_str(), 1);
    if (GetParam().setting == Setting::PlantedTempDir) testing::fs::remove(planted);

    ASSERT_EQ(out.notices.size(), 2u);
    EXPECT_EQ(U8(out.notices[0].text), kReadStartText);
    EXPECT_EQ(out.notices[1].kind, NoticeKind::Failure);
    EXPECT_EQ(U8(out.notices[1].text), GetParam().failure);
    EXPECT_TRUE(out.units.empty());
    EXPECT_EQ(out.pieces, 0);
    EXPECT_EQ(out.length, 0);
    if (GetParam().message) {
        // The message as it always was; a damaged private folder then names itself.
        ASSERT_EQ(out.messages.size(), 1u);
        const std::string shown = U8(out.messages[0]);
        EXPECT_EQ(shown.rfind(GetParam().message, 0), 0u) << shown;
        if (GetParam().setting == Setting::PlantedTempDir) {
            EXPECT_NE(shown.find(planted + "："), std::string::npos) << shown;
        } else {
            EXPECT_EQ(shown, GetParam().message);
        }
    } else
        EXPECT_TRUE(out.messages.empty());
    EXPECT_EQ(LeftInTemp(), std::vector<std::string>{});
}

// 3,000 random bytes (after `head`) under a name LibreOffice would import.
std::string Noise(const std::string& dir, const std::string& name, const std::string& head = "") {
    std::mt19937 random(7);
    std::string bytes(3000, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << head << bytes;
    return path;
}

std::string Truncated(ReaderTest& t, const std::string& dir) {
    std::ifstream in(testing::Fixture("basic.docx"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string path = dir + "/truncated.docx";
    std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    return path;
}

std::string InPackage(const std::string& dir, const std::string& name, const std::string& xml) {
    std::string path = dir + "/" + name;
    return testing::MinimalPackage(xml).Save(path) ? path : std::string();
}

// A zip source that yields `size` bytes of one repeated element, made as libzip asks for them:
// the bomb is written without ever being held in memory.
struct RepeatingSource {
    std::string unit = "<w:p/>";
    std::uint64_t size = 0;
    std::uint64_t offset = 0;

    static zip_int64_t Callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto* self = static_cast<RepeatingSource*>(user);
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                self->offset = 0;
                return 0;
            case ZIP_SOURCE_READ: {
                auto* out = static_cast<char*>(data);
                zip_uint64_t n = std::min<zip_uint64_t>(len, self->size - self->offset);
                const std::size_t u = self->unit.size();
                zip_uint64_t i = 0;
                for (; i < n && (self->offset + i) % u != 0; ++i)
                    out[i] = self->unit[(self->offset + i) % u];
                for (; i + u <= n; i += u) std::memcpy(out + i, self->unit.data(), u);
                for (zip_uint64_t k = 0; i < n; ++i, ++k) out[i] = self->unit[k];
                self->offset += n;
                return static_cast<zip_int64_t>(n);
            }
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->size = self->size;
                st->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                      ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                      ZIP_SOURCE_FREE, ZIP_SOURCE_ERROR, -1);
            case ZIP_SOURCE_ERROR:
                return 0;
            default:
                return -1;
        }
    }
};

// A main part that decompresses past the 256 MiB part cap, about a megabyte packed.
std::string BombPackage(ReaderTest&, const std::string& dir) {
    const std::string path = dir + "/bomb.docx";
    const std::string packaged = InPackage(dir, "bomb.docx", testing::DocumentXml(""));
    if (packaged.empty()) return {};
    int err = 0;
    zip_t* z = zip_open(path.c_str(), 0, &err);
    if (!z) return {};
    RepeatingSource body;
    body.size = word::Limits{}.maxPartSize + (1u << 20);
    zip_source_t* s = zip_source_function(z, &RepeatingSource::Callback, &body);
    zip_int64_t index = s ? zip_file_add(z, "word/document.xml", s, ZIP_FL_OVERWRITE) : -1;
    if (index < 0 ||
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1) != 0 ||
        zip_close(z) != 0) {
        if (index < 0 && s) zip_source_free(s);
        zip_discard(z);
        return {};
    }
    return path;
}

const BadCase kBadCases[] = {
    {"MissingFile", [](ReaderTest&, const std::string& dir) { return dir + "/不存在.docx"; }},
    {"TextNamedDocx",
     [](ReaderTest&, const std::string& dir) {
         std::string p = dir + "/notes.docx";
         std::ofstream(p) << "这只是一个文本文件，不是Word文档。\n";
         return p;
     }},
    {"RandomBytes",
     [](ReaderTest&, const std::string& dir) {
         std::string p = dir + "/noise.bin";
         std::string bytes(4096, '\0');
         for (std::size_t i = 0; i < bytes.size(); ++i)
             bytes[i] = static_cast<char>((i * 7919u) >> 3);
         std::ofstream(p, std::ios::binary) << bytes;
         return p;
     }},
    {"TruncatedPackage", Truncated},
    {"NoiseNamedDoc", [](ReaderTest&, const std::string& dir) { return Noise(dir, "noise.doc"); },
     Setting::WatchedLibreOffice},
    {"NoiseNamedOdt", [](ReaderTest&, const std::string& dir) { return Noise(dir, "noise.odt"); },
     Setting::WatchedLibreOffice},
    {"NoiseNamedRtf", [](ReaderTest&, const std::string& dir) { return Noise(dir, "noise.rtf"); },
     Setting::WatchedLibreOffice},
    // The right first bytes and nothing behind them.
    {"OleSignatureAndNoiseNamedDoc",
     [](ReaderTest&, const std::string& dir) {
         return Noise(dir, "ole.doc", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
     },
     Setting::WatchedLibreOffice},
    // A Word 97 document with its FIB's encryption flag: a password LibreOffice cannot give.
    {"EncryptedWord97Doc",
     [](ReaderTest&, const std::string& dir) {
         const std::string path = dir + "/locked.doc";
         std::ofstream(path, std::ios::binary) << testing::WordFile(0xA5EC, true, 0x0300);
         return path;
     },
     Setting::WatchedLibreOffice, nullptr, kPasswordProtectedText},
    {"RtfSignatureAndNoiseNamedRtf",
     [](ReaderTest&, const std::string& dir) { return Noise(dir, "rtf.rtf", "{\\rtf1"); },
     Setting::WatchedLibreOffice},
    {"EncryptedOfficeContainer",
     [](ReaderTest&, const std::string& dir) {
         // The head of an encrypted OOXML file: an OLE container naming its encryption streams.
         std::string bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
         bytes.resize(512, '\0');
         for (const char* name : {"EncryptionInfo", "EncryptedPackage"}) {
             for (const char* c = name; *c; ++c) bytes += std::string{*c, '\0'};
             bytes.resize(bytes.size() + 64, '\0');
         }
         std::string p = dir + "/locked.docx";
         std::ofstream(p, std::ios::binary) << bytes;
         return p;
     },
     Setting::Normal, nullptr, kPasswordProtectedText},
    {"EncryptedZipEntry",
     [](ReaderTest&, const std::string& dir) {
         std::string p = dir + "/aes.docx";
         return ZipWith(p, "word/document.xml",
                        testing::DocumentXml(testing::Paragraph("机密的段落内容")), true)
                        .empty()
                    ? p
                    : std::string();
     },
     Setting::Normal, nullptr, kPasswordProtectedText},
    {"PartBeyondTheSizeCap", BombPackage},
    {"DoctypeWithEntities",
     [](ReaderTest&, const std::string& dir) {
         return InPackage(dir, "dtd.docx",
                          "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY a "
                          "\"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>" +
                              testing::DocumentXml(testing::Paragraph("&b;&b;&b;&b;")));
     }},
    {"HundredThousandDeep",
     [](ReaderTest&, const std::string& dir) {
         std::string xml = testing::kDocumentOpen;
         for (int i = 0; i < 100000; ++i)
             xml += "<w:customXml w:element=\"e" + std::to_string(i) + "\">";
         return InPackage(dir, "deep.docx", xml);
     }},
    {"NoMainDocument",
     [](ReaderTest&, const std::string& dir) {
         std::string p = dir + "/empty.docx";
         return ZipWith(p, "hello.txt", "no word part here", false).empty() ? p : std::string();
     }},
    {"DocWithoutLibreOffice",
     [](ReaderTest& t, const std::string&) { return t.Copy("basic.doc", "旧格式.doc"); },
     Setting::NoLibreOffice, kNoLibreOfficeText},
    {"DocWithPlantedTempDir",
     [](ReaderTest& t, const std::string&) { return t.Copy("basic.doc", "旧格式.doc"); },
     Setting::PlantedTempDir, kNoComText},
};

INSTANTIATE_TEST_SUITE_P(Hostile, BadInputTest, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A named pipe in the document's place ends the reading at once, whatever its name: opening
// it for reading would wait for a writer for good.
TEST_F(ReaderTest, ANamedPipeIsRefusedWithoutWaiting) {
    for (const char* name : {"pipe.docx", "pipe.doc", "pipe.rtf"}) {
        const std::string pipe = m_work + "/" + name;
        ASSERT_TRUE(testing::MakeNamedPipe(pipe));
        auto [out, byItself] = testing::RunBesidePipe(pipe, [&] { return Read(pipe); });
        EXPECT_TRUE(byItself) << name << ": the reading waited on the pipe";
        ASSERT_FALSE(out.notices.empty());
        EXPECT_EQ(out.notices.back().kind, NoticeKind::Failure) << name;
        EXPECT_TRUE(out.units.empty());
    }
}

TEST_F(ReaderTest, ConversionIsKeptForTheReportAndReleased) {
    std::string path = Copy("basic.doc", "thesis.doc");
    DocxSource first = AcquireDocx(path);
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_TRUE(first.converted);
    DocxSource again = AcquireDocx(path);
    EXPECT_EQ(again.docxPath, first.docxPath);
    EXPECT_EQ(word::OpenDocx(again.docxPath).paragraphs.size(), 17u);
    ReleaseConvertedDocx(path);
    EXPECT_EQ(LeftInTemp(), std::vector<std::string>{});
    EXPECT_TRUE(testing::fs::exists(path));  // the user's document is never touched
}

// A Word 97 file written over in place under the same size, with its modification time set
// back, is a new document: its kept conversion must not stand in for it.
TEST_F(ReaderTest, AFileWrittenOverInPlaceWithItsTimeSetBackIsNotTheOneConverted) {
    const std::string path = m_work + "/thesis.doc";
    std::ofstream(path, std::ios::binary) << std::string(4096, 'a');
    const std::string before = ConversionStamp(path);
    ASSERT_FALSE(before.empty());
    const auto time = testing::fs::last_write_time(path);
    // The change time comes from a coarse clock: let it move on before the write.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << std::string(4096, 'b');
    testing::fs::last_write_time(path, time);
    ASSERT_EQ(testing::fs::last_write_time(path), time);
    EXPECT_NE(ConversionStamp(path), before);
    // Read twice, an untouched file keeps its stamp.
    EXPECT_EQ(ConversionStamp(path), ConversionStamp(path));
}

}  // namespace
}  // namespace orvanta
