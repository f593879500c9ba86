#include "orvanta/core/engine/scoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace orvanta {
namespace {

// The full-table distance, for checking the two-row one.
int TableDistance(const std::string& s, const std::string& t) {
    std::vector<std::vector<int>> d(t.size() + 1, std::vector<int>(s.size() + 1));
    for (std::size_t i = 0; i <= s.size(); ++i) d[0][i] = static_cast<int>(i);
    for (std::size_t j = 0; j <= t.size(); ++j) d[j][0] = static_cast<int>(j);
    for (std::size_t j = 1; j <= t.size(); ++j) {
        for (std::size_t i = 1; i <= s.size(); ++i) {
            d[j][i] = std::min({d[j - 1][i] + 1, d[j][i - 1] + 1,
                                d[j - 1][i - 1] + (s[i - 1] == t[j - 1] ? 0 : 1)});
        }
    }
    return d[t.size()][s.size()];
}

struct DistanceCase {
    const char* name;
    std::string s, t;
    int distance;
};

class EditDistanceTest : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(EditDistanceTest, IsTheLevenshteinDistanceInEitherOrder) {
    const DistanceCase& c = GetParam();
    EXPECT_EQ(EditDistance(c.s, c.t), c.distance);
    EXPECT_EQ(EditDistance(c.t, c.s), c.distance);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditDistanceTest,
    ::testing::Values(DistanceCase{"BothEmpty", "", "", 0}, DistanceCase{"OneEmpty", "", "abc", 3},
                      DistanceCase{"Substitution", "abcd", "abxd", 1},
                      DistanceCase{"Insertions", "abc", "abcdef", 3},
                      DistanceCase{"KittenSitting", "kitten", "sitting", 3},
                      DistanceCase{"Transposition", "ab", "ba", 2},
                      // 中国 against 中华 in GBK: the second character differs in both bytes.
                      DistanceCase{"GbkBytes", "\xD6\xD0\xB9\xFA", "\xD6\xD0\xBB\xAA", 2},
                      DistanceCase{"HighBytesAreNotSigned", "\x80\xFF", "\xFF\x80", 2}),
    [](const auto& info) { return info.param.name; });

TEST(EditDistance, AgreesWithTheFullTableOnRandomStrings) {
    std::mt19937 random(3);
    // Short strings, and strings across one and two 64-byte words.
    for (int round = 0; round < 600; ++round) {
        std::string s, t;
        const bool wide = round % 2 == 1;
        const int ls = wide ? 50 + random() % 100 : random() % 12;
        const int lt = wide ? 50 + random() % 150 : random() % 30;
        for (int i = 0; i < ls; ++i) s.push_back("ab\xD6\xD0"[random() % 4]);
        for (int i = 0; i < lt; ++i) t.push_back("ab\xD6\xD0"[random() % 4]);
        ASSERT_EQ(EditDistance(s, t), TableDistance(s, t)) << "round " << round;
    }
}

TEST(EditDistance, AgreesWithTheFullTableAtWordBoundaries) {
    std::mt19937 random(9);
    for (int ls : {1, 63, 64, 65, 76, 127, 128, 129}) {
        for (int extra : {0, 1, 40}) {
            std::string s, t;
            for (int i = 0; i < ls; ++i) s.push_back("abc"[random() % 3]);
            for (int i = 0; i < ls + extra; ++i) t.push_back("abc"[random() % 3]);
            ASSERT_EQ(EditDistance(s, t), TableDistance(s, t)) << ls << "+" << extra;
            ASSERT_EQ(EditDistance(s, s), 0) << ls;
            ASSERT_EQ(EditDistance(s, std::string(ls, 'z')), ls) << ls;
        }
    }
}

TEST(EditDistance, LongPassageAgainstAShortPiece) {
    const std::string piece(76, 'a');
    std::string passage(1 << 20, 'b');
    passage.replace(1000, 76, piece);
    EXPECT_EQ(EditDistance(piece, passage), (1 << 20) - 76);
}

struct SimilarityCase {
    const char* name;
    std::string a, b;
    float similarity;
};

class TextSimilarityTest : public ::testing::TestWithParam<SimilarityCase> {};

TEST_P(TextSimilarityTest, IsOneMinusDistanceOverTheLongerLength) {
    EXPECT_EQ(TextSimilarity(GetParam().a, GetParam().b), GetParam().similarity);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextSimilarityTest,
                         ::testing::Values(SimilarityCase{"OneSubstitution", "abcd", "abxd", 0.75f},
                                           SimilarityCase{"HalfMissing", "abc", "abcdef", 0.5f},
                                           SimilarityCase{"ZhongGuoZhongHua", "\xD6\xD0\xB9\xFA",
                                                          "\xD6\xD0\xBB\xAA", 0.5f},
                                           SimilarityCase{"Same", "same", "same", 1.0f},
                                           SimilarityCase{"NothingInCommon", "abc", "xyz", 0.0f},
                                           SimilarityCase{"BothEmpty", "", "", 0.0f},
                                           SimilarityCase{"OneEmpty", "", "abc", 0.0f},
                                           // Computed in double, then rounded to float once.
                                           SimilarityCase{"OneInThree", "abc", "abd",
                                                          static_cast<float>(1.0 - 1.0 / 3.0)}),
                         [](const auto& info) { return info.param.name; });

TEST(TextSimilarity, AFailedConversionScoresNothing) {
    GbkResult good{"abc", true};
    GbkResult failed{"", false};
    EXPECT_EQ(TextSimilarity(good, good), 1.0f);
    EXPECT_EQ(TextSimilarity(good, failed), 0.0f);
    EXPECT_EQ(TextSimilarity(failed, good), 0.0f);
}

const WString kPiece = u"abcdefghijklmnopqrst";  // 20 bytes in GBK

struct ScoreCase {
    const char* name;
    WString piece;
    MatchList passages;
    float score;
};

class ScorePieceTest : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ScorePieceTest, ScoresAgainstThePassages) {
    EXPECT_FLOAT_EQ(ScorePiece(GetParam().piece, GetParam().passages), GetParam().score);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScorePieceTest,
    ::testing::Values(
        ScoreCase{"NoPassages", kPiece, {}, 0.0f},
        // 0.5 and 0.95: the second reaches 0.9, so the piece is a copy.
        ScoreCase{
            "OneCloseEnough", kPiece, {u"abcdefghijKLMNOPQRST", u"abcdefghijklmnopqrsX"}, 1.0f},
        // 0.5 and 0.6: the mean.
        ScoreCase{"MeanOfTwo", kPiece, {u"abcdefghijKLMNOPQRST", u"abcdefghijklOPQRSTUV"}, 0.55f},
        // 1 - 1/10 is exactly the float 0.9, which passes the float test.
        ScoreCase{"ExactlyPointNine", u"abcdefghij", {u"abcdefghiX"}, 1.0f},
        ScoreCase{"ChineseInGbk", u"中国", {u"中华"}, 0.5f},
        // Only the first 38 characters count: the 2 extra ones would cost 0.05.
        ScoreCase{"FortyCharactersCompareOnThirtyEight",
                  WString(38, u'文') + u"XY",
                  {WString(38, u'文')},
                  1.0f},
        ScoreCase{"MissingGbkCharactersCompareAsQuestionMarks", u"\U0001F600abc", {u"?abc"}, 1.0f}),
    [](const auto& info) { return info.param.name; });

TEST(ScorePiece, ThirtyEightIsTheCut) {
    // Passage = the first 39 characters: against 38 of them it is one byte longer.
    const WString piece = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";  // 40
    const float score = ScorePiece(piece, {piece.substr(0, 34) + u"!!!!!"});
    EXPECT_FLOAT_EQ(score, static_cast<float>(1.0 - 5.0 / 39.0));
}

struct AverageCase {
    const char* name;
    std::vector<float> values;
    bool saturate;
    float average;
};

class AverageSimilarityTest : public ::testing::TestWithParam<AverageCase> {};

TEST_P(AverageSimilarityTest, MeanOrSaturated) {
    EXPECT_EQ(AverageSimilarity(GetParam().values, GetParam().saturate), GetParam().average);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AverageSimilarityTest,
    ::testing::Values(AverageCase{"Saturated", {0.2f, 0.75f, 0.1f}, true, 1.0f},
                      AverageCase{"Mean", {0.2f, 0.75f, 0.1f}, false, (0.2f + 0.75f + 0.1f) / 3.0f},
                      // The float nearest 0.7 lies below the double 0.7: no saturation.
                      AverageCase{"FloatSevenTenthsIsBelow", {0.7f}, true, 0.7f},
                      AverageCase{
                          "AboveSevenTenths", {0.1f, std::nextafter(0.7f, 1.0f)}, true, 1.0f},
                      AverageCase{"EmptyIsZero", {}, false, 0.0f},
                      AverageCase{"EmptySaturatedIsZero", {}, true, 0.0f}),
    [](const auto& info) { return info.param.name; });

TEST(AverageSimilarity, MeanIsAccumulatedInFloat) {
    std::vector<float> values(10, 0.1f);
    float sum = 0.0f;
    for (float v : values) sum += v;
    EXPECT_EQ(AverageSimilarity(values, false), sum / 10.0f);
    EXPECT_NEAR(AverageSimilarity({0.2f, 0.75f, 0.1f}, false), 0.35f, 1e-6f);
}

}  // namespace
}  // namespace orvanta
