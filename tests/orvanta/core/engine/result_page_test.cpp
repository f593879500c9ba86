#include "orvanta/core/engine/result_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/settings.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

constexpr WStringView kVerifyHost = u"verify.example";

// Bytes of a literal, embedded NULs included.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

class PageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvanta-pages-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Write(const std::string& content) {
        const std::string path = dir_ + "/page" + std::to_string(++count_) + ".tmp";
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    PageKind Parse(const std::string& content, MatchList& matches) {
        return ParseResultPage(Write(content), matches, kVerifyHost);
    }
    std::string dir_;
    int count_ = 0;
};

struct VerdictCase {
    const char* name;
    std::string page;
    PageKind kind;
    MatchList matches;
};

class VerdictTest : public PageFiles, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(VerdictTest, ClassifiesAndCollectsTheLongestHighlight) {
    MatchList matches;
    EXPECT_EQ(Parse(GetParam().page, matches), GetParam().kind);
    EXPECT_EQ(matches, GetParam().matches);
}

const std::string kHighlights = "<p><em>ab</em> <em>abcd</em> <em>wxyz</em></p>";
const std::string kVerifyMarks =
    "<script>encodeURIComponent(u)</script><form action=\"http://verify.example/v\">"
    "<input name=\"verifycode\">";

INSTANTIATE_TEST_SUITE_P(
    Pages, VerdictTest,
    ::testing::Values(
        VerdictCase{"LongestOfThree", kHighlights, PageKind::PageUsable, {u"abcd"}},
        VerdictCase{
            "EqualLengthsEarlierWins", "<p><em>ab</em><em>cd</em>", PageKind::PageUsable, {u"ab"}},
        VerdictCase{"TagsInsideKeptVerbatim",
                    "x<em>中<b>文</b>&amp;</em>",
                    PageKind::PageUsable,
                    {u"中<b>文</b>&amp;"}},
        VerdictCase{"FanyiIgnoresWholePage",
                    kHighlights + "<div tpl=\"sp_fanyi\">",
                    PageKind::PageUsable,
                    {}},
        VerdictCase{"ZhidaoIgnoresWholePage",
                    "<div tpl=\"to_zhidao\">" + kHighlights,
                    PageKind::PageUsable,
                    {}},
        VerdictCase{"XueshuIgnoresWholePage",
                    kHighlights + "<div tpl=\"xueshu_links\">",
                    PageKind::PageUsable,
                    {}},
        VerdictCase{"MarkerNeedsItsQuotes",
                    kHighlights + "<div tpl=sp_fanyi>",
                    PageKind::PageUsable,
                    {u"abcd"}},
        VerdictCase{"VerificationBeatsHighlights",
                    kVerifyMarks + kHighlights,
                    PageKind::PageVerification,
                    {}},
        VerdictCase{"VerificationNeedsTheHostName",
                    "encodeURIComponent verifycode other.example" + kHighlights,
                    PageKind::PageUsable,
                    {u"abcd"}},
        VerdictCase{"NoResultPage",
                    "抱歉，没有找到与“x”相关的网页 请检查输入是否正确" + kHighlights,
                    PageKind::PageUsable,
                    {}},
        VerdictCase{"HalfANoResultPage", "<p>抱歉，没有找到与</p>", PageKind::PageUnexpected, {}},
        VerdictCase{
            "ResultPageWithoutHighlights", "<title>百度搜索</title>", PageKind::PageUsable, {}},
        VerdictCase{"OnlyAnEmptyPair", "<p><em></em></p>", PageKind::PageUnexpected, {}},
        VerdictCase{"UnclosedHighlight", "<p><em>open ended 百度搜索", PageKind::PageUsable, {}},
        VerdictCase{"CloseBeforeOpen", "<p></em>a<em>b", PageKind::PageUnexpected, {}},
        VerdictCase{"EmptyFile", "", PageKind::PageUnexpected, {}},
        VerdictCase{"NotUtf8", Bytes("\xFF\xFE<\0e\0m\0>\xC0\xC1"), PageKind::PageUnexpected, {}},
        // A zero byte ends the text of its 65,536-byte block.
        VerdictCase{"NulEndsTheBlocksText",
                    Bytes("<p>\0\0<em>after</em> 百度搜索"),
                    PageKind::PageUnexpected,
                    {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(PageFiles, UnreadableFileLeavesTheListAlone) {
    MatchList matches{u"earlier"};
    EXPECT_EQ(ParseResultPage(dir_ + "/missing.tmp", matches, kVerifyHost),
              PageKind::PageUnreadable);
    EXPECT_EQ(ParseResultPage(dir_, matches, kVerifyHost), PageKind::PageUnreadable);
    EXPECT_EQ(matches, MatchList{u"earlier"});
}

TEST_F(PageFiles, VerificationHostComesFromTheSetting) {
    const char* old = std::getenv("ORVANTA_VERIFY_HOST");
    const std::string saved = old ? old : "";
    setenv("ORVANTA_VERIFY_HOST", "http://verify.example/path", 1);
    MatchList matches;
    EXPECT_EQ(ParseResultPage(Write(kVerifyMarks), matches, Utf8ToWide(settings::VerifyHostName())),
              PageKind::PageVerification);
    setenv("ORVANTA_VERIFY_HOST", "http://elsewhere.example", 1);
    EXPECT_EQ(ParseResultPage(Write(kVerifyMarks + kHighlights), matches,
                              Utf8ToWide(settings::VerifyHostName())),
              PageKind::PageUsable);
    if (old) {
        setenv("ORVANTA_VERIFY_HOST", saved.c_str(), 1);
    } else {
        unsetenv("ORVANTA_VERIFY_HOST");
    }
}

// A character whose bytes straddle the 65,536-byte read blocks must survive, in a passage and
// in a marker, at each of the byte positions it can straddle at.
TEST_F(PageFiles, CharactersAcrossReadBlocksSurvive) {
    constexpr std::size_t kBlock = 65536;
    for (std::size_t shift = 1; shift <= 3; ++shift) {
        const std::string head = "<p><em>";
        std::string page = head + std::string(kBlock - head.size() - shift, 'x');
        page += "中文</em> 百度搜索";  // "中" starts `shift` bytes before the block end
        MatchList matches;
        ASSERT_EQ(Parse(page, matches), PageKind::PageUsable) << shift;
        ASSERT_EQ(matches.size(), 1u);
        EXPECT_EQ(matches[0].substr(matches[0].size() - 2), u"中文") << shift;

        std::string marker(kBlock - shift, ' ');
        marker += "百度搜索";
        MatchList none;
        EXPECT_EQ(Parse(marker, none), PageKind::PageUsable) << shift;
    }
}

// The rest of a block after a zero byte is lost, the next block is read again, and a
// character cut by the zero byte does not join the next block's bytes.
TEST_F(PageFiles, ZeroByteLosesOnlyTheRestOfItsBlock) {
    constexpr std::size_t kBlock = 65536;
    std::string page = "<p>\xE4\xB8";  // the first two bytes of 中, then the zero byte
    page += std::string(1, '\0') + "<em>lost in the first block</em>";
    page += std::string(kBlock - page.size(), 'x');
    page += "\xAD<em>kept</em>";
    MatchList matches;
    ASSERT_EQ(Parse(page, matches), PageKind::PageUsable);
    EXPECT_EQ(matches, MatchList{u"kept"});
}

TEST_F(PageFiles, ManyUnmatchedMarksStillEnd) {
    std::string page = "<p>百度搜索";
    for (int i = 0; i < 500000; ++i) page += "<em>";
    page += "x</em>";
    MatchList matches;
    EXPECT_EQ(Parse(page, matches), PageKind::PageUsable);
    ASSERT_EQ(matches.size(), 1u);
    // The first mark pairs with the only close: every later mark is inside the passage.
    EXPECT_EQ(matches[0].size(), 4u * 499999 + 1);
}

// The scan as it reads: each cursor searches for its mark from one past its last hit, a miss
// is -1, and so a cursor that missed searches from the start again.
WString NaiveLongestHighlight(const WString& page) {
    auto find = [&](const WString& mark, long long from) -> long long {
        if (from > static_cast<long long>(page.size())) return -1;
        const std::size_t at = page.find(mark, static_cast<std::size_t>(from));
        return at == WString::npos ? -1 : static_cast<long long>(at);
    };
    long long open = 0, close = 0;
    WString longest;
    for (;;) {
        open = find(u"<em>", open + 1);
        close = find(u"</em>", close + 1);
        if (open == -1) break;
        const long long length = close - open - 4;
        WString passage = length > 0 ? page.substr(open + 4, length) : WString();
        if (passage.size() > longest.size()) longest = passage;
    }
    return longest;
}

TEST(LongestHighlight, AgreesWithTheStraightScanOnRandomMarkSequences) {
    const WString tokens[] = {u"<em>", u"</em>", u"x", u"yy", u"<", u"em>", u"</em", u"/"};
    std::mt19937 random(5);
    for (int round = 0; round < 3000; ++round) {
        WString page;
        const int count = random() % 16;
        for (int i = 0; i < count; ++i) page += tokens[random() % std::size(tokens)];
        ASSERT_EQ(LongestHighlight(page), NaiveLongestHighlight(page))
            << "round " << round << ": " << WideToUtf8(page);
    }
}

TEST(ClassifyPageText, KeepsEarlierMatchesAndAddsOne) {
    MatchList matches{u"earlier"};
    EXPECT_EQ(ClassifyPageText(u"<p><em>new</em>", matches, kVerifyHost), PageKind::PageUsable);
    EXPECT_EQ(matches, (MatchList{u"earlier", u"new"}));
}

// Where a passage comes from: the title link of the result block that holds it.
struct SourceCase {
    const char* name;
    std::u16string page;
    const char* title;
    const char* url;
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

class ResultBlockSourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(ResultBlockSourceTest, ReadsTheBlockThatHoldsTheLongestHighlight) {
    MatchList matches;
    MatchSourceList sources;
    ASSERT_EQ(ClassifyPageText(GetParam().page, matches, kVerifyHost, &sources),
              PageKind::PageUsable);
    ASSERT_EQ(matches.size(), 1u);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(WideToUtf8(sources[0].title), GetParam().title);
    EXPECT_EQ(WideToUtf8(sources[0].url), GetParam().url);
}

const std::u16string kLongTitle(300, u'长');

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultBlockSourceTest,
    ::testing::Values(
        SourceCase{"SearchEngineBlocks",
                   u"<title>百度搜索</title><div class=\"result c-container\" id=\"1\">"
                   u"<h3 class=\"t\"><a href=\"http://www.baidu.com/link?url=a1&amp;b=2\" "
                   u"target=\"_blank\">第一篇 <em>茶园</em>灌溉</a></h3>"
                   u"<div class=\"c-abstract\"><em>短</em></div></div>"
                   u"<div class=\"result c-container\" id=\"2\"><h3 class=\"t\">"
                   u"<a target=\"_blank\" href=\"http://www.baidu.com/link?url=b2\">第二篇&nbsp;"
                   u"&lt;综述&gt;</a></h3><div class=\"c-abstract\"><em>丘陵茶园地形起伏大</em>"
                   u"</div></div>",
                   "第二篇 <综述>", "http://www.baidu.com/link?url=b2"},
        // The search engine's own markup: container classes after "result", a nested
        // container, tracking attributes with braces and quotes, the query's words in <em>
        // inside the title, and a second link to the same address under the abstract.
        SourceCase{"SearchEngineOrganicResult",
                   u"<div class=\"result c-container xpath-log new-pmd\" srcid=\"1599\" "
                   u"id=\"1\" tpl=\"se_com_default\" mu=\"https://wenku.example/view/1.html\" "
                   u"data-op=\"{'y':'FDEF7FDF'}\" data-click=\"{'p1':'1','fm':'as'}\" "
                   u"data-cost={\"renderCost\":\"0.3\"}>\n<div class=\"c-container\">"
                   u"<h3 class=\"c-title t t tts-title\"><a data-click=\"{'F':'778317EA',"
                   u"'T':'1606125234'}\" href=\"http://www.baidu.com/link?url=Wq3AqZB7Q8f\" "
                   u"target=\"_blank\">基于<em>土壤墒情</em>监测的<em>丘陵茶园</em>精准灌溉"
                   u"模型研究 - 百度文库</a></h3>\n<div class=\"c-row\"><div class=\"c-abstract "
                   u"c-color-text\"><span class=\"c-color-gray2\">2020年5月1日&nbsp;</span>摘要:"
                   u"<em>丘陵茶园地形起伏大,土壤含水量在坡顶与坡脚之间差异明显</em>...</div></div>"
                   u"<div class=\"f13 se_st_footer\"><a target=\"_blank\" href=\"http://www."
                   u"baidu.com/link?url=Wq3AqZB7Q8f\" class=\"c-showurl\">wenku.example/view/1"
                   u"</a><div class=\"c-tools\" data-tools='{\"title\":\"其他标题\",\"url\":"
                   u"\"http://other.example/\"}'></div></div></div></div>",
                   "基于土壤墒情监测的丘陵茶园精准灌溉模型研究 - 百度文库",
                   "http://www.baidu.com/link?url=Wq3AqZB7Q8f"},
        SourceCase{"SearchEngineEncyclopediaCard",
                   u"<div class=\"result c-container\" id=\"1\"><h3 class=\"t\"><a href=\""
                   u"http://www.baidu.com/link?url=a1\">江豚 - 新闻</a></h3><em>江豚</em></div>"
                   u"<div class=\"result-op c-container xpath-log\" srcid=\"51\" id=\"2\" "
                   u"tpl=\"bk_polysemy\"><h3 class=\"t c-gap-bottom-small\"><a href=\"http://"
                   u"www.baidu.com/link?url=bk1\" target=\"_blank\"><em>长江江豚</em>_百度百科"
                   u"</a></h3><div class=\"c-span9\"><p><em>长江江豚是生活在长江中下游干流</em>"
                   u"以及洞庭湖</p></div></div>",
                   "长江江豚_百度百科", "http://www.baidu.com/link?url=bk1"},
        SourceCase{"TheHighlightInTheTitleItself",
                   u"<div class=\"result c-container\"><h3 class=\"t\"><a href=\"http://t."
                   u"example/\"><em>标题里就是最长的那段高亮文字</em></a></h3>"
                   u"<div class=\"c-abstract\"><em>短的</em></div></div>",
                   "标题里就是最长的那段高亮文字", "http://t.example/"},
        SourceCase{"ADataHrefIsNotTheAddress",
                   u"<div class=\"result\"><h3><a data-href=\"http://wrong.example/\" "
                   u"href='http://right.example/'>标题</a></h3><em>正文的高亮</em></div>",
                   "标题", "http://right.example/"},
        SourceCase{"BlockTagsInATitleStillSeparateWords",
                   u"<div class=\"result\"><h3><a href=\"u\">Deep<br>Learning<em>综述</em>"
                   u"</a></h3><em>正文的高亮</em></div>",
                   "Deep Learning综述", "u"},
        SourceCase{"SearchServiceBlock",
                   u"<div class=\"result c-container\"><h3 class=\"t\"><a href=\"https://"
                   u"example.org/tea.html\" target=\"_blank\">丘陵茶园的灌溉</a></h3>"
                   u"<div class=\"c-abstract\">……<em>土壤含水量差异明显</em>……</div></div>",
                   "丘陵茶园的灌溉", "https://example.org/tea.html"},
        SourceCase{
            "TheFirstLinkAfterTheHeadingCounts",
            u"<div class=\"result\"><a href=\"http://ad.example/\">广告</a><h3>"
            u"<abbr>x</abbr><a href='http://a.example/x'>标题</a></h3><em>正文的高亮</em></div>",
            "标题", "http://a.example/x"},
        SourceCase{"NoBlockAroundTheHighlight", u"<p>百度搜索<em>没有结果块</em></p>", "", ""},
        SourceCase{"ABlockWithoutTitleLink",
                   u"<div class=\"result\"><h3>只有标题</h3><em>高亮文字</em></div>", "", ""},
        SourceCase{"AnAddressThatIsNotHttp",
                   u"<div class=\"result\"><h3><a href=\"javascript:alert(1)\">t</a></h3>"
                   u"<em>高亮文字</em></div>",
                   "t", "javascript:alert(1)"},
        SourceCase{"ReferencesAndNumericCharacters",
                   u"<div class=\"result\"><h3><a href=\"/x?a=1&#38;b=2\">&#x4E2D;&#22269; "
                   u"&amp;amp; &bogus; &#0;</a></h3><em>高亮文字</em></div>",
                   "中国 &amp; &bogus; \xEF\xBF\xBD", "/x?a=1&b=2"},
        SourceCase{"AnUnclosedTitleLink",
                   u"<div class=\"result\"><h3><a href=\"u\">未闭合<em>高亮文字</em>", "", "u"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResultBlockSource, LongTitlesKeepTwoHundredCharacters) {
    const std::u16string page = u"<div class=\"result\"><h3><a href=\"u\">" + kLongTitle +
                                u"</a></h3><em>高亮文字</em></div>";
    const MatchSource source = ResultBlockSource(page, page.find(u"<em>") + 4);
    EXPECT_EQ(source.title, std::u16string(kMaxTitleLength, u'长'));
}

TEST(ResultBlockSource, AnAddressOfKilobytesIsNone) {
    for (std::size_t length : {kMaxAddressLength, kMaxAddressLength + 1}) {
        const std::u16string url = u"http://a.example/" + std::u16string(length - 17, u'x');
        const std::u16string page = u"<div class=\"result\"><h3><a href=\"" + url +
                                    u"\">标题</a></h3><em>高亮文字</em></div>";
        const MatchSource source = ResultBlockSource(page, page.find(u"<em>") + 4);
        EXPECT_EQ(source.title, u"标题");
        EXPECT_EQ(source.url, length == kMaxAddressLength ? url : u"") << length;
    }
}

// Text cut at its limit right after a blank, or before the second half of a surrogate pair
// that followed one, ends on the text, not on the blank.
TEST(PlainTextOfMarkup, ACutNeverEndsOnABlank) {
    const struct {
        const char16_t* html;
        std::size_t limit;
        const char16_t* expected;
    } kCases[] = {{u"ab cd", 3, u"ab"},
                  {u"ab cd", 4, u"ab c"},
                  {u"ab \U0001F600", 4, u"ab"},
                  {u"ab \U0001F600", 5, u"ab \U0001F600"},
                  {u"<b>a</b>\n<p>\U0001F600x", 3, u"a"}};
    for (const auto& c : kCases) {
        EXPECT_EQ(PlainTextOfMarkup(c.html, c.limit), c.expected)
            << WideToUtf8(c.html) << " / " << c.limit;
    }
}

TEST(ResultBlockSource, AMatchListWithoutSourcesIsReadAsBefore) {
    MatchList matches;
    EXPECT_EQ(ClassifyPageText(u"<div class=\"result\"><h3><a href=\"u\">t</a></h3><em>x</em>",
                               matches, kVerifyHost, nullptr),
              PageKind::PageUsable);
    EXPECT_EQ(matches, MatchList{u"x"});
}

}  // namespace
}  // namespace orvanta
