// Any corpus file must be read without crashing: no empty paragraph, every passage within
// the window size, titles short, trimmed and valid UTF-8 without control characters, a
// declared address either none or one the result pages can link safely.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "searchd/corpus_reader.h"
#include "searchd/text_util.h"

using namespace orvanta::searchd;

namespace {

// The code points of valid UTF-8 (shortest forms, no surrogates), or false.
bool DecodeStrict(std::string_view s, std::u32string* out) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80         ? 1
                        : (b >> 5) == 6  ? 2
                        : (b >> 4) == 14 ? 3
                        : (b >> 3) == 30 ? 4
                                         : 0;
        if (n == 0 || i + n > s.size()) return false;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t >> 6) != 2) return false;
            c = (c << 6) | (t & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out->push_back(c);
        i += n;
    }
    return true;
}

void CheckTitle(std::string_view title) {
    std::u32string cps;
    if (!DecodeStrict(title, &cps)) std::abort();
    if (cps.size() > 200) std::abort();
    if (!cps.empty() && (cps.front() == U' ' || cps.back() == U' ')) std::abort();
    for (char32_t c : cps)
        if (c < 0x20 || c == 0x7F) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (int kind = 0; kind < 4; ++kind) {
        const CorpusDocument doc = kind == 0   ? ParseTextDocument(bytes)
                                   : kind == 1 ? ParseMarkdownDocument(bytes)
                                   : kind == 2 ? ParseHtmlDocument(bytes)
                                               : ParseDocxDocument(bytes);
        if (!doc.ok) {
            if (doc.error.empty()) std::abort();
            continue;
        }
        CheckTitle(doc.title);
        // The address is kept as written; what the index keeps of it is one safe link.
        for (const char c : DeclaredWebAddress(doc.address)) {
            const auto b = static_cast<unsigned char>(c);
            if (b <= 0x20 || b == 0x7F || c == '"' || c == '<' || c == '>') std::abort();
        }
        for (const auto& paragraph : doc.paragraphs) {
            if (paragraph.empty()) std::abort();
            for (const auto& passage : SplitIntoPassages(paragraph)) {
                if (passage.empty() || passage.size() > kPassageChars) std::abort();
            }
        }
    }
    return 0;
}
