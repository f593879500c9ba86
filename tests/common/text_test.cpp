#include "common/text.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <iconv.h>
#endif

#include <algorithm>
#include <cerrno>
#include <map>
#include <random>

namespace orvanta {
namespace {

struct DecodeCase {
    const char* name;
    std::string bytes;
    WString expected;
};

class Utf8DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8DecodeTest, DecodesWithReplacementCharacters) {
    EXPECT_EQ(Utf8ToWideAll(GetParam().bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8DecodeTest,
    ::testing::Values(DecodeCase{"Ascii", "abc", u"abc"},
                      DecodeCase{"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", u"中文"},
                      DecodeCase{"FourByteToSurrogatePair", "\xF0\x9F\x98\x80", u"\U0001F600"},
                      DecodeCase{"LoneContinuationByte", "a\x80z", u"a\uFFFDz"},
                      DecodeCase{"TruncatedAtEnd", "a\xE4\xB8", u"a\uFFFD"},
                      DecodeCase{"TruncatedBeforeAscii", "\xE4\xB8z", u"\uFFFDz"},
                      DecodeCase{"OverlongTwoByte", "\xC0\xAF", u"\uFFFD\uFFFD"},
                      DecodeCase{"OverlongThreeByte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
                      DecodeCase{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      DecodeCase{"BeyondUnicode", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      DecodeCase{"InvalidLeadByte", "\xFF\xFE", u"\uFFFD\uFFFD"},
                      DecodeCase{"NulIsACharacter", std::string("a\0b", 3), WString(u"a\0b", 3)}),
    [](const auto& info) { return info.param.name; });

TEST(Utf8ToWide, StopsAtTheFirstNul) {
    EXPECT_EQ(Utf8ToWide(std::string("ab\0cd", 5)), u"ab");
    EXPECT_EQ(Utf8ToWide(""), u"");
}

TEST(WideToUtf8, UnpairedSurrogatesBecomeReplacementCharacters) {
    EXPECT_EQ(WideToUtf8(u"中\U0001F600"), "\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(WideToUtf8(WString(1, char16_t(0xD800)) + u"a"),
              "\xEF\xBF\xBD"
              "a");
    EXPECT_EQ(WideToUtf8(u"a" + WString(1, char16_t(0xDC00))), "a\xEF\xBF\xBD");
}

// Feeding a text in two blocks split anywhere must give what one decode of the whole gives;
// a character across the split is the case a block-by-block decode loses.
TEST(Utf8StreamDecoder, EverySplitPointDecodesLikeTheWhole) {
    const std::string text = "a\xE4\xB8\xAD\xF0\x9F\x98\x80z\xE4\xB8\x80\x80\xC3\xA9\xE4\xB8";
    const WString whole = Utf8ToWideAll(text);
    for (std::size_t split = 0; split <= text.size(); ++split) {
        Utf8StreamDecoder decoder;
        WString out;
        decoder.Feed(std::string_view(text).substr(0, split), out);
        decoder.Feed(std::string_view(text).substr(split), out);
        decoder.Finish(out);
        EXPECT_EQ(out, whole) << "split at " << split;
    }
}

TEST(Utf8StreamDecoder, ByteByByteMatchesWholeOnRandomInput) {
    std::mt19937 random(7);
    const char alphabet[] = {'a', '\xE4', '\xB8', '\xAD', '\xF0', '\x9F', '\x80', '\xC3', '\xFF'};
    for (int round = 0; round < 200; ++round) {
        std::string text;
        for (int i = 0; i < 24; ++i) text.push_back(alphabet[random() % sizeof alphabet]);
        Utf8StreamDecoder decoder;
        WString out;
        for (char c : text) decoder.Feed(std::string_view(&c, 1), out);
        decoder.Finish(out);
        ASSERT_EQ(out, Utf8ToWideAll(text)) << "round " << round;
    }
}

struct GbkCase {
    const char* name;
    WString text;
    std::string gbk;
};

class GbkTest : public ::testing::TestWithParam<GbkCase> {};

TEST_P(GbkTest, EncodesWithQuestionMarkForMissingCharacters) {
    GbkResult result = WideToGbk(GetParam().text);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.bytes, GetParam().gbk);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GbkTest,
    ::testing::Values(GbkCase{"Empty", u"", ""}, GbkCase{"Ascii", u"abc 1", "abc 1"},
                      GbkCase{"ZhongGuo", u"中国", "\xD6\xD0\xB9\xFA"},
                      GbkCase{"ZhongHua", u"中华", "\xD6\xD0\xBB\xAA"},
                      GbkCase{"FullWidthComma", u"，", "\xA3\xAC"},
                      GbkCase{"EmojiMissing", u"a\U0001F600b", "a?b"},
                      GbkCase{"UnpairedSurrogate", WString(1, char16_t(0xDC01)) + u"中",
                              "?\xD6\xD0"},
                      GbkCase{"SeveralMissingInARow", u"\u0E01\u0E02中", "??\xD6\xD0"}),
    [](const auto& info) { return info.param.name; });

TEST(GbkToWide, DecodesAndReplacesInvalidBytes) {
    WideResult good = GbkToWide(
        "\xD6\xD0\xB9\xFA"
        "ab");
    ASSERT_TRUE(good.ok);
    EXPECT_EQ(good.text, u"中国ab");
    WideResult bad = GbkToWide(
        "a\xFF"
        "b\xD6");
    ASSERT_TRUE(bad.ok);
    EXPECT_EQ(bad.text, u"a\uFFFDb\uFFFD");
}

TEST(Gbk, LargeTextRoundTrips) {
    WString text;
    for (int i = 0; i < 20000; ++i) text += u"相似度检测abc";
    GbkResult gbk = WideToGbk(text);
    ASSERT_TRUE(gbk.ok);
    EXPECT_EQ(gbk.bytes.size(), 20000u * 13);
    EXPECT_EQ(GbkToWide(gbk.bytes).text, text);
}

#ifndef _WIN32
// The conversion as iconv makes it of a whole text: a converter of its own, a character GBK
// lacks made '?', unpaired surrogates converted as U+FFFD.
std::string IconvGbk(WStringView text) {
    const std::string utf8 = WideToUtf8(text);
    iconv_t cd = iconv_open("GBK", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out;
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    while (inLeft > 0) {
        char buffer[256];
        char* o = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
        out.append(buffer, static_cast<std::size_t>(o - buffer));
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        const auto lead = static_cast<unsigned char>(*in);
        const std::size_t len = std::min<std::size_t>(lead >= 0xF0   ? 4
                                                      : lead >= 0xE0 ? 3
                                                      : lead >= 0xC0 ? 2
                                                                     : 1,
                                                      inLeft);
        out.push_back('?');
        in += len;
        inLeft -= len;
    }
    iconv_close(cd);
    return out;
}

// Every BMP code unit alone (lone surrogates included), all of them in one text, and
// characters past the BMP beside their neighbours: byte for byte what iconv makes.
TEST(Gbk, EveryCharacterAsIconvConvertsIt) {
    WString all;
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        const WString one(1, static_cast<char16_t>(c));
        const GbkResult got = WideToGbk(one);
        ASSERT_TRUE(got.ok) << std::hex << static_cast<unsigned>(c);
        ASSERT_EQ(got.bytes, IconvGbk(one)) << std::hex << static_cast<unsigned>(c);
        all += one;
    }
    EXPECT_EQ(WideToGbk(all).bytes, IconvGbk(all));
    const WString texts[] = {u"中\U00020000国", u"\U0001F600\U0001F600a",
                             WString{0xD800, 0xD800, u'中'}, WString{u'a', 0xDC00, 0xD83D},
                             u"\U00010000\uE5E5\uFFFF"};
    for (const WString& text : texts) EXPECT_EQ(WideToGbk(text).bytes, IconvGbk(text));
}
#endif

TEST(WhiteSpace, ListedCharactersAreSpaceOthersAreNot) {
    for (char16_t c : u"\t\n\v\f\r \u3000\u00A0\u2002\u2028") {
        if (c == 0) continue;
        EXPECT_TRUE(IsWhiteSpace(c)) << std::hex << int(c);
    }
    for (char16_t c : u"a0,，\u200B\uFEFF_\u00AD中") {
        if (c == 0) continue;
        EXPECT_FALSE(IsWhiteSpace(c)) << std::hex << int(c);
    }
}

TEST(WhiteSpace, TrimsBothEndsOnly) {
    const std::pair<WString, WString> cases[] = {
        {u"", u""},       {u" \t\r\n", u""},        {u"\u3000 中 文\u3000\r", u"中 文"},
        {u"abc", u"abc"}, {u"\u00A0x\u2003", u"x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(TrimWhiteSpace(in), out);
}

TEST(OrdinalOrder, ComparesCodeUnitsAsUnsignedWithPrefixFirst) {
    struct Case {
        WString a, b;
        int expected;
    } cases[] = {
        {u"乙", u"甲", -1},   // U+4E59 before U+7532
        {u"Z9", u"中", -1},   // Latin and digits before Chinese
        {u"ab", u"abc", -1},  // a proper prefix first
        {u"", u"a", -1},
        {u"B", u"a", -1},                // no case folding
        {u"\U0001F600", u"\uFF01", -1},  // surrogate code units are below U+FF01
        {u"\uFFFF", u"\u8000", 1},       // unsigned, never sign-extended
        {u"same", u"same", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OrdinalCompare(c.a, c.b), c.expected) << WideToUtf8(c.a);
        EXPECT_EQ(OrdinalCompare(c.b, c.a), -c.expected) << WideToUtf8(c.a);
        EXPECT_EQ(OrdinalLess{}(c.a, c.b), c.expected < 0);
        EXPECT_EQ(std::less<WString>{}(c.a, c.b), c.expected < 0);
    }
}

TEST(FormatW, FormatsUtf8IntoUtf16) {
    EXPECT_EQ(FormatW("相似度为：%0.2f%%", 0.5 * 100.0), u"相似度为：50.00%");
    EXPECT_EQ(FormatW("%d/%d", 3, 10), u"3/10");
    EXPECT_EQ(FormatW("%s", std::string(5000, 'x').c_str()).size(), 5000u);
}

}  // namespace
}  // namespace orvanta
