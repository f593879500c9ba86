// Any corpus file must be read without crashing: no empty paragraph, every passage within
// the window size, titles short.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "searchd/corpus_reader.h"

using namespace orvanta::searchd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (int kind = 0; kind < 3; ++kind) {
        const CorpusDocument doc = kind == 0   ? ParseTextDocument(bytes)
                                   : kind == 1 ? ParseMarkdownDocument(bytes)
                                               : ParseHtmlDocument(bytes);
        if (!doc.ok) {
            if (doc.error.empty()) std::abort();
            continue;
        }
        if (doc.title.size() > 80 * 4) std::abort();
        for (const auto& paragraph : doc.paragraphs) {
            if (paragraph.empty()) std::abort();
            for (const auto& passage : SplitIntoPassages(paragraph)) {
                if (passage.empty() || passage.size() > kPassageChars) std::abort();
            }
        }
    }
    return 0;
}
