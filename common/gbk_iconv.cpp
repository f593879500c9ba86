// GBK (code page 936) conversions through iconv.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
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

GbkResult WideToGbk(WStringView wide) {
    GbkResult result;
    Converter cd("GBK", "UTF-8");
    if (!cd.ok()) return result;
    const std::string utf8 = WideToUtf8(wide);
    std::string out;
    out.reserve(utf8.size());
    char buffer[4096];
    char* inPtr = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t r = iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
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
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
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
