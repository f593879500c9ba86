// Parts a report only carries over (pictures, embedded objects, fonts) stay as the source zip
// stored them: read without inflating, copied and saved with their bytes, method and CRC;
// their content is still there for whoever asks, and a damaged one is not passed off as whole.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/document_support.h"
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
};

TEST_F(PackedPartTest, CarriedPartsKeepTheirStoredBytes) {
    const std::string picture = Picture();
    {
        // .png is stored as it is by the writer.
        word::Package p = testing::MinimalPackage(testing::DocumentXml(testing::Paragraph("x")));
        p.SetPart("word/media/image1.png", picture);
        ASSERT_TRUE(p.Save(Path("source.docx")));
    }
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
    {
        word::Package p = testing::MinimalPackage(testing::DocumentXml(testing::Paragraph("x")));
        p.SetPart("word/media/image1.png", picture);
        ASSERT_TRUE(p.Save(Path("source.docx")));
    }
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

}  // namespace
}  // namespace orvanta
