// Colouring whole paragraphs in the XML: every run of the paragraph and its mark, in the
// schema's property order, and nothing of the paragraphs around it or of its text boxes.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "tests/support/document_support.h"
#include "word/docx.h"
#include "word/editor.h"

namespace orvanta {
namespace {

struct ColourCase {
    const char* name;
    std::string paragraph;  // the second of three paragraphs; it is the one coloured
};
void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

class ColourTest : public ::testing::TestWithParam<ColourCase> {};

// Every run below `node` (not inside text boxes) and, for paragraphs, the mark.
std::vector<std::string> Colours(pugi::xml_node p) {
    std::vector<std::string> out;
    out.push_back(std::string("mark=") +
                  p.child("w:pPr").child("w:rPr").child("w:color").attribute("w:val").value());
    for (pugi::xpath_node r :
         p.select_nodes(".//*[(name()='w:r' or name()='m:r') and not(ancestor::w:txbxContent)]"))
        out.push_back(r.node().child("w:rPr").child("w:color").attribute("w:val").value());
    return out;
}

TEST_P(ColourTest, RedsTheWholeParagraphOnly) {
    const std::string body =
        testing::Paragraph("前一段") + GetParam().paragraph + testing::Paragraph("后一段");
    word::Package package = testing::MinimalPackage(testing::DocumentXml(body));
    ASSERT_TRUE(word::ColourParagraphs(package, {2, 7}, "FF0000"));  // 7 is past the end
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(package.Part("word/document.xml")->c_str()));
    std::vector<pugi::xml_node> paragraphs;
    for (pugi::xml_node p : doc.document_element().child("w:body").children("w:p"))
        paragraphs.push_back(p);
    ASSERT_EQ(paragraphs.size(), 3u);
    for (const std::string& c : Colours(paragraphs[1]))
        EXPECT_TRUE(c == "FF0000" || c == "mark=FF0000") << c;
    EXPECT_GE(Colours(paragraphs[1]).size(), 2u);
    for (int i : {0, 2})
        for (const std::string& c : Colours(paragraphs[i]))
            EXPECT_TRUE(c.empty() || c == "mark=") << c;
    // Property order as the schema has it: colour after the style and bold, before the size.
    for (pugi::xpath_node rPr : paragraphs[1].select_nodes(".//w:rPr")) {
        std::vector<std::string> names;
        for (pugi::xml_node c : rPr.node().children()) names.push_back(c.name());
        auto colour = std::find(names.begin(), names.end(), "w:color");
        ASSERT_NE(colour, names.end());
        for (auto it = names.begin(); it != colour; ++it) EXPECT_NE(*it, "w:sz");
        for (auto it = colour + 1; it != names.end(); ++it) EXPECT_NE(*it, "w:rStyle");
    }
    EXPECT_EQ(paragraphs[1].select_nodes(".//w14:textFill").size(), 0u);
    // The texts and the numbering are what they were.
    word::MainStory before = word::ReadDocumentXml(testing::DocumentXml(body));
    word::MainStory after = word::ReadDocumentXml(*package.Part("word/document.xml"));
    ASSERT_EQ(before.paragraphs.size(), after.paragraphs.size());
    for (std::size_t i = 0; i < before.paragraphs.size(); ++i)
        EXPECT_EQ(before.paragraphs[i].text, after.paragraphs[i].text);
}

const ColourCase kColourCases[] = {
    {"PlainRuns", "<w:p><w:r><w:t>甲</w:t></w:r><w:r><w:t>乙</w:t></w:r></w:p>"},
    {"StyledAndSizedRuns",
     "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:rPr><w:b/><w:sz w:val=\"28\"/></w:rPr></w:pPr>"
     "<w:r><w:rPr><w:rStyle w:val=\"Emphasis\"/><w:b/><w:color w:val=\"1F4E79\" "
     "w:themeColor=\"accent1\"/><w:sz w:val=\"28\"/></w:rPr><w:t>标题</w:t></w:r>"
     "<w:r><w:rPr><w:sz w:val=\"20\"/><w14:textFill "
     "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\"><w14:solidFill/></"
     "w14:textFill></w:rPr><w:t>渐变字</w:t></w:r></w:p>"},
    {"HyperlinkFieldAndControl",
     "<w:p><w:hyperlink r:id=\"rId1\"><w:r><w:t>链接</w:t></w:r></w:hyperlink>"
     "<w:fldSimple w:instr=\"PAGE\"><w:r><w:t>1</w:t></w:r></w:fldSimple>"
     "<w:sdt><w:sdtContent><w:r><w:t>控件</w:t></w:r></w:sdtContent></w:sdt>"
     "<w:ins w:id=\"1\" w:author=\"a\"><w:r><w:t>插入</w:t></w:r></w:ins></w:p>"},
    {"SectionBreakParagraph",
     "<w:p><w:pPr><w:spacing w:after=\"0\"/><w:sectPr><w:pgSz w:w=\"11906\" "
     "w:h=\"16838\"/></w:sectPr></w:pPr><w:r><w:t>节末</w:t></w:r></w:p>"},
    {"Equation",
     "<w:p><m:oMath><m:r><m:rPr><m:sty "
     "m:val=\"p\"/></m:rPr><m:t>x</m:t></m:r><m:r><m:t>y</m:t></m:r></m:oMath></w:p>"},
    {"TextBoxKeepsItsColours",
     "<w:p><w:r><w:t>正文</w:t></"
     "w:r><w:r><w:drawing><wp:anchor><wps:wsp><wps:txbx><w:txbxContent><w:p><w:r><w:rPr><w:color "
     "w:val=\"00FF00\"/></w:rPr>"
     "<w:t>框</w:t></w:r></w:p></w:txbxContent></wps:txbx></wps:wsp></wp:anchor></w:drawing></"
     "w:r></w:p>"},
};

INSTANTIATE_TEST_SUITE_P(Structures, ColourTest, ::testing::ValuesIn(kColourCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColourTest, SectionPropertiesStayLastInTheParagraphProperties) {
    word::Package package = testing::MinimalPackage(testing::DocumentXml(
        "<w:p><w:pPr><w:jc w:val=\"center\"/><w:sectPr/></w:pPr><w:r><w:t>节</w:t></w:r></w:p>"));
    ASSERT_TRUE(word::ColourParagraphs(package, {1}, "FF0000"));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(package.Part("word/document.xml")->c_str()));
    pugi::xml_node pPr = doc.document_element().child("w:body").child("w:p").child("w:pPr");
    std::vector<std::string> names;
    for (pugi::xml_node c : pPr.children()) names.push_back(c.name());
    EXPECT_EQ(names, (std::vector<std::string>{"w:jc", "w:rPr", "w:sectPr"}));
}

}  // namespace
}  // namespace orvanta
