#include "searchd/text_util.h"

#include <cstdint>

namespace orvanta::searchd {

std::u32string DecodeUtf8(std::string_view s) {
    // The tree's one UTF-8 decoder (to UTF-16), then surrogate pairs joined.
    const WString wide = Utf8ToWideAll(s);
    std::u32string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char16_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                          (static_cast<char32_t>(wide[i + 1]) - 0xDC00));
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string EncodeUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (char32_t c : text) AppendUtf8(out, c);
    return out;
}

bool IsValidUtf8(std::string_view s) {
    const std::u32string decoded = DecodeUtf8(s);
    // U+FFFD may be genuine; compare the round trip instead of looking for it.
    return EncodeUtf8(decoded) == s;
}

bool IsSpaceChar(char32_t c) {
    return c <= 0xFFFF && IsWhiteSpace(static_cast<char16_t>(c));
}

bool IsInvisibleFormatChar(char32_t c) {
    return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF;
}

std::u32string CollapseSpaces(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (char32_t c : text) {
        if (IsInvisibleFormatChar(c)) continue;
        const bool space = IsSpaceChar(c) || c < 0x20 || c == 0x7F;
        if (space) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out.push_back(U' ');
        pendingSpace = false;
        out.push_back(c);
    }
    return out;
}

namespace {
template <bool kQuotes>
void AppendEscapedChar(std::string& out, char32_t c) {
    switch (c) {
        case U'&':
            out += "&amp;";
            return;
        case U'<':
            out += "&lt;";
            return;
        case U'>':
            out += "&gt;";
            return;
        case U'"':
            if (kQuotes) {
                out += "&quot;";
                return;
            }
            break;
        case U'\'':
            if (kQuotes) {
                out += "&#39;";
                return;
            }
            break;
        default:
            break;
    }
    if (c == 0) c = 0xFFFD;  // a NUL never reaches a page: the client decodes up to it
    AppendUtf8(out, c);
}
}  // namespace

void AppendHtmlEscaped(std::string& out, std::u32string_view text) {
    for (char32_t c : text) AppendEscapedChar<true>(out, c);
}

void AppendHtmlEscaped(std::string& out, std::string_view utf8) {
    AppendHtmlEscaped(out, DecodeUtf8(utf8));
}

std::string HtmlEscape(std::string_view utf8) {
    std::string out;
    AppendHtmlEscaped(out, utf8);
    return out;
}

void AppendHtmlTextEscaped(std::string& out, std::u32string_view text) {
    for (char32_t c : text) AppendEscapedChar<false>(out, c);
}

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
void AppendPercent(std::string& out, unsigned char c) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
}
}  // namespace

std::string PercentEncodeStrict(std::string_view bytes) {
    return orvanta::PercentEncode(bytes);  // the client's rule, from the one place
}

bool IsWebAddress(std::string_view address) {
    const std::string lower = AsciiLower(address.substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

std::string AddressForHref(std::string_view address) {
    // Characters that cannot stand in an address are encoded; a corpus path also has the
    // ones that would start a query or a fragment, or an escape, encoded. UTF-8 stays.
    const bool web = IsWebAddress(address);
    std::string out;
    out.reserve(address.size());
    for (char ch : address) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unsafe = c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' ||
                            c == '\\' || c == '^' || c == '`' || c == '{' || c == '|' || c == '}' ||
                            (!web && (c == '#' || c == '?' || c == '%'));
        if (unsafe)
            AppendPercent(out, c);
        else
            out.push_back(ch);
    }
    return out;
}

std::string DeclaredWebAddress(std::string_view declared) {
    size_t b = 0;
    size_t e = declared.size();
    while (b < e && (declared[b] == ' ' || declared[b] == '\t')) ++b;
    while (e > b && (declared[e - 1] == ' ' || declared[e - 1] == '\t' || declared[e - 1] == '\r'))
        --e;
    const std::string_view address = declared.substr(b, e - b);
    if (address.size() > 2048 || !IsWebAddress(address) || address.size() <= 8 ||
        !IsValidUtf8(address)) {
        return {};
    }
    for (char ch : address) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>') return {};
    }
    return std::string(address);
}

std::string PercentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        if (c == '+' && plusIsSpace)
            out.push_back(' ');
        else
            out.push_back(c);
    }
    return out;
}

QueryParams ParseQueryString(std::string_view query) {
    QueryParams params;
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t end = query.find('&', pos);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view item = query.substr(pos, end - pos);
        if (!item.empty()) {
            const size_t eq = item.find('=');
            if (eq == std::string_view::npos) {
                params.emplace_back(PercentDecode(item, true), std::string());
            } else {
                params.emplace_back(PercentDecode(item.substr(0, eq), true),
                                    PercentDecode(item.substr(eq + 1), true));
            }
        }
        pos = end + 1;
    }
    return params;
}

const std::string* QueryValue(const QueryParams& params, std::string_view key) {
    for (const auto& [k, v] : params) {
        if (k == key) return &v;
    }
    return nullptr;
}

int ParseBoundedInt(const std::string* text, int fallback, int lo, int hi) {
    if (!text || text->empty() || text->size() > 9) {
        // Long digit strings are clamped rather than rejected, like the web search does.
        if (text && !text->empty() && text->size() > 9 &&
            text->find_first_not_of("0123456789") == std::string::npos) {
            return hi;
        }
        return fallback;
    }
    int value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return fallback;
        value = value * 10 + (c - '0');
    }
    if (value < lo) return lo;
    if (value > hi) return hi;
    return value;
}

}  // namespace orvanta::searchd
