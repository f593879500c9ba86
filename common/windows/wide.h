// UTF-8 (the program's strings) to UTF-16 (the Windows API's) and back, for paths and texts
// handed to the system. Invalid sequences become U+FFFD rather than failing.
#pragma once

#include <string>
#include <string_view>

namespace orvanta {

std::wstring Utf8ToWidePath(std::string_view utf8);
std::string WideToUtf8Path(std::wstring_view wide);

}  // namespace orvanta
