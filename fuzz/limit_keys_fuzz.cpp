// Any key file must load into a sorted, duplicate-free list of non-empty keys without commas,
// and the key matcher must agree with a plain substring search.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/scratch_file.h"
#include "orvanta/core/document/check_units.h"

using namespace orvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFile scratch("/tmp/orvanta-fuzz-keys-XXXXXX");
    if (!scratch.Write(data, size)) return 0;
    const std::string& path = scratch.path();

    LimitKeyList keys;
    if (!LoadLimitKeys(keys, path)) std::abort();
    const std::vector<WString>& list = keys.Keys();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].empty() || list[i].find(u',') != WString::npos) std::abort();
        if (i > 0 && !(list[i - 1] < list[i])) std::abort();
    }

    // The file's own text, read without its commas, as the text to search.
    WString text = Utf8ToWideAll(std::string_view(reinterpret_cast<const char*>(data), size));
    text.erase(std::remove(text.begin(), text.end(), u','), text.end());
    for (std::size_t start = 0; start < text.size() && start < 64; start += 7) {
        const WStringView window = WStringView(text).substr(start, 40);
        bool expected = false;
        for (const WString& key : list) expected |= window.find(key) != WStringView::npos;
        if (ContainsLimitKey(keys, window) != expected) std::abort();
    }
    return 0;
}
