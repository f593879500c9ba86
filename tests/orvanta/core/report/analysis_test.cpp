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
        QuoteCase{"NoMarks", u"没有任何引号的一段话。", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct HeadingCase {
    const char* name;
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
    ::testing::Values(HeadingCase{"References", u"参考文献", true},
                      HeadingCase{"BlankAndColon", u" 参考文献：", true},
                      HeadingCase{"Numbered", u"7 参考文献", true},
                      HeadingCase{"ChapterOfSources", u"第七章 参考资料", true},
                      HeadingCase{"English", u"References", true},
                      HeadingCase{"UpperCaseWithColon", u"BIBLIOGRAPHY:", true},
                      HeadingCase{"AReviewOfTheReferences", u"参考文献综述", false},
                      HeadingCase{"Introduction", u"引言", false},
                      HeadingCase{"Empty", u"", false}),
    [](const auto& info) { return std::string(info.param.name); });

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

TEST(AnalyseResults, ChaptersAreTheMeanOfTheirUnitsBesideTheirCopiedShare) {
    const Checked c = Sample();
    const ReportAnalysis a = AnalyseResults(c.units, c.results, kOutline);
    ASSERT_EQ(a.chapters.size(), 3u);
    EXPECT_EQ(a.chapters[0].title, u"前言部分");
    EXPECT_EQ(a.chapters[0].characters, 14);
    EXPECT_EQ(a.chapters[0].units, 1);
    EXPECT_FLOAT_EQ(a.chapters[0].similarity, 1.0f);
    EXPECT_FLOAT_EQ(a.chapters[0].copiedShare, 1.0f);
    // B (31 characters, 1.0, flagged) and C (13, 0.0): each unit weighs the same in the
    // similarity, the characters count in the copied share.
    EXPECT_EQ(a.chapters[1].title, u"第一章 绪论");
    EXPECT_EQ(a.chapters[1].characters, 31 + 13);
    EXPECT_EQ(a.chapters[1].units, 2);
    EXPECT_FLOAT_EQ(a.chapters[1].similarity, 0.5f);
    EXPECT_FLOAT_EQ(a.chapters[1].copiedShare, 31.0f / 44.0f);
    EXPECT_EQ(a.chapters[2].title, u"参考文献");
    EXPECT_EQ(a.chapters[2].characters, 23);
    // The whole document: A, B and D flagged, of 81 characters.
    EXPECT_EQ(a.checkedCharacters, 81);
    EXPECT_FLOAT_EQ(a.copiedShare, 68.0f / 81.0f);
}

// The chapters' similarities, weighted by their units, make the overall figure, whatever the
// units score and wherever the too-short ones fall.
TEST(AnalyseResults, TheChaptersAddUpToTheOverallFigure) {
    CheckUnitList units;
    std::vector<Heading> headings;
    ResultModel results;
    const float scores[] = {0.13f, 1.0f, 0.0f, 0.71f, 0.42f, 0.05f, 1.0f, 0.33f, 0.9f, 0.27f, 0.6f};
    for (int i = 0; i < 33; ++i) {
        const std::int32_t number = i + 1;
        if (i % 7 == 0)
            headings.push_back({number, 0, u"第" + Utf8ToWide(std::to_string(i)) + u"章"});
        // Every fifth unit is a short heading-like line: too short to check.
        const WString text = (i % 5 == 4)
                                 ? WString(u"结论") + static_cast<char16_t>(u'A' + i)
                                 : Utf8ToWide("第" + std::to_string(i) + "段正文内容足够长");
        units.Insert(Unit(text.c_str(), number, {text}));
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        const float s = TooShortToCheck(units[i]) ? 0.0f : scores[i % std::size(scores)];
        results.unitSimilarities.push_back(s);
        if (static_cast<double>(s) >= kFlagThreshold)
            results.flaggedUnits.push_back(static_cast<std::int32_t>(i));
    }
    const ReportAnalysis a = AnalyseResults(units, results, Outline(headings));
    ASSERT_GT(a.chapters.size(), 3u);
    double weighted = 0.0;
    std::int32_t counted = 0;
    for (const ChapterFigure& c : a.chapters) {
        weighted += static_cast<double>(c.similarity) * c.units;
        counted += c.units;
    }
    EXPECT_EQ(counted + a.unitsTooShort, static_cast<std::int32_t>(units.size()));
    EXPECT_NEAR(weighted / counted,
                static_cast<double>(OverallSimilarity(results.unitSimilarities, &units)), 1e-6);
}

// A unit of 5 characters or fewer is too short to check: out of every figure, never a
// source, counted apart.
TEST(AnalyseResults, UnitsTooShortToCheckCountInNoFigure) {
    Checked c = Sample();
    c.units.Insert(Unit(u"E结论展望", 7, {u"E结论展望"}));
    c.results.unitSimilarities.push_back(1.0f);  // as the old rule scored it
    c.results.flaggedUnits.push_back(4);
    const ReportAnalysis a = AnalyseResults(c.units, c.results, kOutline);
    EXPECT_EQ(a.unitsTooShort, 1);
    EXPECT_EQ(a.checkedCharacters, 81);
    EXPECT_FLOAT_EQ(a.copiedShare, 68.0f / 81.0f);
    EXPECT_FLOAT_EQ(a.similarityExcludingQuotes, 0.5f);
    EXPECT_EQ(a.details.size(), 3u);
    EXPECT_EQ(a.chapters[1].units, 2);
    EXPECT_FLOAT_EQ(OverallSimilarity(c.results.unitSimilarities, &c.units), 0.75f);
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

TEST(AnalyseResults, AttributesEachFlaggedUnitToTheSourceOfItsBestPiece) {
    Checked c = Sample();
    // B's second piece half matches X: B still goes to Y, its best piece's source.
    c.results.pieceScores.push_back(Score(1, 1, 0.5f, u"来源X", u"http://x.example/"));
    c.results.pieceScores[3].similarity = 0.8f;
    const ReportAnalysis a = AnalyseResults(c.units, c.results, kOutline);
    ASSERT_EQ(a.details.size(), 3u);
    EXPECT_EQ(a.details[0].paragraphNumber, 2);
    EXPECT_EQ(a.details[0].paragraphText, c.units[0].paragraphText);
    EXPECT_EQ(a.details[0].source.title, u"来源X");
    EXPECT_EQ(a.details[0].matchedText, u"A前言里");
    EXPECT_EQ(a.details[1].paragraphNumber, 5);
    EXPECT_EQ(a.details[1].source.url, u"http://y.example/");
    EXPECT_EQ(a.details[2].source.url, u"z.txt");
    // By characters, largest first: Y 31, Z 23, X 14 of 81.
    ASSERT_EQ(a.sourceDocuments.size(), 3u);
    EXPECT_EQ(a.sourceDocuments[0].source.title, u"来源Y");
    EXPECT_EQ(a.sourceDocuments[0].characters, 31);
    EXPECT_EQ(a.sourceDocuments[1].source.title, u"来源Z");
    EXPECT_EQ(a.sourceDocuments[2].source.title, u"来源X");
    EXPECT_FLOAT_EQ(a.sourceDocuments[2].share, 14.0f / 81.0f);
    EXPECT_EQ(a.largest.source, a.sourceDocuments[0].source);
    EXPECT_FLOAT_EQ(a.largest.share, 31.0f / 81.0f);
}

TEST(AnalyseResults, UnflaggedUnitsAddToNoSource) {
    Checked c = Sample();
    c.results.flaggedUnits.clear();
    const ReportAnalysis a = AnalyseResults(c.units, c.results, kOutline);
    EXPECT_TRUE(a.sourceDocuments.empty());
    EXPECT_TRUE(a.largest.source.title.empty());
    EXPECT_EQ(a.largest.share, 0.0f);
    EXPECT_EQ(a.copiedShare, 0.0f);
    EXPECT_TRUE(a.details.empty());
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
    results.flaggedUnits = {0, 1, 2, 3};
    const ReportAnalysis a = AnalyseResults(units, results, Outline({}));
    ASSERT_EQ(a.sourceDocuments.size(), 3u);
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

struct StretchCase {
    const char* name;
    const char16_t* text;
    const char16_t* other;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
};

class SharedStretchesTest : public ::testing::TestWithParam<StretchCase> {};

TEST_P(SharedStretchesTest, MarksRunsOfFiveOrMoreSharedCharacters) {
    EXPECT_EQ(SharedStretches(GetParam().text, GetParam().other), GetParam().spans);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedStretchesTest,
    ::testing::Values(
        StretchCase{"Verbatim", u"一二三四五六", u"一二三四五六", {{0, 6}}},
        StretchCase{
            "Edited", u"甲乙丙丁戊改己庚辛壬癸子", u"甲乙丙丁戊己庚辛壬癸", {{0, 5}, {6, 11}}},
        StretchCase{"FourSharedAreNotEnough", u"一二三四XY", u"一二三四Z", {}},
        StretchCase{"OverlappingRunsJoin", u"xx一二三四五六七", u"一二三四五 三四五六七", {{2, 9}}},
        StretchCase{"EmptyOther", u"一二三四五六", u"", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IsWebAddress, OnlyHttpAndHttps) {
    EXPECT_TRUE(IsWebAddress(u"HTTPS://a.example/"));
    EXPECT_TRUE(IsWebAddress(u"http://a"));
    EXPECT_FALSE(IsWebAddress(u"javascript:alert(1)"));
    EXPECT_FALSE(IsWebAddress(u"corpus/a.txt"));
}

}  // namespace
}  // namespace orvanta
