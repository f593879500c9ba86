#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "orvanta/core/document/check_units.h"
#include "tests/support/named_pipe.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

WString Repeat(char16_t c, std::size_t n) {
    return WString(n, c);
}

// Distinct characters, so a wrong cut position shows in the pieces' content.
WString Numbered(std::size_t n) {
    WString s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(0x4E00 + i));
    return s;
}

std::vector<std::size_t> Lengths(const std::vector<WString>& pieces) {
    std::vector<std::size_t> out;
    for (const WString& p : pieces) out.push_back(p.size());
    return out;
}

struct CutCase {
    const char* name;
    WString text;
    std::vector<std::size_t> lengths;
};

class CutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutTest, CutsAtFixedPositionsAndCountsKeptPieces) {
    const CutCase& c = GetParam();
    LimitKeyList noKeys;
    std::vector<WString> pieces{u"earlier"};
    std::int32_t total = 5;
    SplitParagraph(c.text, pieces, total, noKeys);
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.front(), u"earlier");  // appended, not replaced
    pieces.erase(pieces.begin());
    EXPECT_EQ(Lengths(pieces), c.lengths);
    EXPECT_EQ(total, 5 + static_cast<std::int32_t>(c.lengths.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, CutTest,
    ::testing::Values(
        CutCase{"Empty", u"", {}}, CutCase{"Five", Numbered(5), {5}},
        CutCase{"FiftySix", Numbered(56), {56}}, CutCase{"FiftySeven", Numbered(57), {38, 19}},
        CutCase{"NinetyFour", Numbered(94), {38, 56}},
        CutCase{"NinetyFive", Numbered(95), {38, 38, 19}},
        CutCase{"OneThirtyTwo", Numbered(132), {38, 38, 56}},
        // Characters 39 to 60 blank: the second block trims to nothing.
        CutCase{"BlankTail", Numbered(38) + Repeat(u' ', 22), {38}},
        CutCase{"BlankHeadOfSecondBlock", Numbered(38) + u"\u3000\t" + Numbered(20), {38, 20}},
        // Trimming does not move the next cut: the first block loses its blanks only.
        CutCase{"TrimmedFirstBlock", u"  " + Numbered(36) + Numbered(30), {36, 30}},
        CutCase{"AllBlank", Repeat(u'\u3000', 70), {}}),
    [](const auto& info) { return info.param.name; });

TEST(SplitParagraph, PiecesAreTheTextInOrder) {
    const WString text = Numbered(95);
    LimitKeyList noKeys;
    std::vector<WString> pieces;
    std::int32_t total = 0;
    SplitParagraph(text, pieces, total, noKeys);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0] + pieces[1] + pieces[2], text);
}

TEST(SplitParagraph, DropsPiecesWithALimitKey) {
    LimitKeyList keys;
    keys.Add({u"参考文献"});
    const WString text = Numbered(38) + u"见参考文献一" + Numbered(13);  // second block of 19
    std::vector<WString> pieces;
    std::int32_t total = 0;
    SplitParagraph(text, pieces, total, keys);
    EXPECT_EQ(Lengths(pieces), std::vector<std::size_t>{38});
    EXPECT_EQ(total, 1);
}

struct KeyFileCase {
    const char* name;
    std::string content;
    std::vector<WString> keys;
};

class KeyFileTest : public ::testing::TestWithParam<KeyFileCase> {};

TEST_P(KeyFileTest, SplitsAtAsciiCommasOnly) {
    LimitKeyList list;
    list.Add(ParseLimitKeys(GetParam().content));
    EXPECT_EQ(list.Keys(), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, KeyFileTest,
    ::testing::Values(
        KeyFileCase{"RunsOfCommasAndDuplicates", ",,第一,第二,,第一,", {u"第一", u"第二"}},
        KeyFileCase{"BlankKeptAfterComma", "abc, def", {u" def", u"abc"}},
        KeyFileCase{"LineBreakBelongsToTheLastKey", "甲,乙\r\n", {u"乙\r\n", u"甲"}},
        KeyFileCase{"FullWidthCommaIsNoSeparator", "甲，乙", {u"甲，乙"}},
        KeyFileCase{
            "ByteOrderMarkStaysOnTheFirstKey", "\xEF\xBB\xBFkey,other", {u"other", u"\uFEFFkey"}},
        KeyFileCase{"InvalidBytesBecomeReplacement",
                    "a\xFF\xFE"
                    "b,\x80",
                    {u"a\uFFFD\uFFFDb", u"\uFFFD"}},
        KeyFileCase{"OnlyCommas", ",,,", {}}, KeyFileCase{"Empty", "", {}},
        KeyFileCase{"SortedOrdinally", "甲,b,A,乙,a", {u"A", u"a", u"b", u"乙", u"甲"}}),
    [](const auto& info) { return info.param.name; });

struct MatchCase {
    const char* name;
    std::vector<WString> keys;
    WString text;
    bool contains;
};

class LimitKeyMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(LimitKeyMatchTest, FindsAnyKeyAsASubstring) {
    LimitKeyList list;
    list.Add(GetParam().keys);
    EXPECT_EQ(ContainsLimitKey(list, GetParam().text), GetParam().contains);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LimitKeyMatchTest,
    ::testing::Values(MatchCase{"NoKeys", {}, u"anything", false},
                      MatchCase{"InsideALongerWord", {u"cat"}, u"concatenate", true},
                      MatchCase{"OtherLetterCaseStays", {u"cat"}, u"conCATenate", false},
                      MatchCase{"AtTheEnd", {u"文献"}, u"参考文献", true},
                      MatchCase{"KeyLongerThanText", {u"参考文献目录"}, u"参考文献", false},
                      MatchCase{"BlankKeyNeedsItsBlank", {u" def"}, u"abcdef", false},
                      MatchCase{"BlankKeyWithBlank", {u" def"}, u"abc def", true},
                      // Overlapping keys: the automaton must fall back to the shorter key's state.
                      MatchCase{"ShorterKeyInsideAFailedLongOne", {u"abcd", u"bc"}, u"abce", true},
                      MatchCase{"SuffixAfterAFailedPrefix", {u"aab"}, u"aaab", true},
                      MatchCase{"ClassicSet", {u"he", u"she", u"his", u"hers"}, u"ushers", true},
                      MatchCase{
                          "ClassicSetMiss", {u"he", u"she", u"his", u"hers"}, u"shiny", false},
                      MatchCase{"SurrogatePairs", {u"\U0001F600"}, u"a\U0001F600b", true},
                      MatchCase{"HalfAPairDoesNotMatch", {u"\U0001F600"}, u"a\U0001F601b", false}),
    [](const auto& info) { return info.param.name; });

// The automaton against a plain substring search, over small alphabets where keys overlap a
// lot: prefix sharing, suffix links and keys inside keys all get exercised.
TEST(LimitKeyList, AgreesWithPlainSearchOnRandomKeys) {
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        std::vector<WString> keys;
        const int count = 1 + random() % 6;
        for (int k = 0; k < count; ++k) {
            WString key;
            const int length = 1 + random() % 4;
            for (int i = 0; i < length; ++i) key.push_back(u'a' + random() % 3);
            keys.push_back(key);
        }
        LimitKeyList list;
        list.Add(keys);
        for (int t = 0; t < 20; ++t) {
            WString text;
            const int length = random() % 10;
            for (int i = 0; i < length; ++i) text.push_back(u'a' + random() % 3);
            bool expected = false;
            for (const WString& key : keys) expected |= text.find(key) != WString::npos;
            ASSERT_EQ(list.ContainsAnyIn(text), expected)
                << "round " << round << " text " << WideToUtf8(text);
        }
    }
}

TEST(LimitKeyList, AddKeepsEarlierKeysAndIgnoresEmptyOnes) {
    LimitKeyList list;
    list.Add({u"乙", u""});
    list.Add({u"甲", u"乙"});
    EXPECT_EQ(list.Keys(), (std::vector<WString>{u"乙", u"甲"}));
    EXPECT_TRUE(ContainsLimitKey(list, u"x乙"));
    EXPECT_TRUE(ContainsLimitKey(list, u"x甲"));
}

// A working folder of its own, for the file read by its bare name.
class KeyFileFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvanta-keys-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    void Write(const std::string& name, const std::string& content) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
    }
    std::string dir_;
    fs::path old_;
};

TEST_F(KeyFileFolder, MissingFileLeavesTheListAsItWas) {
    LimitKeyList list;
    list.Add({u"kept"});
    LoadLimitKeys(list);
    EXPECT_FALSE(LoadLimitKeys(list, dir_ + "/absent.txt"));
    EXPECT_FALSE(LoadLimitKeys(list, dir_));  // a folder is not a key file
    EXPECT_EQ(list.Keys(), std::vector<WString>{u"kept"});
}

// A named pipe as the key file (given, or as LimitKeys.txt) is no key file: opening it for
// reading would wait for a writer for good.
TEST_F(KeyFileFolder, ANamedPipeIsRefusedWithoutWaiting) {
    LimitKeyList list;
    list.Add({u"kept"});
    for (const std::string& pipe : {dir_ + "/keys.fifo", dir_ + "/LimitKeys.txt"}) {
        ASSERT_TRUE(testing::MakeNamedPipe(pipe));
        auto [loaded, byItself] = testing::RunBesidePipe(pipe, [&] {
            return pipe.ends_with("LimitKeys.txt") ? (LoadLimitKeys(list), true)
                                                   : LoadLimitKeys(list, pipe);
        });
        EXPECT_TRUE(byItself) << pipe << ": the loading waited on the pipe";
        if (!pipe.ends_with("LimitKeys.txt")) {
            EXPECT_FALSE(loaded);
        }
    }
    EXPECT_EQ(list.Keys(), std::vector<WString>{u"kept"});
}

TEST_F(KeyFileFolder, LoadsFromTheWorkingFolderAndAddsToEarlierLoads) {
    Write("LimitKeys.txt", "第一,第二");
    LimitKeyList list;
    LoadLimitKeys(list);
    Write("LimitKeys.txt", "第二,第三");
    LoadLimitKeys(list);
    EXPECT_EQ(list.Keys(), (std::vector<WString>{u"第一", u"第三", u"第二"}));
}

TEST_F(KeyFileFolder, BinaryFileLoadsWithoutCrashing) {
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 37) & 0xFF));
    Write("keys.bin", binary);
    LimitKeyList list;
    ASSERT_TRUE(LoadLimitKeys(list, dir_ + "/keys.bin"));
    EXPECT_FALSE(list.Keys().empty());
    for (const WString& key : list.Keys()) {
        EXPECT_FALSE(key.empty());
        EXPECT_EQ(key.find(u','), WString::npos);
    }
}

// A key file without end (a device given by mistake) or far beyond any list of phrases is
// refused, and the keys held stay; reading it whole ran the process out of memory.
TEST_F(KeyFileFolder, EndlessOrHugeFileIsRefused) {
    LimitKeyList list;
    list.Add({u"kept"});
    EXPECT_FALSE(LoadLimitKeys(list, "/dev/zero"));
    {
        std::ofstream big(dir_ + "/LimitKeys.txt", std::ios::binary);
        big.seekp(static_cast<std::streamoff>(kMaxLimitKeyFileBytes));
        big << "a,b";  // sparse: the size without the writing
    }
    EXPECT_FALSE(LoadLimitKeys(list, dir_ + "/LimitKeys.txt"));
    LoadLimitKeys(list);
    EXPECT_EQ(list.Keys(), std::vector<WString>{u"kept"});
}

TEST(CheckUnitList, InsertKeepsKeyOrderAndTheFirstOfEqualKeys) {
    CheckUnitList units;
    EXPECT_TRUE(units.Insert({u"甲甲甲甲甲", 2, {u"p"}}));
    EXPECT_TRUE(units.Insert({u"乙乙乙乙乙", 1, {u"p"}}));
    EXPECT_TRUE(units.Insert({u"乙乙乙乙乙", 7, {u"q"}}));  // same text, other number
    EXPECT_FALSE(units.Insert({u"甲甲甲甲甲", 2, {u"other"}}));
    EXPECT_TRUE(units.Insert({u"Abcde", 9, {u"p"}}));
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(units[0].paragraphText, u"Abcde");
    EXPECT_EQ(units[1].paragraphNumber, 1);
    EXPECT_EQ(units[2].paragraphNumber, 7);
    EXPECT_EQ(units[3].paragraphText, u"甲甲甲甲甲");
    EXPECT_EQ(units[3].pieces, std::vector<WString>{u"p"});
}

TEST(FillCheckUnitList, UnitsInTextOrderWithTheirPieces) {
    ParagraphMap paragraphs;
    paragraphs.emplace(u"乙" + Numbered(60), 1);
    paragraphs.emplace(u"甲" + Numbered(10), 2);
    paragraphs.emplace(u"2024年的数据", 3);
    paragraphs.emplace(u"全部是限制词", 4);
    LimitKeyList keys;
    keys.Add({u"限制词"});
    CheckUnitList units;
    std::int32_t total = 0;
    FillCheckUnitList(paragraphs, units, total, keys);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].paragraphNumber, 3);  // a digit comes before Chinese
    EXPECT_EQ(units[1].paragraphNumber, 1);  // 乙 U+4E59 before 甲 U+7532
    EXPECT_EQ(units[2].paragraphNumber, 2);
    EXPECT_EQ(Lengths(units[1].pieces), (std::vector<std::size_t>{38, 23}));
    EXPECT_EQ(total, 4);
}

TEST(FillCheckUnitList, OnlyLimitKeysGivesNoUnitsAndNoPieces) {
    ParagraphMap paragraphs{{u"参考文献目录", 1}, {u"致谢致谢致谢", 2}};
    LimitKeyList keys;
    keys.Add({u"参考文献", u"致谢"});
    CheckUnitList units;
    std::int32_t total = 0;
    FillCheckUnitList(paragraphs, units, total, keys);
    EXPECT_TRUE(units.empty());
    EXPECT_EQ(total, 0);
}

}  // namespace
}  // namespace orvanta
