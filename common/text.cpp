// UTF-8/UTF-16/GBK conversions, white space and ordinal order for user texts.
#include "common/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace orvanta {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(WString& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

void AppendUtf8(std::string& out, char32_t cp) {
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

// RAII holder so an iconv descriptor is closed on every path.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Converts one chunk; returns false when iconv refuses the input as a whole.
bool ConvertChunk(iconv_t cd, const char* in, size_t inLen, std::string& out) {
    char buffer[256];
    char* inPtr = const_cast<char*>(in);
    size_t inLeft = inLen;
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            return false;
        }
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    return true;
}

}  // namespace

WString Utf8ToWide(std::string_view utf8) {
    WString out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b == 0) break;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2, cp = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, cp = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, cp = b & 0x07, min = 0x10000;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // A truncated or broken sequence yields one U+FFFD for its maximal valid prefix.
        int k = 1;
        for (; k < len && i + k < n; ++k) {
            unsigned char c = p[i + k];
            if ((c & 0xC0) != 0x80) break;
            char32_t next = (cp << 6) | (c & 0x3F);
            if (k == 1) {
                if ((len == 3 && next < (0x800 >> 6)) || (len == 4 && next < (0x10000 >> 12))) break;
                if (len == 3 && b == 0xED && c >= 0xA0) break;  // surrogates
                if (len == 4 && b == 0xF4 && c >= 0x90) break;  // beyond U+10FFFF
            }
            cp = next;
        }
        if (k < len) {
            out.push_back(kReplacement);
            i += k;
            continue;
        }
        if (cp < min) {
            out.push_back(kReplacement);
        } else {
            AppendUtf16(out, cp);
        }
        i += len;
    }
    return out;
}

std::string WideToUtf8(WStringView wide) {
    std::string out;
    out.reserve(wide.size() * 3 / 2);
    const size_t n = wide.size();
    for (size_t i = 0; i < n; ++i) {
        char32_t c = wide[i];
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
        AppendUtf8(out, c);
    }
    return out;
}

GbkResult WideToGbk(WStringView wide) {
    GbkResult result;
    Converter cd("GBK", "UTF-8");
    if (!cd.ok()) return result;
    // Convert one character at a time so a character GBK lacks becomes '?' on its own,
    // without depending on the iconv flavour's //TRANSLIT behaviour.
    std::string utf8 = WideToUtf8(wide);
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        std::string piece;
        if (!ConvertChunk(cd.get(), utf8.data() + i, len, piece)) {
            if (errno != EILSEQ && errno != EINVAL) return result;
            iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
            piece = "?";
        }
        out += piece;
        i += len;
    }
    result.bytes = std::move(out);
    result.ok = true;
    return result;
}

WideResult GbkToWide(std::string_view gbk) {
    WideResult result;
    Converter cd("UTF-8", "GBK");
    if (!cd.ok()) return result;
    std::string utf8;
    utf8.reserve(gbk.size() * 3 / 2);
    char buffer[1024];
    char* inPtr = const_cast<char*>(gbk.data());
    size_t inLeft = gbk.size();
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t r = iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
        utf8.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            if (errno == EILSEQ || errno == EINVAL) {
                // One bad byte becomes U+FFFD; the rest is decoded after it.
                AppendUtf8(utf8, kReplacement);
                ++inPtr;
                --inLeft;
                iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
                continue;
            }
            return result;
        }
    }
    result.text = Utf8ToWide(utf8);
    result.ok = true;
    return result;
}

bool IsWhiteSpace(char16_t c) {
    switch (c) {
        case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0020:
        case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
        case 0x205F: case 0x3000:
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
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (needed > 0) {
        std::vector<char> buffer(static_cast<size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        out.assign(buffer.data(), static_cast<size_t>(needed));
    }
    va_end(args);
    return Utf8ToWide(out);
}

}  // namespace orvanta
