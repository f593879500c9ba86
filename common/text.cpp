// UTF-8/UTF-16/GBK conversions, white space and ordinal order for user texts.
#include "common/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace orvanta {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes p[0..n) into out and returns the number of bytes used. Unless `final`, an incomplete
// but so far valid sequence at the end is left unused for the next block. No byte gives more
// than one code unit (a four-byte character gives two), so the room is made once and written
// through a pointer: a result page a query brings is decoded whole.
std::size_t DecodeUtf8(const unsigned char* p, std::size_t n, WString& out, bool final) {
    const std::size_t start = out.size();
    out.resize(start + n);
    char16_t* const first = out.data();
    char16_t* w = first + start;
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            // Markup is mostly ASCII: a run of it is copied without the checks below.
            do {
                *w++ = b;
            } while (++i < n && (b = p[i]) < 0x80);
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, cp = b & 0x07;
        } else {
            *w++ = static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        // The continuation bytes must also rule out overlong forms, surrogates and values
        // beyond U+10FFFF; the second byte carries all three limits.
        std::size_t k = 1;
        bool broken = false;
        for (; k < len && i + k < n; ++k) {
            unsigned char c = p[i + k];
            bool valid = (c & 0xC0) == 0x80;
            if (valid && k == 1) {
                if (b == 0xE0) valid = c >= 0xA0;
                if (b == 0xED) valid = c < 0xA0;
                if (b == 0xF0) valid = c >= 0x90;
                if (b == 0xF4) valid = c < 0x90;
            }
            if (!valid) {
                broken = true;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!broken && k < len && !final) break;  // wait for the rest of the character
        if (broken || k < len) {
            *w++ = static_cast<char16_t>(kReplacement);
            i += k;
            continue;
        }
        if (cp < 0x10000) {
            *w++ = static_cast<char16_t>(cp);
        } else {
            cp -= 0x10000;
            *w++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *w++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
        i += len;
    }
    out.resize(static_cast<std::size_t>(w - first));
    return i;
}

const unsigned char* Bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

WString Utf8ToWide(std::string_view utf8) {
    std::size_t nul = utf8.find('\0');
    if (nul != std::string_view::npos) utf8 = utf8.substr(0, nul);
    return Utf8ToWideAll(utf8);
}

WString Utf8ToWideAll(std::string_view utf8) {
    WString out;
    out.reserve(utf8.size());
    DecodeUtf8(Bytes(utf8), utf8.size(), out, true);
    return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void Utf8StreamDecoder::Feed(std::string_view bytes, WString& out) {
    if (m_pendingSize > 0) {
        // Complete the character left from the previous block first.
        const std::size_t old = m_pendingSize;
        const std::size_t take = std::min(sizeof m_pending - old, bytes.size());
        unsigned char joined[sizeof m_pending];
        std::copy(m_pending, m_pending + old, joined);
        std::copy(bytes.data(), bytes.data() + take, joined + old);
        const std::size_t used = DecodeUtf8(joined, old + take, out, false);
        if (used == 0) {
            // Still incomplete: the whole (short) block joins the pending bytes.
            std::copy(bytes.data(), bytes.data() + take, m_pending + old);
            m_pendingSize = old + take;
            return;
        }
        m_pendingSize = 0;
        bytes.remove_prefix(used - old);
    }
    const std::size_t used = DecodeUtf8(Bytes(bytes), bytes.size(), out, false);
    m_pendingSize = bytes.size() - used;
    std::copy(bytes.data() + used, bytes.data() + bytes.size(), m_pending);
}

void Utf8StreamDecoder::Finish(WString& out) {
    DecodeUtf8(reinterpret_cast<const unsigned char*>(m_pending), m_pendingSize, out, true);
    m_pendingSize = 0;
}

std::string WideToUtf8(WStringView wide) {
    // At most three bytes a code unit (a pair's four bytes come of two units): the room is
    // made once and written through a pointer.
    std::string out(wide.size() * 3, '\0');
    char* const first = out.data();
    char* o = first;
    const size_t n = wide.size();
    for (size_t i = 0; i < n; ++i) {
        char32_t c = wide[i];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
                ++i;
            } else {
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(static_cast<std::size_t>(o - first));
    return out;
}

bool IsWhiteSpace(char16_t c) {
    switch (c) {
        case 0x0009:
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0020:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

WString TrimWhiteSpace(WStringView text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsWhiteSpace(text[begin])) ++begin;
    while (end > begin && IsWhiteSpace(text[end - 1])) --end;
    return WString(text.substr(begin, end - begin));
}

int OrdinalCompare(WStringView a, WStringView b) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

WString FormatW(const char* format, ...) {
    // Formatted once into a buffer on the stack, which holds every text of the programs; a
    // longer one is formatted again into room of its size.
    char small[512];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    WString out;
    if (needed > 0 && static_cast<std::size_t>(needed) < sizeof small) {
        out = Utf8ToWide(std::string_view(small, static_cast<std::size_t>(needed)));
    } else if (needed > 0) {
        std::vector<char> buffer(static_cast<size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        out = Utf8ToWide(std::string_view(buffer.data(), static_cast<size_t>(needed)));
    }
    va_end(args);
    return out;
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string PercentEncode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(bytes.size() * 3, '\0');
    char* o = out.data();
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
            *o++ = ch;
        } else {
            *o++ = '%';
            *o++ = kHex[b >> 4];
            *o++ = kHex[b & 0x0F];
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

}  // namespace orvanta
