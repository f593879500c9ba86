// GBK (code page 936) conversions through iconv.
#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/text.h"

namespace orvanta {

namespace {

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

}  // namespace

namespace {

// The conversion of a whole text through iconv, a character GBK lacks made '?'.
GbkResult ConvertThroughIconv(iconv_t cd, WStringView wide) {
    GbkResult result;
    const std::string utf8 = WideToUtf8(wide);
    std::string out;
    out.reserve(utf8.size());
    char buffer[4096];
    char* inPtr = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (r != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        if (errno != EILSEQ && errno != EINVAL) return result;
        // A character GBK lacks: '?' in its place. The input is well-formed UTF-8 (made
        // just above), so the lead byte tells how many bytes to skip.
        unsigned char lead = static_cast<unsigned char>(*inPtr);
        std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        len = std::min(len, inLeft);
        out.push_back('?');
        inPtr += len;
        inLeft -= len;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    result.bytes = std::move(out);
    result.ok = true;
    return result;
}

// The GBK bytes of every BMP character, learnt from iconv the first time the character is
// met: a check converts each piece and passage it scores, and a converter opened per text
// cost more than the scoring. An entry is 0 until learnt, then kKnown | bytes, one byte when
// bytes < 0x100 (GBK's two-byte codes all start at 0x81). iconv stays the one authority on
// what GBK holds, character by character, which is how it converts a whole text too.
constexpr std::uint32_t kKnown = 0x10000;
constexpr std::uint32_t kNotByTable = 0x20000;  // iconv gave no one- or two-byte form
std::atomic<std::uint32_t> g_bmp[0x10000];

// The process's one converter for learning, and for what the table does not hold.
std::mutex g_converterMutex;
Converter* SharedConverter() {
    static Converter* converter = new Converter("GBK", "UTF-8");
    return converter;
}

std::uint32_t Learn(char16_t c) {
    std::lock_guard<std::mutex> lock(g_converterMutex);
    Converter* cd = SharedConverter();
    if (!cd->ok()) return 0;
    const GbkResult one = ConvertThroughIconv(cd->get(), WStringView(&c, 1));
    std::uint32_t entry = kNotByTable;
    if (one.ok && one.bytes.size() == 1) {
        entry = kKnown | static_cast<unsigned char>(one.bytes[0]);
    } else if (one.ok && one.bytes.size() == 2 &&
               static_cast<unsigned char>(one.bytes[0]) >= 0x81) {
        entry = kKnown |
                (static_cast<std::uint32_t>(static_cast<unsigned char>(one.bytes[0])) << 8) |
                static_cast<unsigned char>(one.bytes[1]);
    }
    g_bmp[c].store(entry, std::memory_order_relaxed);
    return entry;
}

}  // namespace

GbkResult WideToGbk(WStringView wide) {
    GbkResult result;
    std::string& out = result.bytes;
    out.reserve(wide.size() * 2);
    const std::size_t n = wide.size();
    for (std::size_t i = 0; i < n; ++i) {
        char16_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
                // A character past the BMP: rare, asked of iconv as it stands.
                std::lock_guard<std::mutex> lock(g_converterMutex);
                Converter* cd = SharedConverter();
                const GbkResult pair =
                    cd->ok() ? ConvertThroughIconv(cd->get(), wide.substr(i, 2)) : GbkResult{};
                if (!pair.ok) return GbkResult{};
                out += pair.bytes;
                ++i;
                continue;
            }
            // An unpaired surrogate is converted as U+FFFD, as its UTF-8 form has it.
            c = 0xFFFD;
        }
        std::uint32_t entry = g_bmp[c].load(std::memory_order_relaxed);
        if (entry == 0) entry = Learn(c);
        if (entry == 0) return GbkResult{};
        if (entry & kNotByTable) {
            std::lock_guard<std::mutex> lock(g_converterMutex);
            const GbkResult whole = ConvertThroughIconv(SharedConverter()->get(), wide);
            return whole;
        }
        if ((entry & 0xFFFF) < 0x100) {
            out.push_back(static_cast<char>(entry & 0xFF));
        } else {
            out.push_back(static_cast<char>((entry >> 8) & 0xFF));
            out.push_back(static_cast<char>(entry & 0xFF));
        }
    }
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
                utf8 += "\xEF\xBF\xBD";  // U+FFFD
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

}  // namespace orvanta
