// The paragraph walk: Word's numbering and text rules on hand-made main parts, for the
// structures python-docx, pandoc and LibreOffice do not write.
#include <gtest/gtest.h>

#include "tests/support/document_support.h"
#include "word/docx.h"
#include "word/package.h"

namespace orvanta {
namespace {

using testing::DocumentXml;

// One line per paragraph: P (plain), T (in a table), E (end-of-row mark), S (inline shape),
// then the text without its paragraph mark.
std::vector<std::string> Describe(const word::MainStory& story) {
    std::vector<std::string> out;
    for (const word::Paragraph& p : story.paragraphs) {
        WString text = p.text;
        if (p.endOfRow)
            text.clear();
        else if (!text.empty() && text.back() == u'\r')
            text.pop_back();
        std::string kind = p.endOfRow ? "E" : p.hasInlineShape ? "S" : p.inTable ? "T" : "P";
        out.push_back(kind + ":" + WideToUtf8(text));
    }
    return out;
}

struct WalkCase {
    const char* name;
    std::string body;
    std::vector<std::string> expected;
};
void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

std::string R(const std::string& text) {
    return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}
std::string P(const std::string& inner) {
    return "<w:p>" + inner + "</w:p>";
}
std::string Cell(const std::string& inner) {
    return "<w:tc><w:tcPr><w:tcW w:w=\"0\" w:type=\"auto\"/></w:tcPr>" + inner + "</w:tc>";
}

class WalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, NumbersAndTextsAsWord) {
    word::MainStory story = word::ReadDocumentXml(DocumentXml(GetParam().body));
    ASSERT_TRUE(story.ok()) << story.error;
    EXPECT_EQ(Describe(story), GetParam().expected);
}

const WalkCase kWalkCases[] = {
    {"ContentControls",
     "<w:sdt><w:sdtPr><w:alias w:val=\"摘要\"/></w:sdtPr><w:sdtContent>" + P(R("控件内的段落")) +
         P(R("第二段")) + "</w:sdtContent></w:sdt>" +
         P("<w:sdt><w:sdtPr/><w:sdtContent>" + R("行内控件") + "</w:sdtContent></w:sdt>" +
           R("之后")),
     {"P:控件内的段落", "P:第二段", "P:行内控件之后"}},
    {"TrackedChanges",
     P(R("保留") + "<w:ins w:id=\"1\" w:author=\"a\">" + R("插入") +
       "</w:ins><w:del w:id=\"2\" w:author=\"a\"><w:r><w:delText>删除</w:delText></w:r></w:del>" +
       "<w:moveFrom w:id=\"3\" w:author=\"a\">" + R("移走") +
       "</w:moveFrom><w:moveTo w:id=\"4\" w:author=\"a\">" + R("移来") + "</w:moveTo>"),
     {"P:保留插入移来"}},
    {"FieldCodesOutResultsIn",
     P(R("第") +
       "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
       R("3") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>" + R("页")) +
         P("<w:fldSimple w:instr=\" DATE \">" + R("二〇一四年") + "</w:fldSimple>"),
     {"P:第3页", "P:二〇一四年"}},
    {"FieldResultAcrossParagraphs",
     P("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> TOC \\o \"1-3\" "
       "</w:instrText></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
       R("第一章 绪论")) +
         P(R("第二章 方法") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>") + P(R("正文")),
     {"P:第一章 绪论", "P:第二章 方法", "P:正文"}},
    {"NestedFieldInsideCode",
     P("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> IF </w:instrText></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
       R("1") +
       "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
       "<w:r><w:instrText> = 1 \"甲\" \"乙\" </w:instrText></w:r><w:r><w:fldChar "
       "w:fldCharType=\"separate\"/></w:r>" +
       R("甲") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>" + R("后")),
     {"P:甲后"}},
    {"Hyperlinks",
     P("<w:hyperlink r:id=\"rId9\">" + R("链接文字") + "</w:hyperlink>" + R("。")),
     {"P:链接文字。"}},
    {"TableCellsAndEndOfRowMarks",
     P(R("表前")) + "<w:tbl><w:tblPr/><w:tr>" + Cell(P(R("甲")) + P(R("甲二"))) + Cell(P(R("乙"))) +
         "</w:tr><w:tr>" + Cell(P(R("丙"))) + Cell(P(R("丁"))) + "</w:tr></w:tbl>" + P(R("表后")),
     {"P:表前", "T:甲", "T:甲二", "T:乙", "E:", "T:丙", "T:丁", "E:", "P:表后"}},
    {"NestedTable",
     "<w:tbl><w:tr>" +
         Cell(P(R("外")) + "<w:tbl><w:tr>" + Cell(P(R("内"))) + "</w:tr></w:tbl>" + P("")) +
         "</w:tr></w:tbl>",
     {"T:外", "T:内", "E:", "T:", "E:"}},
    {"RowsInContentControls",
     "<w:tbl><w:sdt><w:sdtContent><w:tr>" + Cell(P(R("控件行"))) +
         "</w:tr></w:sdtContent></w:sdt></w:tbl>",
     {"T:控件行", "E:"}},
    {"TextBoxesAreAnotherStory",
     P(R("正文") +
       "<w:r><w:drawing><wp:anchor><wp:extent cx=\"1\" "
       "cy=\"1\"/><a:graphic><a:graphicData><wps:wsp><wps:txbx><w:txbxContent>" +
       P(R("文本框")) +
       "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></"
       "w:r>"),
     {"P:正文"}},
    {"InlineShapes",
     P(R("图") +
       "<w:r><w:drawing><wp:inline><wp:extent cx=\"1\" cy=\"1\"/></wp:inline></w:drawing></w:r>") +
         P("<w:r><mc:AlternateContent><mc:Choice "
           "Requires=\"wps\"><w:drawing><wp:inline/></w:drawing></mc:Choice>"
           "<mc:Fallback><w:pict><v:shape "
           "style=\"position:absolute\"/></w:pict></mc:Fallback></mc:AlternateContent></w:r>") +
         P("<w:r><w:pict><v:shape style=\"width:20pt;height:20pt\"><v:imagedata "
           "r:id=\"rId5\"/></v:shape></w:pict></w:r>") +
         P(R("浮动") +
           "<w:r><w:pict><v:shape style=\"position:absolute;margin-left:0\"/></w:pict></w:r>") +
         P(R("浮动文本框") +
           "<w:r><w:pict><v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\"/>"
           "<v:shape type=\"#_x0000_t202\" "
           "style=\"position:absolute;margin-left:0;width:90pt;z-index:1\"><v:textbox><w:"
           "txbxContent>" +
           P(R("框内")) + "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>") +
         P("<w:r><w:pict><v:shapetype id=\"_x0000_t75\" o:spt=\"75\"/><v:shape "
           "type=\"#_x0000_t75\" style=\"width:20pt;height:20pt\"/></w:pict></w:r>") +
         P("<w:r><w:object><v:shape style=\"width:20pt\"/><o:OLEObject "
           "r:id=\"rId6\"/></w:object></w:r>") +
         P(R("浮动对象") +
           "<w:r><w:object><v:shapetype id=\"_x0000_t75\"/><v:shape type=\"#_x0000_t75\" "
           "style=\"position:absolute;margin-left:0;width:40pt;z-index:2\"/><o:OLEObject "
           "r:id=\"rId7\"/></w:object></w:r>") +
         P("<w:r><w:object><o:OLEObject r:id=\"rId8\"/></w:object></w:r>"),
     {"S:图", "S:", "S:", "P:浮动", "P:浮动文本框", "S:", "S:", "P:浮动对象", "S:"}},
    {"TabsBreaksSymbols",
     P("<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:br w:type=\"page\"/><w:sym "
       "w:font=\"Symbol\" w:char=\"F0B7\"/>"
       "<w:noBreakHyphen/><w:cr/><w:t>d</w:t></w:r>"),
     {"P:a\tb\vc\f\uF0B7\u2011\vd"}},
    {"CustomXmlAndSmartTags",
     "<w:customXml w:element=\"x\">" +
         P("<w:smartTag w:element=\"y\">" + R("智能标记") + "</w:smartTag>") + "</w:customXml>",
     {"P:智能标记"}},
    {"Math", P(R("公式") + "<m:oMath><m:r><m:t>x+1</m:t></m:r></m:oMath>"), {"P:公式x+1"}},
    {"SpacesKept", P(R("  两端空格  ")) + P(""), {"P:  两端空格  ", "P:"}},
    {"TextSplitByCommentsAndCdata",
     P("<w:r><w:t>前<!-- 批注 -->中<![CDATA[<后>]]></w:t></w:r>") +
         P("<m:oMath><m:r><m:t>a<!---->b</m:t></m:r></m:oMath>"),
     {"P:前中<后>", "P:ab"}},
    {"EmptyBody", "", {}},
};

INSTANTIATE_TEST_SUITE_P(Structures, WalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WalkTest, ReadsAnyPrefixBoundToTheWordNamespace) {
    const std::string xml =
        "<x:document "
        "xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><x:body>"
        "<x:p><x:r><x:t>前缀不同的段落</x:t></x:r></x:p><x:tbl><x:tr><x:tc><x:p/></x:tc></x:tr></"
        "x:tbl></x:body></x:document>";
    word::MainStory story = word::ReadDocumentXml(xml);
    ASSERT_TRUE(story.ok());
    EXPECT_EQ(Describe(story), (std::vector<std::string>{"P:前缀不同的段落", "T:", "E:"}));
}

struct CountCase {
    const char16_t* text;
    std::uint32_t expected;
};

TEST(WalkTest, CountsCharactersWithoutSpaces) {
    const CountCase cases[] = {
        {u"a b", 2},          {u"中文\u3000字", 3}, {u"\t\r\v\f\a", 0},
        {u"\U00020000字", 2}, {u"x\u00A0y", 2},     {u"", 0},
    };
    for (const CountCase& c : cases)
        EXPECT_EQ(word::CountCharsNoSpaces(c.text), c.expected) << WideToUtf8(c.text);
}

TEST(WalkTest, CharacterCountCoversTablesButNotDeletionsOrCodes) {
    const std::string body =
        P(R("一二 三") +
          "<w:del w:id=\"1\" w:author=\"a\"><w:r><w:delText>删除了</w:delText></w:r></w:del>") +
        "<w:tbl><w:tr>" + Cell(P(R("四五"))) + "</w:tr></w:tbl>" +
        P("<w:r><w:fldChar "
          "w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>"
          "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
          R("6") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>");
    word::MainStory story = word::ReadDocumentXml(DocumentXml(body));
    ASSERT_TRUE(story.ok());
    EXPECT_EQ(story.charCountNoSpaces, 6u);
}

struct RefusedCase {
    const char* name;
    std::string xml;
    word::ReadStatus expected;
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedXmlTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedXmlTest, EndsInAStatusNotACrash) {
    word::MainStory story = word::ReadDocumentXml(GetParam().xml);
    EXPECT_EQ(story.status, GetParam().expected);
    EXPECT_TRUE(story.paragraphs.empty());
}

std::string Deep(int depth) {
    std::string xml = testing::kDocumentOpen;
    for (int i = 0; i < depth; ++i) xml += "<w:sdt><w:sdtContent>";
    xml += P(R("深处"));
    for (int i = 0; i < depth; ++i) xml += "</w:sdtContent></w:sdt>";
    return xml + testing::kDocumentClose;
}

const RefusedCase kRefusedCases[] = {
    {"BillionLaughs",
     "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY a \"哈哈哈哈哈哈哈哈\"><!ENTITY b "
     "\"&a;&a;&a;&a;&a;&a;&a;&a;\">"
     "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>" +
         DocumentXml(P(R("&c;"))),
     word::ReadStatus::Refused},
    {"ExternalEntity",
     "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
         DocumentXml(P(R("&x;"))),
     word::ReadStatus::Refused},
    {"HundredThousandDeep", Deep(50000), word::ReadStatus::TooDeep},
    {"DeepWithQuotedAngleBrackets",
     [] {
         std::string xml = testing::kDocumentOpen;
         for (int i = 0; i < 2000; ++i) xml += "<w:sdt w:tag=\"a/>b\"><w:sdtContent>";
         return xml;
     }(),
     word::ReadStatus::TooDeep},
    {"DepthHiddenInProcessingInstructions",
     [] {
         // Each level carries a processing instruction with two "</" that close nothing.
         std::string xml = testing::kDocumentOpen;
         for (int i = 0; i < 50000; ++i) xml += "<w:sdt><w:sdtContent><?pi </></?>";
         xml += P(R("深处"));
         for (int i = 0; i < 50000; ++i) xml += "</w:sdtContent></w:sdt>";
         return xml + testing::kDocumentClose;
     }(),
     word::ReadStatus::TooDeep},
    {"NotXml", "PK\x03\x04 this is not xml", word::ReadStatus::Malformed},
    {"Truncated", DocumentXml(P(R("半截"))).substr(0, 300), word::ReadStatus::Malformed},
    {"NotWordprocessingML",
     "<?xml version=\"1.0\"?><workbook "
     "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>",
     word::ReadStatus::NoMainDocument},
};

INSTANTIATE_TEST_SUITE_P(BadParts, RefusedXmlTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string Utf16(const std::string& utf8, bool little, bool bom) {
    WString wide = Utf8ToWide(utf8);
    std::string out;
    if (bom) out += little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : wide) {
        char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        out += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

TEST(WalkTest, Utf16PartsReadAndStayGated) {
    const std::string body =
        P(R("十六位编码的段落")) + "<w:tbl><w:tr>" + Cell(P(R("格"))) + "</w:tr></w:tbl>";
    for (bool little : {true, false}) {
        for (bool bom : {true, false}) {
            word::MainStory story = word::ReadDocumentXml(Utf16(DocumentXml(body), little, bom));
            ASSERT_TRUE(story.ok()) << story.error << " little=" << little << " bom=" << bom;
            EXPECT_EQ(Describe(story),
                      (std::vector<std::string>{"P:十六位编码的段落", "T:格", "E:"}));
        }
    }
    const std::string dtd = "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY a \"x\">]>" +
                            DocumentXml(P(R("&a;")));
    EXPECT_EQ(word::ReadDocumentXml(Utf16(dtd, true, true)).status, word::ReadStatus::Refused);
}

TEST(WalkTest, ModerateNestingStillReads) {
    word::MainStory story = word::ReadDocumentXml(Deep(100));
    ASSERT_TRUE(story.ok()) << story.error;
    EXPECT_EQ(Describe(story), std::vector<std::string>{"P:深处"});
}

// Outline levels: the paragraph's own, else its style's chain, else the default style's.
TEST(OutlineLevels, ComeFromTheParagraphOrItsStyles) {
    const std::string styles =
        "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name "
        "w:val=\"Normal\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"H1\"><w:name w:val=\"heading 1\"/>"
        "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Chapter\"><w:name w:val=\"Chapter\"/>"
        "<w:basedOn w:val=\"H1\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Loop\"><w:name w:val=\"Loop\"/>"
        "<w:basedOn w:val=\"Loop\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Named2\"><w:name w:val=\"Heading 2\"/></w:style>"
        "<w:style w:type=\"character\" w:styleId=\"H1\"><w:name w:val=\"x\"/></w:style>"
        "</w:styles>";
    auto p = [](const std::string& pPr) {
        return "<w:p><w:pPr>" + pPr + "</w:pPr><w:r><w:t>x</w:t></w:r></w:p>";
    };
    const std::string body = p("<w:pStyle w:val=\"H1\"/>") + p("<w:pStyle w:val=\"Chapter\"/>") +
                             p("<w:pStyle w:val=\"Named2\"/>") + p("<w:outlineLvl w:val=\"3\"/>") +
                             p("<w:pStyle w:val=\"H1\"/><w:outlineLvl w:val=\"9\"/>") +
                             p("<w:pStyle w:val=\"Loop\"/>") + p("<w:pStyle w:val=\"Missing\"/>") +
                             p("");
    std::vector<int> levels;
    for (const auto& par : word::ReadDocumentXml(DocumentXml(body), {}, styles).paragraphs)
        levels.push_back(par.outlineLevel);
    EXPECT_EQ(levels, (std::vector<int>{0, 0, 1, 3, 9, 9, 9, 9}));

    // A styles part that cannot be read costs the levels, never the text.
    const word::MainStory broken = word::ReadDocumentXml(DocumentXml(body), {}, "<w:styles");
    ASSERT_TRUE(broken.ok());
    ASSERT_EQ(broken.paragraphs.size(), 8u);
    EXPECT_EQ(broken.paragraphs[0].outlineLevel, word::kBodyTextLevel);
}

}  // namespace
}  // namespace orvanta
