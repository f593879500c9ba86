#include "orvanta/core/engine/query.h"

namespace orvanta {

WString PercentEncodeUtf8(WStringView text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Unpaired surrogates become U+FFFD, so the conversion never fails and the input is never
    // passed through unencoded.
    const std::string utf8 = WideToUtf8(text);
    WString out;
    out.reserve(utf8.size() * 3);
    for (char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == 0) break;  // the encoded text ends at the first NUL, like a C string
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
            out.push_back(b);
        } else {
            out.push_back(u'%');
            out.push_back(static_cast<char16_t>(kHex[b >> 4]));
            out.push_back(static_cast<char16_t>(kHex[b & 0x0F]));
        }
    }
    return out;
}

WString BuildQueryUrl(WStringView piece, const std::string& searchHost) {
    std::string host = searchHost;
    while (!host.empty() && host.back() == '/') host.pop_back();
    WString url = Utf8ToWide(host);
    url += u"/s?wd=";
    url += PercentEncodeUtf8(piece);
    url += u"&rn=50&pn=0";
    return url;
}

}  // namespace orvanta
