// The report's added figures: quotations and the reference list set aside, the single source
// that matched most, the source of each flagged paragraph and the chapter table.
#include "orvanta/core/report/analysis.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

struct QuoteCase {
    const char* name;
    const char16_t* text;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
};

void PrintTo(const QuoteCase& c, std::ostream* os) {
    *os << c.name;
}

class QuotedSpansTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotedSpansTest, FindsQuotationsOfTenOrMoreCharacters) {
    EXPECT_EQ(QuotedSpans(GetParam().text), GetParam().spans);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedSpansTest,
    ::testing::Values(
        QuoteCase{"CurlyQuotes", u"他说“一二三四五六七八九十”。", {{2, 14}}},
        QuoteCase{"TooShort", u"他说“一二三四五六七八九”。", {}},
        QuoteCase{"CornerBrackets",
                  u"「一二三四五六七八九十」与『一二三四五六七八九十』",
                  {{0, 12}, {13, 25}}},
        QuoteCase{"NeverClosed", u"他说“一二三四五六七八九十还没有结束", {}},
        QuoteCase{"AnUnclosedMarkBeforeAClosedPair", u"「甲“一二三四五六七八九十”", {{2, 14}}},
        QuoteCase{"MismatchedMarks", u"“一二三四五六七八九十」", {}},
        QuoteCase{"NoMarks", u"没有任何引号的一段话。", {}}));

struct HeadingCase {
    const char16_t* text;
    bool reference;
};

class ReferenceHeadingTest : public ::testing::TestWithParam<HeadingCase> {};

TEST_P(ReferenceHeadingTest, KnowsTheReferenceListHeadings) {
    EXPECT_EQ(IsReferenceListHeading(GetParam().text), GetParam().reference)
        << WideToUtf8(GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReferenceHeadingTest,
    ::testing::Values(HeadingCase{u"参考文献", true}, HeadingCase{u" 参考文献：", true},
                      HeadingCase{u"7 参考文献", true}, HeadingCase{u"第七章 参考资料", true},
                      HeadingCase{u"References", true}, HeadingCase{u"BIBLIOGRAPHY:", true},
                      HeadingCase{u"参考文献综述", false}, HeadingCase{u"引言", false},
                      HeadingCase{u"", false}));

DocumentOutline Outline(std::vector<Heading> headings) {
    DocumentOutline o;
    o.headings = std::move(headings);
    return o;
}

TEST(ReferenceListRanges, RunToTheNextHeadingOfTheSameOrHigherLevel) {
    const DocumentOutline outline = Outline({{1, 0, u"引言"},
                                             {10, 1, u"参考文献"},
                                             {14, 2, u"中文文献"},
                                             {18, 1, u"附录"},
                                             {25, 0, u"References"}});
    using R = std::vector<std::pair<std::int32_t, std::int32_t>>;
    EXPECT_EQ(ReferenceListRanges(outline), (R{{11, 17}, {26, INT32_MAX}}));
    EXPECT_EQ(ReferenceListRanges(Outline({})), R{});
}

// Units in list order (ordered by text); the paragraph numbers give document order.
CheckUnit Unit(const char16_t* text, std::int32_t number, std::vector<WString> pieces) {
    CheckUnit u;
    u.paragraphText = text;
    u.paragraphNumber = number;
    u.pieces = std::move(pieces);
    return u;
}

PieceScore Score(std::int32_t unit, std::int32_t piece, float s, const char16_t* title,
                 const char16_t* url, const char16_t* passage = u"") {
    PieceScore p;
    p.unit = unit;
    p.piece = piece;
    p.similarity = s;
    p.source = {title, url};
    p.passage = passage;
    return p;
}

struct Checked {
    CheckUnitList units;
    ResultModel results;
};

// A: preface, copied (1.0) from source X; B: chapter one, half its text quoted and the quoted
// piece copied from Y; C: chapter one, original; D: the reference list, copied from Z.
Checked Sample() {
    Checked c;
    c.units.Insert(Unit(u"A前言里被抄袭的一段文字内容", 2, {u"A前言里被抄袭的一段文字内容"}));
    c.units.Insert(Unit(u"B“被引用的一段话一二三四五六七八九”以及作者自己写的评论文字", 5,
                        {u"B“被引用的一段话一二三四五六七八九”", u"以及作者自己写的评论文字"}));
    c.units.Insert(Unit(u"C完全是作者自己的原创内容", 6, {u"C完全是作者自己的原创内容"}));
    c.units.Insert(
        Unit(u"D张三. 某论文[J]. 某期刊, 2020.", 9, {u"D张三. 某论文[J]. 某期刊, 2020."}));
    c.results.unitSimilarities = {1.0f, 1.0f, 0.0f, 1.0f};
    c.results.flaggedUnits = {0, 1, 3};
    c.results.pieceScores = {Score(0, 0, 1.0f, u"来源X", u"http://x.example/", u"A前言<b>里</b>"),
                             Score(1, 0, 1.0f, u"来源Y", u"http://y.example/"),
                             Score(2, 0, 0.0f, u"", u""), Score(3, 0, 1.0f, u"来源Z", u"z.txt")};
    return c;
}

const DocumentOutline kOutline = Outline({{4, 0, u"第一章 绪论"}, {8, 0, u"参考文献"}});

TEST(AnalyseResults, LeavesQuotationsAndTheReferenceListOutOfTheSecondFigure) {
    const Checked c = Sample();
    const ReportAnalysis a = AnalyseResults(c.units, c.results, kOutline);
    // A stays (1.0); B is left with its own piece, which was never queried after the quoted
    // one ended the unit: B drops out; C stays (0.0); D is in the reference list.
    EXPECT_FLOAT_EQ(a.similarityExcludingQuotes, 0.5f);
}

TEST(AnalyseResults, WithNothingToLeaveOutTheSecondFigureIsTheFirst) {
    Checked c = Sample();
    c.units = CheckUnitList();
    c.units.Insert(Unit(u"A一段没有引号的文字内容", 2, {u"A一段没有引号的文字内容"}));
    c.units.Insert(Unit(u"B另一段没有引号的文字", 3, {u"B另一段没有引号的文字"}));
    c.results.unitSimilarities = {0.25f, 0.5f};
    c.results.pieceScores.clear();
    c.results.flaggedUnits.clear();
    const ReportAnalysis a = AnalyseResults(c.units, c.results, Outline({}));
    EXPECT_FLOAT_EQ(a.similarityExcludingQuotes,
                    AverageSimilarity(c.results.unitSimilarities, false));
}

TEST(AnalyseResults, ChaptersWeighTheirUnitsByCharacters) {
    const Checked c = Sample();
    const ReportAnalysis a = AnalyseResults(c.units, c.results, kOutline);
    ASSERT_EQ(a.chapters.size(), 3u);
    EXPECT_EQ(a.chapters[0].title, u"前言部分");
    EXPECT_EQ(a.chapters[0].characters, 14);
    EXPECT_FLOAT_EQ(a.chapters[0].similarity, 1.0f);
    EXPECT_EQ(a.chapters[1].title, u"第一章 绪论");
    EXPECT_EQ(a.chapters[1].characters, 31 + 13);
    EXPECT_FLOAT_EQ(a.chapters[1].similarity, 31.0f / 44.0f);
    EXPECT_EQ(a.chapters[2].title, u"参考文献");
    EXPECT_EQ(a.chapters[2].characters, 23);
}

TEST(AnalyseResults, AnEmptyHeadingOpensNoChapter) {
    const Checked c = Sample();
    const ReportAnalysis a =
        AnalyseResults(c.units, c.results, Outline({{4, 0, u"第一章 绪论"}, {6, 0, u""}}));
    ASSERT_EQ(a.chapters.size(), 2u);
    EXPECT_EQ(a.chapters[1].title, u"第一章 绪论");
    EXPECT_EQ(a.chapters[1].characters, 31 + 13 + 23);
}

TEST(AnalyseResults, ALongChapterTitleIsCutBetweenCharacters) {
    const Checked c = Sample();
    // The limit falls between the two halves of the emoji: it goes whole.
    const WString heading = WString(kMaxTitleLength - 1, u'长') + u"\U0001F600章";
    const ReportAnalysis a = AnalyseResults(c.units, c.results, Outline({{4, 0, heading}}));
    ASSERT_EQ(a.chapters.size(), 2u);
    EXPECT_EQ(a.chapters[1].title, WString(kMaxTitleLength - 1, u'长'));
}

TEST(AnalyseResults, ADocumentWithoutHeadingsIsOneChapter) {
    const Checked c = Sample();
    const ReportAnalysis a = AnalyseResults(c.units, c.results, Outline({}));
    ASSERT_EQ(a.chapters.size(), 1u);
    EXPECT_EQ(a.chapters[0].title, u"前言部分");
    EXPECT_EQ(a.chapters[0].characters, 14 + 31 + 13 + 23);
}

TEST(AnalyseResults, NamesTheSourceOfEveryFlaggedParagraphAndTheLargestOne) {
    Checked c = Sample();
    c.results.pieceScores.push_back(Score(1, 1, 0.5f, u"来源X", u"http://x.example/"));
    c.results.pieceScores[3].similarity = 0.5f;
    const ReportAnalysis a = AnalyseResults(c.units, c.results, kOutline);
    ASSERT_EQ(a.details.size(), 3u);
    EXPECT_EQ(a.details[0].paragraphNumber, 2);
    EXPECT_EQ(a.details[0].source.title, u"来源X");
    EXPECT_EQ(a.details[0].matchedText, u"A前言里");
    EXPECT_EQ(a.details[1].paragraphNumber, 5);
    EXPECT_EQ(a.details[1].source.url, u"http://y.example/");
    EXPECT_EQ(a.details[2].source.url, u"z.txt");
    // X: 14 + 12 * 0.5 characters of 81; Z only 23 * 0.5.
    EXPECT_EQ(a.largest.source.title, u"来源X");
    EXPECT_FLOAT_EQ(a.largest.share, 20.0f / 81.0f);
}

TEST(AnalyseResults, OneDocumentFoundByManySearchesIsOneSource) {
    // The search engine links each result through a redirect whose token differs from one
    // search to the next; the local service names two files of one title by their paths.
    CheckUnitList units;
    units.Insert(Unit(u"A一二三四五六七八九十", 1, {u"A一二三四五六七八九十"}));
    units.Insert(Unit(u"B一二三四五六七八九十", 2, {u"B一二三四五六七八九十"}));
    units.Insert(Unit(u"C一二三四五六七八九十", 3, {u"C一二三四五六七八九十"}));
    units.Insert(Unit(u"D一二三四五六七八九十", 4, {u"D一二三四五六七八九十"}));
    ResultModel results;
    results.unitSimilarities = {1.0f, 1.0f, 1.0f, 1.0f};
    results.pieceScores = {
        Score(0, 0, 1.0f, u"某论文 - 百度文库", u"http://www.baidu.com/link?url=Wq3A"),
        Score(1, 0, 1.0f, u"某论文 - 百度文库", u"http://www.baidu.com/link?url=Zk9B"),
        Score(2, 0, 1.0f, u"abstract", u"2019/abstract.txt"),
        Score(3, 0, 1.0f, u"abstract", u"2020/abstract.txt")};
    const ReportAnalysis a = AnalyseResults(units, results, Outline({}));
    EXPECT_EQ(a.largest.source.title, u"某论文 - 百度文库");
    EXPECT_FLOAT_EQ(a.largest.share, 0.5f);
}

TEST(AnalyseResults, NoSourcesAndNoUnitsGiveZeroes) {
    const ReportAnalysis a = AnalyseResults(CheckUnitList(), ResultModel(), Outline({}));
    EXPECT_EQ(a.similarityExcludingQuotes, 0.0f);
    EXPECT_EQ(a.largest.share, 0.0f);
    EXPECT_TRUE(a.details.empty());
    ASSERT_EQ(a.chapters.size(), 1u);
    EXPECT_EQ(a.chapters[0].characters, 0);
}

TEST(IsWebAddress, OnlyHttpAndHttps) {
    EXPECT_TRUE(IsWebAddress(u"HTTPS://a.example/"));
    EXPECT_TRUE(IsWebAddress(u"http://a"));
    EXPECT_FALSE(IsWebAddress(u"javascript:alert(1)"));
    EXPECT_FALSE(IsWebAddress(u"corpus/a.txt"));
}

}  // namespace
}  // namespace orvanta
