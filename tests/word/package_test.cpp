// Parts a report only carries over (pictures, embedded objects, fonts) stay as the source zip
// stored them: read without inflating, copied and saved with their bytes, method and CRC;
// their content is still there for whoever asks, and a damaged one is not passed off as whole.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/document_support.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/scratch_dir.h"
#include "word/package.h"

namespace orvanta {
namespace {

class PackedPartTest : public testing::PrivateTempTest {
protected:
    // Compressible, so that a part deflated anew would not keep its stored bytes.
    static std::string Picture() {
        std::string data;
        for (int i = 0; i < 4000; ++i) data += "pixel row " + std::to_string(i % 17) + "\n";
        return data;
    }
    std::string Path(const std::string& name) const { return m_work + "/" + name; }
    // A one-paragraph package holding `picture` as word/media/image1.png (a .png, which the
    // writer stores as it is), saved as source.docx.
    void SaveSourceWithPicture(const std::string& picture) {
        word::Package p = testing::MinimalPackage(testing::DocumentXml(testing::Paragraph("x")));
        p.SetPart("word/media/image1.png", picture);
        ASSERT_TRUE(p.Save(Path("source.docx")));
    }
};

TEST_F(PackedPartTest, CarriedPartsKeepTheirStoredBytes) {
    const std::string picture = Picture();
    ASSERT_NO_FATAL_FAILURE(SaveSourceWithPicture(picture));
    word::Package source;
    ASSERT_EQ(source.Load(Path("source.docx")), word::ReadStatus::Ok);
    EXPECT_TRUE(source.IsPacked("word/media/image1.png"));
    EXPECT_FALSE(source.IsPacked("word/document.xml"));

    // Copied under a name the writer would deflate, it still goes over stored.
    word::Package target = testing::MinimalPackage(testing::DocumentXml(testing::Paragraph("y")));
    ASSERT_TRUE(target.CopyPartFrom(source, "word/media/image1.png", "word/media/copy.bin"));
    EXPECT_FALSE(target.CopyPartFrom(source, "word/media/none.png", "word/media/none.png"));
    ASSERT_TRUE(target.Save(Path("target.docx")));
    word::Package saved;
    ASSERT_EQ(saved.Load(Path("target.docx")), word::ReadStatus::Ok);
    ASSERT_TRUE(saved.IsPacked("word/media/copy.bin"));
    const std::string bytes = testing::ReadAll(Path("target.docx"));
    EXPECT_NE(bytes.find(picture), std::string::npos) << "the part was deflated anew";

    // Its content on demand, and every part for whoever walks them all.
    ASSERT_NE(saved.Part("word/media/copy.bin"), nullptr);
    EXPECT_EQ(*saved.Part("word/media/copy.bin"), picture);
    EXPECT_FALSE(saved.IsPacked("word/media/copy.bin"));
    word::Package again;
    ASSERT_EQ(again.Load(Path("target.docx")), word::ReadStatus::Ok);
    EXPECT_EQ(again.Parts().at("word/media/copy.bin"), picture);
}

TEST_F(PackedPartTest, ADamagedPartIsNotTakenForWhole) {
    const std::string picture = Picture();
    ASSERT_NO_FATAL_FAILURE(SaveSourceWithPicture(picture));
    std::string bytes = testing::ReadAll(Path("source.docx"));
    const std::size_t at = bytes.find(picture);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 100] ^= 0x20;
    std::ofstream(Path("damaged.docx"), std::ios::binary) << bytes;
    word::Package damaged;
    ASSERT_EQ(damaged.Load(Path("damaged.docx")), word::ReadStatus::Ok);
    EXPECT_EQ(damaged.Part("word/media/image1.png"), nullptr);
    EXPECT_EQ(damaged.Parts().count("word/media/image1.png"), 0u);
}

// A zip that names a part twice holds two contents for it: the reading would take one and
// the report another. It is refused as damaged wherever it is opened.
TEST_F(PackedPartTest, APartNamedTwiceIsRefused) {
    {
        word::Package p = testing::MinimalPackage(testing::DocumentXml(testing::Paragraph("甲")));
        p.SetPart("word/media/image1.png", Picture());
        p.SetPart("word/media/image2.png", Picture() + "other");
        ASSERT_TRUE(p.Save(Path("source.docx")));
    }
    std::string bytes = testing::ReadAll(Path("source.docx"));
    // The second picture takes the first one's name, in its local header and in the directory.
    int renamed = 0;
    for (std::size_t at = bytes.find("word/media/image2.png"); at != std::string::npos;
         at = bytes.find("word/media/image2.png", at + 1), ++renamed)
        bytes[at + 16] = '1';
    ASSERT_EQ(renamed, 2);
    std::ofstream(Path("twice.docx"), std::ios::binary) << bytes;

    word::Package fromFile;
    EXPECT_EQ(fromFile.Load(Path("twice.docx")), word::ReadStatus::NotAPackage);
    EXPECT_NE(fromFile.error().find("word/media/image1.png"), std::string::npos)
        << fromFile.error();
    word::Package fromBytes;
    EXPECT_EQ(fromBytes.LoadBytes(bytes), word::ReadStatus::NotAPackage);
    EXPECT_EQ(word::OpenDocx(Path("twice.docx")).status, word::ReadStatus::NotAPackage);
    EXPECT_EQ(word::SniffFile(Path("twice.docx")), word::FileKind::DamagedZip);
}

// Large parts are deflated beside the writing and carried parts written before the rest: a
// package saved to a file or into memory still reads back part for part as it was.
TEST_F(PackedPartTest, EveryPartReadsBackAsSaved) {
    const std::string picture = Picture();
    ASSERT_NO_FATAL_FAILURE(SaveSourceWithPicture(picture));
    word::Package source;
    ASSERT_EQ(source.Load(Path("source.docx")), word::ReadStatus::Ok);
    std::string body, styles;
    for (int i = 0; i < 12000; ++i) body += testing::Paragraph("段落 " + std::to_string(i * 7919));
    for (int i = 0; i < 12000; ++i) styles += "<w:style w:styleId=\"s" + std::to_string(i) + "\"/>";
    word::Package package = testing::MinimalPackage(testing::DocumentXml(body));
    package.SetPart("word/styles.xml", "<w:styles>" + styles + "</w:styles>");
    package.SetPart("word/numbering.xml", "<w:numbering/>");
    ASSERT_TRUE(package.CopyPartFrom(source, "word/media/image1.png", "word/media/image1.png"));
    // Read from a copy: asking for every part inflates the carried ones.
    const std::map<std::string, std::string> expected = word::Package(package).Parts();
    ASSERT_TRUE(package.IsPacked("word/media/image1.png"));
    ASSERT_GE(expected.at("word/document.xml").size(), 512u * 1024);
    ASSERT_GE(expected.at("word/styles.xml").size(), 256u * 1024);

    ASSERT_TRUE(package.Save(Path("saved.docx")));
    word::Package fromFile;
    ASSERT_EQ(fromFile.Load(Path("saved.docx")), word::ReadStatus::Ok);
    EXPECT_EQ(fromFile.Parts(), expected);
    const Result<std::string> bytes = package.SaveToBytes();
    ASSERT_TRUE(bytes.ok());
    word::Package fromBytes;
    ASSERT_EQ(fromBytes.LoadBytes(bytes.value()), word::ReadStatus::Ok);
    EXPECT_EQ(fromBytes.Parts(), expected);
}

// A zip written by hand, every entry stored, so that a local header can say other things than
// the central directory does.
struct HandEntry {
    std::string name;
    std::string data;
    std::function<void(std::string& header)> local;  // changes the local header
    bool sizesFollow = false;                        // CRC and sizes in a descriptor after the data
};

void Put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

std::uint32_t Crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string HandZip(const std::vector<HandEntry>& entries) {
    std::string zip, directory;
    for (const HandEntry& e : entries) {
        const std::uint32_t crc = Crc32(e.data);
        const auto size = static_cast<std::uint32_t>(e.data.size());
        auto fields = [&](std::string& out, bool local) {
            Put16(out, 20);
            Put16(out, e.sizesFollow ? 8 : 0);
            Put16(out, 0);  // stored
            Put32(out, 0);  // time and date
            const bool zero = local && e.sizesFollow;
            Put32(out, zero ? 0 : crc);
            Put32(out, zero ? 0 : size);
            Put32(out, zero ? 0 : size);
            Put16(out, static_cast<std::uint32_t>(e.name.size()));
            Put16(out, 0);  // extra field length
        };
        std::string header;
        Put32(header, 0x04034b50);
        fields(header, true);
        header += e.name;
        if (e.local) e.local(header);
        Put32(directory, 0x02014b50);
        Put16(directory, 20);
        fields(directory, false);
        for (int i = 0; i < 4; ++i) Put16(directory, 0);  // comment, disk, attributes
        Put16(directory, 0);
        Put32(directory, static_cast<std::uint32_t>(zip.size()));
        directory += e.name;
        zip += header + e.data;
        if (e.sizesFollow) {
            Put32(zip, 0x08074b50);
            Put32(zip, crc);
            Put32(zip, size);
            Put32(zip, size);
        }
    }
    std::string end;
    Put32(end, 0x06054b50);
    Put32(end, 0);
    Put16(end, static_cast<std::uint32_t>(entries.size()));
    Put16(end, static_cast<std::uint32_t>(entries.size()));
    Put32(end, static_cast<std::uint32_t>(directory.size()));
    Put32(end, static_cast<std::uint32_t>(zip.size()));
    Put16(end, 0);
    return zip + directory + end;
}

// A carried part's bytes are taken from the source file where its local header says they
// start, and only while that header agrees with the directory; one that does not is left to
// the zip library, which reads it as it always did.
TEST_F(PackedPartTest, CarriedBytesComeFromWhereTheLocalHeaderSays) {
    const std::string picture = Picture();
    const word::Package base =
        testing::MinimalPackage(testing::DocumentXml(testing::Paragraph("x")));
    const struct {
        const char* what;
        std::function<void(std::string&)> local;
        bool sizesFollow;
    } cases[] = {
        {"as the directory says", nullptr, false},
        {"an extra field the directory does not have",
         [](std::string& h) {
             h[28] = 9;
             h += std::string(
                 "\x99\x99\x05\x00"
                 "abcde",
                 9);
         },
         false},
        {"CRC and sizes after the data", nullptr, true},
        {"another name of the same length", [](std::string& h) { h[h.size() - 5] = 'Q'; }, false},
        {"other sizes", [](std::string& h) { h[18] = static_cast<char>(h[18] + 1); }, false},
        {"another method", [](std::string& h) { h[8] = 8; }, false},
        {"no signature", [](std::string& h) { h[0] = 'X'; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<HandEntry> entries;
        for (const auto& [name, data] : base.Parts()) entries.push_back({name, data, nullptr});
        entries.push_back({"word/media/image1.png", picture, c.local, c.sizesFollow});
        entries.push_back({"word/media/image2.png", "after it", nullptr});
        std::ofstream(Path("hand.docx"), std::ios::binary | std::ios::trunc) << HandZip(entries);

        word::Package source;
        ASSERT_EQ(source.Load(Path("hand.docx")), word::ReadStatus::Ok) << source.error();
        ASSERT_TRUE(source.IsPacked("word/media/image1.png"));
        word::Package target = testing::MinimalPackage(testing::DocumentXml(""));
        ASSERT_TRUE(target.CopyPartFrom(source, "word/media/image1.png", "word/media/a.png"));
        ASSERT_TRUE(target.CopyPartFrom(source, "word/media/image2.png", "word/media/b.png"));
        ASSERT_TRUE(target.Save(Path("target.docx")));
        word::Package saved;
        ASSERT_EQ(saved.Load(Path("target.docx")), word::ReadStatus::Ok);
        ASSERT_NE(saved.Part("word/media/a.png"), nullptr);
        EXPECT_EQ(*saved.Part("word/media/a.png"), picture);
        ASSERT_NE(saved.Part("word/media/b.png"), nullptr);
        EXPECT_EQ(*saved.Part("word/media/b.png"), "after it");
        // And its content for whoever asks, from the source itself.
        ASSERT_NE(source.Part("word/media/image1.png"), nullptr);
        EXPECT_EQ(*source.Part("word/media/image1.png"), picture);
    }
}

// The bytes of carried parts are read when the package is written: a source cut short since
// it was read, or a write that fails, fails the save with the reason and leaves no file.
TEST_F(PackedPartTest, ASaveThatCannotCarryAPartSaysWhy) {
    const std::string picture = Picture();
    ASSERT_NO_FATAL_FAILURE(SaveSourceWithPicture(picture));
    const std::string target = m_work + "/out/report.doc";
    testing::fs::create_directory(m_work + "/out");
    auto carry = [&](const std::string& sourcePath) {
        word::Package source;
        EXPECT_EQ(source.Load(sourcePath), word::ReadStatus::Ok);
        word::Package report = testing::MinimalPackage(testing::DocumentXml(""));
        EXPECT_TRUE(report.CopyPartFrom(source, "word/media/image1.png", "word/media/a.png"));
        return std::make_pair(std::move(source), std::move(report));
    };

    {
        auto [source, report] = carry(Path("source.docx"));
        const std::string bytes = testing::ReadAll(Path("source.docx"));
        testing::fs::resize_file(Path("source.docx"), bytes.find(picture) + picture.size() / 2);
        const word::Status saved = report.Save(target);
        EXPECT_FALSE(saved);
        EXPECT_EQ(saved.message(), "cannot read word/media/a.png of the source document again");
        EXPECT_TRUE(FilesIn(m_work + "/out").empty());
        std::ofstream(Path("source.docx"), std::ios::binary | std::ios::trunc) << bytes;
    }
    {
        auto [source, report] = carry(Path("source.docx"));
        word::Status saved;
        {
            const testing::FileSizeLimit limit(4096);
            ASSERT_TRUE(limit.ok());
            saved = report.Save(target);
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(saved.message(), "cannot write " + target + ": " + std::strerror(EFBIG));
        EXPECT_TRUE(FilesIn(m_work + "/out").empty());
    }
}

}  // namespace
}  // namespace orvanta
