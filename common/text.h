// Text helpers shared by every program: UTF-16 strings, conversions, white space, text order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta {

// User texts are UTF-16: the paragraph lengths, cut positions and limit-key matches are all
// counted in UTF-16 code units, so a check cuts the same pieces whatever the platform.
using WString = std::u16string;
using WStringView = std::u16string_view;

// UTF-8 bytes up to the first NUL (or the end) decoded to UTF-16; invalid sequences become
// U+FFFD.
WString Utf8ToWide(std::string_view utf8);
// Every byte decoded, NUL bytes included (file contents, where a NUL is just another byte).
WString Utf8ToWideAll(std::string_view utf8);

// Decodes UTF-8 arriving in blocks as one stream: a character whose bytes straddle two blocks
// survives. Invalid sequences become U+FFFD, one per maximal invalid prefix.
class Utf8StreamDecoder {
public:
    void Feed(std::string_view bytes, WString& out);
    // Ends the stream: an incomplete sequence left over becomes U+FFFD.
    void Finish(WString& out);

private:
    char m_pending[4] = {};
    std::size_t m_pendingSize = 0;
};
// Appends one code point as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string WideToUtf8(WStringView wide);

// GBK (code page 936). Characters GBK lacks become '?'. `ok` is false only when the
// converter itself is unavailable or fails; the text is then left empty.
struct GbkResult {
    std::string bytes;
    bool ok = false;
};
GbkResult WideToGbk(WStringView wide);
// GBK bytes to UTF-16; invalid bytes become U+FFFD.
struct WideResult {
    WString text;
    bool ok = false;
};
WideResult GbkToWide(std::string_view gbk);

// TAB, LF, VT, FF, CR, SPACE, U+3000 and the other Unicode space characters.
bool IsWhiteSpace(char16_t c);
WString TrimWhiteSpace(WStringView text);

// Ordinal order: UTF-16 code units compared as unsigned values, a proper prefix first.
// std::u16string's own operator< is exactly this (char16_t is unsigned), so maps keyed by
// WString with std::less already sort ordinally.
int OrdinalCompare(WStringView a, WStringView b);
struct OrdinalLess {
    bool operator()(WStringView a, WStringView b) const { return OrdinalCompare(a, b) < 0; }
};

// ASCII letters lower-cased, every other byte kept: for protocol and file-name tokens, which
// must not change with the user's locale.
std::string AsciiLower(std::string_view text);

// printf-style formatting of user texts; the format is UTF-8, the result UTF-16.
WString FormatW(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Every byte but A-Z a-z 0-9 as "%XX" with uppercase hexadecimal digits (a blank is %20):
// the strict form the search service and its client both write.
std::string PercentEncode(std::string_view bytes);

}  // namespace orvanta
