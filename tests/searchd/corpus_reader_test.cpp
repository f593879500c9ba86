#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "searchd/corpus_reader.h"
#include "searchd/text_util.h"
#include "test_support.h"

namespace orvanta::searchd {
namespace {

std::vector<std::string> Paragraphs(const CorpusDocument& doc) {
    std::vector<std::string> out;
    for (const auto& p : doc.paragraphs) out.push_back(EncodeUtf8(p));
    return out;
}

struct ParseCase {
    const char* name;
    DocumentFormat format;
    std::string bytes;
    std::string title;
    std::vector<std::string> paragraphs;
};

CorpusDocument Parse(DocumentFormat format, const std::string& bytes) {
    switch (format) {
        case DocumentFormat::Text:
            return ParseTextDocument(bytes);
        case DocumentFormat::Markdown:
            return ParseMarkdownDocument(bytes);
        default:
            return ParseHtmlDocument(bytes);
    }
}

std::string Gbk(const char* utf8) {
    GbkResult r = WideToGbk(Utf8ToWide(utf8));
    return r.bytes;
}

std::string Utf16Le(const char* utf8) {
    std::string out = "\xFF\xFE";
    for (char16_t c : Utf8ToWide(utf8)) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, TitleAndParagraphs) {
    const ParseCase& c = GetParam();
    const CorpusDocument doc = Parse(c.format, c.bytes);
    ASSERT_TRUE(doc.ok) << doc.error;
    EXPECT_EQ(doc.title, c.title);
    EXPECT_EQ(Paragraphs(doc), c.paragraphs);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ParseTest,
    ::testing::Values(
        ParseCase{"TextLinesAreParagraphs",
                  DocumentFormat::Text,
                  "标题一行\r\n第一段，有两句。第二句。\n\n  第二段  \n",
                  "",
                  {"标题一行", "第一段，有两句。第二句。", "第二段"}},
        ParseCase{"TextWithBom",
                  DocumentFormat::Text,
                  "\xEF\xBB\xBF开头有标记\n正文",
                  "",
                  {"开头有标记", "正文"}},
        ParseCase{"TextInGbk",
                  DocumentFormat::Text,
                  Gbk("国标编码的标题\n国标编码的正文。"),
                  "",
                  {"国标编码的标题", "国标编码的正文。"}},
        ParseCase{"TextInUtf16",
                  DocumentFormat::Text,
                  Utf16Le("宽字符标题\r\n宽字符正文"),
                  "",
                  {"宽字符标题", "宽字符正文"}},
        ParseCase{
            "TextInnerSpacesCollapse", DocumentFormat::Text, "a \t b\u3000\u3000c", "", {"a b c"}},
        ParseCase{"MarkdownBlocksJoinLines",
                  DocumentFormat::Markdown,
                  "# 题目 #\n\n第一行\n第二行\nend\nof line\n\n- 条目一\n- 条目二\n",
                  "题目",
                  {"题目", "第一行第二行end of line", "条目一", "条目二"}},
        ParseCase{"MarkdownInlineMarksGo",
                  DocumentFormat::Markdown,
                  "正文**加粗**与`代码`和[链接](http://x.y/z)以及![图](a.png)。",
                  "",
                  {"正文加粗与代码和链接以及图。"}},
        ParseCase{"MarkdownSetextAndTable",
                  DocumentFormat::Markdown,
                  "大标题\n====\n\n| 列一 | 列二 |\n|---|---|\n| 甲 | 乙 |\n\n> 引用的话\n",
                  "大标题",
                  {"大标题", "列一 列二", "甲 乙", "引用的话"}},
        ParseCase{"HtmlBlocksScriptsEntities",
                  DocumentFormat::Html,
                  "<html><head><title>页 &amp; 题</title><style>p{}</style></head><body>"
                  "<h1>大标题</h1><p>第一&nbsp;段&ldquo;引&rdquo;&#x4E2D;&#20013;<b>粗</b>体</p>"
                  "<script>var s = '<p>不是正文</p>';</script><!-- <p>注释</p> -->"
                  "<div>第二段<br>第三段</div>a &lt; b &unknown; c</body></html>",
                  "页 & 题",
                  {"大标题", "第一 段“引”中中粗体", "第二段", "第三段", "a < b &unknown; c"}},
        ParseCase{"HtmlHeadNeverClosed",
                  DocumentFormat::Html,
                  "<html><head><meta charset=utf-8><title>题</title><p>正文照样收录</p>",
                  "题",
                  {"正文照样收录"}},
        ParseCase{"HtmlTitleFallsBackToHeading",
                  DocumentFormat::Html,
                  "<body><h1>只有<i>一级</i>标题</h1><p>正文</p></body>",
                  "只有一级标题",
                  {"只有一级标题", "正文"}},
        ParseCase{"HtmlUnclosedTagsAndAttributes",
                  DocumentFormat::Html,
                  "<p title=\"a > b\">属性里的尖括号</p><p>没有结束<",
                  "",
                  {"属性里的尖括号", "没有结束"}},
        // The bytes are decoded before parsing; a charset named inside must not decode them
        // a second time.
        ParseCase{"HtmlMetaCharsetDoesNotRedecode",
                  DocumentFormat::Html,
                  "<html><head><meta charset=\"gbk\"><title>中文标题</title></head>"
                  "<body><p>正文&mdash;照常</p></body></html>",
                  "中文标题",
                  {"正文—照常"}},
        ParseCase{"MarkdownFrontMatterIsNotText",
                  DocumentFormat::Markdown,
                  "---\ntitle: \"前置的标题\"\nsource: https://example.org/a\n---\n"
                  "# 正文标题\n\n正文段落。\n",
                  "前置的标题",
                  {"正文标题", "正文段落。"}},
        ParseCase{
            "MarkdownHtmlAndCode",
            DocumentFormat::Markdown,
            "段落里<span class=\"x\">内联</span>标记。\n\n<div>\n块里<b>加粗</b>的字\n</div>\n\n"
            "```\nint a = 1;\nint b = 2;\n```\n\n转义\\*星号\\*和&amp;实体。\n",
            "",
            {"段落里内联标记。", "块里加粗的字", "int a = 1; int b = 2;", "转义*星号*和&实体。"}},
        ParseCase{"TextZeroWidthCharactersDropped",
                  DocumentFormat::Text,
                  "\xEF\xBB\xBF活字\u200B可以\uFEFF反复\u00A0拆开",
                  "",
                  {"活字可以反复 拆开"}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// Inputs that made the hand-written readers quadratic or deep: each is read, and its text
// kept.
TEST(ParseTest, PathologicalInputsAreRead) {
    std::string brackets(200000, '[');
    brackets += "尾部文字";
    const CorpusDocument md = ParseMarkdownDocument(brackets);
    ASSERT_TRUE(md.ok);
    ASSERT_EQ(md.paragraphs.size(), 1u);
    EXPECT_EQ(md.paragraphs[0].size(), 200004u);

    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<div><span>";
    deep += "最里面的文字";
    const CorpusDocument html = ParseHtmlDocument(deep);
    ASSERT_TRUE(html.ok);
    ASSERT_EQ(html.paragraphs.size(), 1u);
    EXPECT_EQ(EncodeUtf8(html.paragraphs[0]), "最里面的文字");
}

// Text as written: how the bytes of a document are decoded, and what it says of that.
struct EncodingCase {
    const char* name;
    DocumentFormat format;
    std::string bytes;
    std::string encoding;
    std::string firstParagraph;
    bool noted;  // listed in the indexing run's output
};

std::string ManyUtf8Lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "第" + std::to_string(i) + "行是正常的中文句子。\n";
    return text;
}

class EncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingTest, ReadsTheTextAsWritten) {
    const EncodingCase& c = GetParam();
    const CorpusDocument doc = ParseCorpusDocument(c.format, c.bytes);
    ASSERT_TRUE(doc.ok) << doc.error;
    EXPECT_EQ(doc.encoding, c.encoding);
    ASSERT_FALSE(doc.paragraphs.empty());
    EXPECT_EQ(EncodeUtf8(doc.paragraphs[0]), c.firstParagraph);
    EXPECT_EQ(!doc.note.empty(), c.noted) << doc.note;
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, EncodingTest,
    ::testing::Values(
        // One stray byte among 200 good lines is that byte, not a reason to read it all as
        // GBK.
        EncodingCase{"StrayByteInUtf8Text", DocumentFormat::Text,
                     "开头有一个\x80坏字节\n" + ManyUtf8Lines(200), "UTF-8",
                     "开头有一个\uFFFD坏字节", true},
        EncodingCase{"StrayByteInUtf8Markdown", DocumentFormat::Markdown,
                     "# 标题\n\n正文\xFF里有坏字节。\n\n" + ManyUtf8Lines(20), "UTF-8", "标题",
                     true},
        EncodingCase{"HtmlDeclaringUtf8WithStrayBytes", DocumentFormat::Html,
                     "<meta charset=\"utf-8\"><p>声明了编码\xC0\xC1\xB0\xA1\x80\x81\x82\x83"
                     "\x84\x85\x86\x87的网页</p>",
                     "UTF-8",
                     "声明了编码\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"
                     "\uFFFD\uFFFD\uFFFD的网页",
                     true},
        EncodingCase{"HtmlDeclaringLatin1", DocumentFormat::Html,
                     "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                     "charset=ISO-8859-1\"></head><p>caf\xE9 cr\xE8me \x93quoted\x94</p>",
                     "windows-1252", "caf\u00E9 cr\u00E8me \u201Cquoted\u201D", true},
        EncodingCase{"HtmlDeclaringGb2312", DocumentFormat::Html,
                     "<meta charset=gb2312><p>" + Gbk("国标编码的网页正文") + "</p>", "GBK",
                     "国标编码的网页正文", true},
        EncodingCase{"GbkText", DocumentFormat::Text, Gbk("国标编码的正文。\n第二行。"), "GBK",
                     "国标编码的正文。", true},
        // Mostly ASCII with a few GBK characters: no well-formed UTF-8 to speak of.
        EncodingCase{"MostlyAsciiGbk", DocumentFormat::Text,
                     "Chapter one: " + Gbk("引言") + " and more plain text here.", "GBK",
                     "Chapter one: 引言 and more plain text here.", true},
        EncodingCase{"ValidUtf8", DocumentFormat::Text, "完全正确的文字。", "UTF-8",
                     "完全正确的文字。", false},
        EncodingCase{"Utf16WithBom", DocumentFormat::Text, Utf16Le("带字节顺序标记的文字"),
                     "UTF-16LE", "带字节顺序标记的文字", false}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return info.param.name; });

// Markdown is read within a memory budget, and what nests too deeply for the parser is read
// as plain text: neither can end the process or take memory without bound.
TEST(ParseTest, MarkdownStaysWithinItsBudget) {
    const std::string deep = "# 方括号\n\n" + std::string(1000000, '[') + "正文照常收录。\n";
    const CorpusDocument brackets = ParseMarkdownDocument(deep);
    ASSERT_TRUE(brackets.ok) << brackets.error;
    EXPECT_NE(brackets.note.find("read as plain text"), std::string::npos) << brackets.note;
    ASSERT_EQ(brackets.paragraphs.size(), 2u);
    EXPECT_EQ(brackets.paragraphs[1].size(), 1000000u + 7);

    const std::string quotes = std::string(300, '>') + " 很深的引用\n";
    EXPECT_NE(ParseMarkdownDocument(quotes).note.find("read as plain text"), std::string::npos);

    // An ordinary document that needs more than its budget is refused with the reason.
    std::string prose;
    for (int i = 0; i < 2000; ++i)
        prose += "- 列表项 **加粗** 和 [链接](http://example.org/" + std::to_string(i) + ")\n";
    const CorpusDocument refused = ParseMarkdownDocument(prose, 64 << 10);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("needs more than"), std::string::npos) << refused.error;
    // Within an ordinary budget the same text is read, and a refusal left nothing behind.
    const CorpusDocument read = ParseMarkdownDocument(prose);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.paragraphs.size(), 2000u);
    EXPECT_TRUE(read.note.empty()) << read.note;
}

struct SourceCase {
    const char* name;
    DocumentFormat format;
    std::string bytes;
    std::string title;    // empty: the index uses the file name
    std::string address;  // as declared; empty: none
};

class SourceTest : public ::testing::TestWithParam<SourceCase> {};

// A document's own title and the address it declares.
TEST_P(SourceTest, TitleAndDeclaredAddress) {
    const SourceCase& c = GetParam();
    const CorpusDocument doc = ParseCorpusDocument(c.format, c.bytes);
    ASSERT_TRUE(doc.ok) << doc.error;
    EXPECT_EQ(doc.title, c.title);
    EXPECT_EQ(doc.address, c.address);
}

std::string DocxBytes(const std::string& coreTitle) {
    test::TempDir dir;
    test::WriteDocx(dir / "a.docx", test::DocxParagraph("第一段不是标题。"), coreTitle);
    return test::ReadFile(dir / "a.docx");
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceTest,
    ::testing::Values(
        SourceCase{"HtmlTitleAndCanonicalLink", DocumentFormat::Html,
                   "<head><title> 茶园 &amp;\n 灌溉 </title><link rel=\"Canonical\" "
                   "href=\"https://example.org/tea?a=1&amp;b=2\"></head><p>正文</p>",
                   "茶园 & 灌溉", "https://example.org/tea?a=1&b=2"},
        SourceCase{"HtmlLongTitleIsCut", DocumentFormat::Html,
                   "<title>" + std::string(300 * 3 / 3, 'x') + "</title><p>正文</p>",
                   std::string(200, 'x'), ""},
        SourceCase{"HtmlOtherLinksAreNotTheAddress", DocumentFormat::Html,
                   "<link rel=\"stylesheet\" href=\"a.css\"><p>正文</p>", "", ""},
        SourceCase{"MarkdownFrontMatter", DocumentFormat::Markdown,
                   "---\ntitle: 前置标题\nsource: 'https://example.org/x'\n---\n# 标题\n\n正文\n",
                   "前置标题", "https://example.org/x"},
        SourceCase{"MarkdownFirstHeadingAnywhere", DocumentFormat::Markdown,
                   "第一行不是标题。\n\n## 第二级的标题\n\n# 后面的一级标题\n", "第二级的标题", ""},
        SourceCase{"MarkdownWithoutHeading", DocumentFormat::Markdown, "只有正文。\n", "", ""},
        SourceCase{"MarkdownUnclosedFrontMatterIsText", DocumentFormat::Markdown,
                   "---\nsource: https://example.org/x\n", "", ""},
        SourceCase{"TextHasNoTitleOfItsOwn", DocumentFormat::Text, "第一行\n第二行\n", "", ""},
        SourceCase{"DocxCoreTitle", DocumentFormat::Docx, DocxBytes("核心 &amp; 标题"),
                   "核心 & 标题", ""},
        SourceCase{"DocxWithoutCoreProperties", DocumentFormat::Docx, DocxBytes(""), "", ""}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return info.param.name; });

TEST(ParseTest, BinaryTextIsRefused) {
    const std::string bytes("PK\x03\x04\0\0binary", 12);
    EXPECT_FALSE(ParseTextDocument(bytes).ok);
    EXPECT_FALSE(ParseHtmlDocument(bytes).ok);
}

TEST(FormatTest, ByExtensionCaseInsensitively) {
    EXPECT_EQ(FormatForPath("a/B.TXT"), DocumentFormat::Text);
    EXPECT_EQ(FormatForPath("x.Markdown"), DocumentFormat::Markdown);
    EXPECT_EQ(FormatForPath("x.htm"), DocumentFormat::Html);
    EXPECT_EQ(FormatForPath("x.docx"), DocumentFormat::Docx);
    EXPECT_EQ(FormatForPath("x.doc"), DocumentFormat::Unknown);
    EXPECT_EQ(FormatForPath("txt"), DocumentFormat::Unknown);
}

// Every stretch as long as the overlap must lie whole inside one passage, or a copied piece
// that straddles a window boundary could never be highlighted whole.
TEST(PassageTest, LongParagraphWindowsOverlapEnough) {
    // Numbered sentences, so every window is found at exactly one place.
    std::u32string paragraph;
    for (int i = 0; paragraph.size() < 2000; ++i) {
        paragraph +=
            U"这是第" + DecodeUtf8(std::to_string(i)) + U"个用来测试切分窗口的句子，长度适中";
        paragraph += i % 3 ? U"。" : U"，";
    }
    paragraph += U"尾巴没有句号的部分比较长一些";
    const std::vector<std::u32string> passages = SplitIntoPassages(paragraph);
    ASSERT_GT(passages.size(), 4u);
    std::vector<std::pair<size_t, size_t>> spans;
    size_t from = 0;
    for (const auto& p : passages) {
        EXPECT_LE(p.size(), kPassageChars);
        const size_t at = paragraph.find(p, from);
        ASSERT_NE(at, std::u32string::npos);
        spans.emplace_back(at, at + p.size());
        from = at + 1;
    }
    EXPECT_EQ(spans.front().first, 0u);
    EXPECT_EQ(spans.back().second, paragraph.size());
    for (size_t start = 0; start + kPassageOverlap <= paragraph.size(); ++start) {
        bool inside = false;
        for (const auto& [b, e] : spans)
            inside = inside || (b <= start && start + kPassageOverlap <= e);
        ASSERT_TRUE(inside) << "stretch at " << start << " is cut";
    }
}

TEST(PassageTest, ShortParagraphs) {
    EXPECT_TRUE(SplitIntoPassages(U"短").empty());
    EXPECT_EQ(SplitIntoPassages(U"三个字"), std::vector<std::u32string>{U"三个字"});
    const std::u32string exact(kPassageChars, U'字');
    EXPECT_EQ(SplitIntoPassages(exact).size(), 1u);
}

}  // namespace
}  // namespace orvanta::searchd
