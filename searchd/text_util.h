// Small text helpers of the search service: UTF-8 <-> code points, HTML escaping and the
// percent encodings used in its pages and addresses.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"

namespace orvanta::searchd {

// UTF-8 to code points with the tree's decoder (common/text): invalid sequences become
// U+FFFD, NUL bytes are kept.
std::u32string DecodeUtf8(std::string_view utf8);
std::string EncodeUtf8(std::u32string_view text);
using orvanta::AppendUtf8;
bool IsValidUtf8(std::string_view bytes);

// White space for trimming and collapsing: the tree's one rule (IsWhiteSpace of common/text).
bool IsSpaceChar(char32_t c);
// Zero-width characters that are not white space but carry nothing to match (zero-width
// space, joiners, word joiner, byte order mark): dropped before matching.
bool IsInvisibleFormatChar(char32_t c);
// Trims both ends, drops the invisible format characters, turns every run of white space and
// control characters into one blank.
std::u32string CollapseSpaces(std::u32string_view text);

// Escapes & < > " ' so the text is safe both as element content and inside a quoted
// attribute value.
void AppendHtmlEscaped(std::string& out, std::u32string_view text);
void AppendHtmlEscaped(std::string& out, std::string_view utf8);
std::string HtmlEscape(std::string_view utf8);
// Element content only (& < >): used inside the highlight, where the client takes the text
// verbatim, so quotes stay as they are in the passage.
void AppendHtmlTextEscaped(std::string& out, std::u32string_view text);

// Every byte except A-Z a-z 0-9 as %XX (upper-case hex): the result is safe verbatim in a
// query value and in an HTML attribute.
std::string PercentEncodeStrict(std::string_view bytes);
// True for an http:// or https:// address (scheme compared case-insensitively).
bool IsWebAddress(std::string_view address);
// The address as a result page's link carries it: bytes that cannot stand in an address
// (controls, blank, " < > \ ^ ` { | }) as %XX; for a corpus path (not a web address) also
// # ? and %. Other characters, non-ASCII ones included, stay as they are.
std::string AddressForHref(std::string_view address);
// A document's declared address when it is a usable web address (http or https, no blanks or
// markup characters, at most 2048 bytes), trimmed; empty otherwise.
std::string DeclaredWebAddress(std::string_view declared);
// %XX decoding; '+' becomes a blank when plusIsSpace. Malformed escapes are kept verbatim.
std::string PercentDecode(std::string_view text, bool plusIsSpace);

// "a=1&b=2" split and decoded; a key without '=' has an empty value. Later duplicates are
// kept in order; QueryValue returns the first.
using QueryParams = std::vector<std::pair<std::string, std::string>>;
QueryParams ParseQueryString(std::string_view query);
const std::string* QueryValue(const QueryParams& params, std::string_view key);

// Digits only, no sign, clamped to [lo, hi]; anything else gives fallback.
int ParseBoundedInt(const std::string* text, int fallback, int lo, int hi);

}  // namespace orvanta::searchd
