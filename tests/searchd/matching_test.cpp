#include <gtest/gtest.h>

#include "searchd/gram_index.h"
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

// Grams are folded like the alignment folds, so that a gram look-up finds every passage the
// alignment would match.
TEST(GramTest, FoldedAndDistinct) {
    EXPECT_TRUE(DistinctGrams(U"ab").empty());
    EXPECT_EQ(DistinctGrams(U"ＡＢＣ"), DistinctGrams(U"abc"));
    EXPECT_EQ(DistinctGrams(U"ABC"), DistinctGrams(U"abc"));
    EXPECT_NE(DistinctGrams(U"abc"), DistinctGrams(U"abd"));
    EXPECT_EQ(DistinctGrams(U"哈哈哈哈哈").size(), 1u);
    EXPECT_EQ(DistinctGrams(U"一二三四五").size(), 3u);
    // Characters beyond the Basic Multilingual Plane keep their own grams.
    EXPECT_NE(DistinctGrams(U"\U00020000ab"), DistinctGrams(U"\U00030000ab"));
}

TEST(GramTest, PostingsRoundTripAndDamageIsSeen) {
    const std::vector<std::uint32_t> ids = {1, 2, 130, 20000, 2000000, 0xFFFFFFF0u};
    std::string bytes;
    AppendPostings(bytes, 0, ids.data(), 3);
    AppendPostings(bytes, ids[2], ids.data() + 3, 3);
    std::vector<std::uint32_t> back;
    ASSERT_TRUE(DecodePostings(bytes, SIZE_MAX, &back));
    EXPECT_EQ(back, ids);
    back.clear();
    ASSERT_TRUE(DecodePostings(bytes, 4, &back));
    EXPECT_EQ(back, std::vector<std::uint32_t>(ids.begin(), ids.begin() + 4));
    back.clear();
    EXPECT_FALSE(DecodePostings(bytes.substr(0, bytes.size() - 1), SIZE_MAX, &back));
    back.clear();
    EXPECT_FALSE(DecodePostings(std::string(6, '\xFF'), SIZE_MAX, &back));
}

}  // namespace
}  // namespace orvanta::searchd
