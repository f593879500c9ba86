#include "orvanta/core/engine/query.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/settings.h"

namespace orvanta {
namespace {

struct EncodeCase {
    const char* name;
    WString text;
    std::string encoded;
};

class PercentEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(PercentEncodeTest, EncodesUtf8BytesWithUppercaseHex) {
    EXPECT_EQ(PercentEncodeUtf8(GetParam().text), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PercentEncodeTest,
    ::testing::Values(
        EncodeCase{"Empty", u"", ""}, EncodeCase{"LettersAndDigitsKept", u"AZaz09", "AZaz09"},
        EncodeCase{"BlankIsPercent20", u"a b", "a%20b"}, EncodeCase{"Zhong", u"中", "%E4%B8%AD"},
        EncodeCase{"UnreservedMarksEncodedToo", u"-_.~+&=%", "%2D%5F%2E%7E%2B%26%3D%25"},
        EncodeCase{"HighByteUppercase", u"\u00FF", "%C3%BF"},
        EncodeCase{"SupplementaryCharacter", u"\U0001F600", "%F0%9F%98%80"},
        EncodeCase{"UnpairedSurrogateAsReplacement", WString(1, char16_t(0xD800)), "%EF%BF%BD"},
        EncodeCase{"EndsAtNul", WString(u"ab\0cd", 5), "ab"}),
    [](const auto& info) { return info.param.name; });

TEST(PercentEncodeUtf8, FiftySixChineseCharactersGive504) {
    const WString piece(56, u'文');
    const std::string encoded = PercentEncodeUtf8(piece);
    EXPECT_EQ(encoded.size(), 504u);
    for (char c : encoded) EXPECT_FALSE(c >= 'a' && c <= 'f');
}

TEST(BuildQueryUrl, LaysOutPathAndKeysInOrder) {
    EXPECT_EQ(BuildQueryUrl(u"中 a", "http://search.example"),
              "http://search.example/s?wd=%E4%B8%AD%20a&rn=50&pn=0");
    EXPECT_EQ(BuildQueryUrl(u"", "http://127.0.0.1:8080/"),
              "http://127.0.0.1:8080/s?wd=&rn=50&pn=0");
}

TEST(BuildQueryUrl, TakesTheSearchHostFromTheEnvironment) {
    const char* old = std::getenv("ORVANTA_SEARCH_HOST");
    const std::string saved = old ? old : "";
    setenv("ORVANTA_SEARCH_HOST", "http://127.0.0.1:9", 1);
    EXPECT_EQ(BuildQueryUrl(u"x", settings::SearchHost()), "http://127.0.0.1:9/s?wd=x&rn=50&pn=0");
    if (old) {
        setenv("ORVANTA_SEARCH_HOST", saved.c_str(), 1);
    } else {
        unsetenv("ORVANTA_SEARCH_HOST");
    }
}

}  // namespace
}  // namespace orvanta
