#include "orvanta/core/engine/query.h"

namespace orvanta {

std::string PercentEncodeUtf8(WStringView text) {
    // Unpaired surrogates become U+FFFD, so the conversion never fails and the input is never
    // passed through unencoded.
    const std::string utf8 = WideToUtf8(text);
    // The encoded text ends at the first NUL, like a C string.
    return PercentEncode(std::string_view(utf8).substr(0, utf8.find('\0')));
}

std::string BuildQueryUrl(WStringView piece, const std::string& searchHost) {
    std::string url = searchHost;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/s?wd=";
    url += PercentEncodeUtf8(piece);
    url += "&rn=50&pn=0";
    return url;
}

}  // namespace orvanta
