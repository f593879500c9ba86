#include <gtest/gtest.h>

#include "searchd/matching.h"
#include "searchd/text_util.h"

namespace orvanta::searchd {
namespace {

struct AlignCase {
    const char* name;
    const char32_t* query;
    const char32_t* passage;
    const char32_t* highlighted;  // the passage stretch the alignment must cover
};

class AlignTest : public ::testing::TestWithParam<AlignCase> {};

TEST_P(AlignTest, CoversTheMatchingStretch) {
    const AlignCase& c = GetParam();
    const std::u32string passage = c.passage;
    const Alignment a = AlignQuery(c.query, passage);
    const std::u32string got = passage.substr(a.passageBegin, a.passageEnd - a.passageBegin);
    EXPECT_EQ(EncodeUtf8(got), EncodeUtf8(c.highlighted));
}

INSTANTIATE_TEST_SUITE_P(
    Edits, AlignTest,
    ::testing::Values(
        AlignCase{"ExactInside", U"活字可以反复拆开", U"与雕版相比，活字可以反复拆开和重新组合。",
                  U"活字可以反复拆开"},
        AlignCase{"Substituted", U"活字能够反复拆开和重新组合",
                  U"与雕版相比，活字可以反复拆开和重新组合。", U"活字可以反复拆开和重新组合"},
        AlignCase{"Inserted", U"活字可以多次反复拆开和重新组合",
                  U"与雕版相比，活字可以反复拆开和重新组合。", U"活字可以反复拆开和重新组合"},
        AlignCase{"LeftOut", U"活字可以拆开和重新组合", U"与雕版相比，活字可以反复拆开和重新组合。",
                  U"活字可以反复拆开和重新组合"},
        AlignCase{"OnlyPartShared", U"量子纠错活字可以反复拆开",
                  U"与雕版相比，活字可以反复拆开和重新组合。", U"活字可以反复拆开"},
        AlignCase{"RepeatedPassageTakesFirst", U"重复的句子", U"重复的句子，重复的句子",
                  U"重复的句子"},
        AlignCase{"LatinFoldsCase", U"Full-Width ＡＢＣ", U"about full-width abc here",
                  U"full-width abc"},
        AlignCase{"NothingShared", U"甲乙丙", U"子丑寅卯", U""}),
    [](const ::testing::TestParamInfo<AlignCase>& info) { return info.param.name; });

TEST(AlignTest, ScoreGrowsWithTheSharedStretch) {
    const std::u32string passage = U"与雕版相比，活字可以反复拆开和重新组合。";
    const Alignment exact = AlignQuery(U"活字可以反复拆开和重新组合", passage);
    const Alignment edited = AlignQuery(U"活字能够反复拆开和重新组合", passage);
    const Alignment partial = AlignQuery(U"活字可以", passage);
    EXPECT_GT(exact.score, edited.score);
    EXPECT_GT(edited.score, partial.score);
    EXPECT_EQ(exact.longestRun, 13u);
    EXPECT_EQ(edited.longestRun, 9u);
    EXPECT_EQ(AlignQuery(U"", passage).score, 0);
}

// Whatever a query holds, it becomes string literals only: FTS5 operators, column filters,
// prefixes and quotes can never reach the expression as syntax.
TEST(FtsExpressionTest, QueriesAreQuotedLiterals) {
    EXPECT_EQ(QuoteFtsPhrase(U"茶园"), "\"茶园\"");
    EXPECT_EQ(QuoteFtsPhrase(U"a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(QuoteFtsPhrase(U"\""), "\"\"\"\"");
    EXPECT_EQ(ExactExpression(U"x OR y* NEAR(a b) body:c"), "\"x OR y* NEAR(a b) body:c\"");
}

TEST(FtsExpressionTest, SubPhrasesCoverTheWholeQuery) {
    EXPECT_EQ(FuzzyExpression(U"一二三四"), "");
    EXPECT_EQ(FuzzyExpression(U"一二三四五"), "\"一二三四五\"");
    // Stride 2 leaves the tail uncovered; the last sub-phrase ends with the query.
    EXPECT_EQ(FuzzyExpression(U"一二三四五六"), "\"一二三四五\" OR \"二三四五六\"");
    EXPECT_EQ(FuzzyExpression(U"一二三四五六七"), "\"一二三四五\" OR \"三四五六七\"");
    // Repeated sub-phrases are asked once.
    EXPECT_EQ(FuzzyExpression(U"哈哈哈哈哈哈哈哈哈"), "\"哈哈哈哈哈\"");
}

}  // namespace
}  // namespace orvanta::searchd
