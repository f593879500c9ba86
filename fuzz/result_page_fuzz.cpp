// Any page file must get a verdict without crashing; the block decoder must agree with a
// decode of the whole, wherever the blocks split.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "orvanta/engine/result_page.h"
#include "orvanta/engine/scoring.h"

using namespace orvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/orvanta-fuzz-page-" + std::to_string(getpid());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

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
