// The search query of one piece: UTF-8 percent-encoding and the query URL.
#pragma once

#include <string>

#include "common/text.h"

namespace orvanta {

// UTF-8 bytes of `text` (up to a NUL), A-Z a-z 0-9 kept, every other byte as "%XX" with
// uppercase hexadecimal digits; a blank becomes %20.
std::string PercentEncodeUtf8(WStringView text);

// searchHost + "/s?wd=" + encoded piece + "&rn=50&pn=0". The host carries its scheme.
std::string BuildQueryUrl(WStringView piece, const std::string& searchHost);

}  // namespace orvanta
