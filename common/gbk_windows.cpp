// GBK conversions through Windows' code page 936. Code page 936 also gives the private-use
// characters (U+E000-U+F8FF) GBK's user-defined rows; iconv's GBK, which the Linux build uses,
// has no such rows, so they are left out here too: the same text gives the same bytes, and
// so the same scores, on both systems.
#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/text.h"

namespace orvanta {

namespace {

constexpr UINT kGbkCodePage = 936;
constexpr char16_t kReplacement = 0xFFFD;

bool IsPrivateUse(char16_t c) {
    return c >= 0xE000 && c <= 0xF8FF;
}

// One table per direction, filled once from the code page: 0 marks "no mapping".
struct GbkTables {
    std::array<std::uint16_t, 0x10000> encode{};  // UTF-16 unit -> GBK (1 or 2 bytes)
    std::array<char16_t, 0x10000> decode{};       // lead << 8 | trail (or the byte) -> UTF-16
};

std::unique_ptr<GbkTables> BuildTables() {
    auto tables = std::make_unique<GbkTables>();
    for (unsigned cp = 1; cp < 0x10000; ++cp) {
        if ((cp >= 0xD800 && cp <= 0xDFFF) || IsPrivateUse(static_cast<char16_t>(cp))) continue;
        const wchar_t w = static_cast<wchar_t>(cp);
        char out[4];
        BOOL usedDefault = FALSE;
        const int n = WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, &w, 1, out,
                                          sizeof out, "?", &usedDefault);
        if (n <= 0 || n > 2 || usedDefault) continue;
        const auto b0 = static_cast<unsigned char>(out[0]);
        tables->encode[cp] =
            n == 1 ? b0 : static_cast<std::uint16_t>(b0 << 8 | static_cast<unsigned char>(out[1]));
    }
    for (unsigned code = 1; code < 0x10000; ++code) {
        char in[2];
        int length = 1;
        if (code < 0x100) {
            in[0] = static_cast<char>(code);
        } else {
            in[0] = static_cast<char>(code >> 8);
            in[1] = static_cast<char>(code & 0xFF);
            length = 2;
            if ((code >> 8) < 0x81 || (code >> 8) > 0xFE) continue;
        }
        wchar_t w[2];
        const int n = MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, in, length, w, 2);
        if (n != 1) continue;
        const auto c = static_cast<char16_t>(w[0]);
        if (c == kReplacement || IsPrivateUse(c)) continue;
        // A lead byte alone "decodes" to nothing valid; only complete characters count.
        tables->decode[code] = c;
    }
    return tables;
}

const GbkTables& Tables() {
    static const std::unique_ptr<GbkTables> tables = BuildTables();
    return *tables;
}

bool IsLeadByte(unsigned char b) {
    return b >= 0x81 && b <= 0xFE;
}

}  // namespace

GbkResult WideToGbk(WStringView wide) {
    GbkResult result;
    const GbkTables& tables = Tables();
    std::string out;
    out.reserve(wide.size() * 2);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char16_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            // A character beyond the BMP: GBK has none of them.
            out.push_back('?');
            ++i;
            continue;
        }
        const std::uint16_t code = c == 0 ? 0 : tables.encode[c];
        if (c == 0) {
            out.push_back('\0');
        } else if (code == 0) {
            out.push_back('?');
        } else if (code < 0x100) {
            out.push_back(static_cast<char>(code));
        } else {
            out.push_back(static_cast<char>(code >> 8));
            out.push_back(static_cast<char>(code & 0xFF));
        }
    }
    result.bytes = std::move(out);
    result.ok = true;
    return result;
}

WideResult GbkToWide(std::string_view gbk) {
    WideResult result;
    const GbkTables& tables = Tables();
    WString out;
    out.reserve(gbk.size());
    for (std::size_t i = 0; i < gbk.size(); ++i) {
        const auto b = static_cast<unsigned char>(gbk[i]);
        if (b < 0x80) {
            out.push_back(b);
            continue;
        }
        if (IsLeadByte(b) && i + 1 < gbk.size()) {
            const auto code =
                static_cast<std::uint16_t>(b << 8 | static_cast<unsigned char>(gbk[i + 1]));
            if (const char16_t c = tables.decode[code]; c != 0) {
                out.push_back(c);
                ++i;
                continue;
            }
        }
        // One bad byte becomes U+FFFD; the rest is decoded after it.
        const char16_t single = tables.decode[b];
        out.push_back(single != 0 ? single : kReplacement);
    }
    result.text = std::move(out);
    result.ok = true;
    return result;
}

}  // namespace orvanta
