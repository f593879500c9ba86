// Any page file must get a verdict without crashing; the block decoder must agree with a
// decode of the whole, wherever the blocks split.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/scratch_file.h"
#include "orvanta/core/engine/result_page.h"
#include "orvanta/core/engine/scoring.h"

using namespace orvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFile scratch("/tmp/orvanta-fuzz-page-XXXXXX");
    if (!scratch.Write(data, size)) return 0;
    const std::string& path = scratch.path();

    MatchList matches;
    const PageKind kind = ParseResultPage(path, matches, u"verify.example");
    if (kind == PageKind::PageUnreadable || matches.size() > 1) std::abort();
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
    if (streamed != Utf8ToWideAll(bytes)) std::abort();
    return 0;
}
