// Any page file must get a verdict without crashing; the block decoder must agree with a
// decode of the whole, wherever the blocks split. Every passage collected has its result
// block, whose title is plain text within its length and whose address is within its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/scratch_file.h"
#include "orvanta/core/engine/result_page.h"
#include "orvanta/core/engine/scoring.h"

using namespace orvanta;

namespace {

// Markup removed, blanks single and trimmed, no control characters, no half surrogate pair
// at the end.
void CheckPlainText(const WString& text, std::size_t limit) {
    if (text.size() > limit) std::abort();
    if (text.empty()) return;
    if (IsWhiteSpace(text.front()) || IsWhiteSpace(text.back())) std::abort();
    if (text.back() >= 0xD800 && text.back() <= 0xDBFF) std::abort();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] < 0x20) std::abort();
        if (i > 0 && IsWhiteSpace(text[i]) && IsWhiteSpace(text[i - 1])) std::abort();
    }
}

void CheckSource(const MatchSource& source) {
    CheckPlainText(source.title, kMaxTitleLength);
    if (source.url.size() > kMaxAddressLength) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFile scratch("/tmp/orvanta-fuzz-page-XXXXXX");
    if (!scratch.Write(data, size)) return 0;
    const std::string& path = scratch.path();

    MatchList matches;
    MatchSourceList sources;
    const PageKind kind = ParseResultPage(path, matches, &sources, u"verify.example");
    if (kind == PageKind::PageUnreadable || matches.size() > 1) std::abort();
    if (sources.size() != matches.size()) std::abort();
    for (const MatchSource& source : sources) CheckSource(source);
    if (!matches.empty()) {
        if (matches[0].empty()) std::abort();
        ScorePiece(u"相似度检测的一个片段", matches);
    }

    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    Utf8StreamDecoder decoder;
    WString streamed;
    decoder.Feed(bytes.substr(0, split), streamed);
    decoder.Feed(bytes.substr(split), streamed);
    decoder.Finish(streamed);
    const WString page = Utf8ToWideAll(bytes);
    if (streamed != page) std::abort();

    // The decoded text gives the same verdict, passage and source as the file, with or without
    // sources asked for (a page without zero bytes reads the same both ways).
    if (bytes.find('\0') == std::string_view::npos) {
        MatchList again, plain;
        MatchSourceList againSources;
        if (ClassifyPageText(page, again, u"verify.example", &againSources) != kind ||
            again != matches || againSources != sources)
            std::abort();
        if (ClassifyPageText(page, plain, u"verify.example") != kind || plain != matches)
            std::abort();
    }

    // Any position of the page names a block or nothing; any cut of it reads as plain text.
    const std::size_t at = size == 0 ? 0 : (data[size - 1] * 131u) % (page.size() + 2);
    CheckSource(ResultBlockSource(page, at));
    const std::size_t limit = size < 2 ? 0 : data[1] % 64;
    CheckPlainText(PlainTextOfMarkup(page, limit), limit);
    CheckPlainText(PlainTextOfMarkup(page, kMaxTitleLength), kMaxTitleLength);
    return 0;
}
