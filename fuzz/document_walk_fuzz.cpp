// libFuzzer target: the paragraph walk and the paragraph colouring over arbitrary main-part
// XML; both must agree on the number of paragraphs. The input after its first zero byte is a
// styles part: it may only change outline levels, never the paragraphs or their text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "word/docx.h"
#include "word/editor.h"
#include "word/package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string xml(input.substr(0, nul));
    const std::string_view styles =
        nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    orvanta::word::MainStory story = orvanta::word::ReadDocumentXml(xml);
    const orvanta::word::MainStory styled = orvanta::word::ReadDocumentXml(xml, {}, styles);
    if (styled.status != story.status || styled.paragraphs.size() != story.paragraphs.size())
        std::abort();
    for (std::size_t i = 0; i < story.paragraphs.size(); ++i) {
        const auto& a = story.paragraphs[i];
        const auto& b = styled.paragraphs[i];
        if (a.text != b.text || a.inTable != b.inTable || a.endOfRow != b.endOfRow) std::abort();
        if (b.outlineLevel < 0 || b.outlineLevel > orvanta::word::kBodyTextLevel) std::abort();
    }
    if (!story.ok()) return 0;
    orvanta::word::Package package;
    package.SetPart("word/document.xml", xml);
    std::set<std::int32_t> all;
    for (std::size_t i = 1; i <= story.paragraphs.size(); ++i)
        all.insert(static_cast<std::int32_t>(i));
    // Bytes that are not UTF-8 (which Word refuses to open) may decode differently once the
    // rewrite has dropped the markup between them; only their paragraphs must still agree.
    const bool utf8 = orvanta::WideToUtf8(orvanta::Utf8ToWideAll(input)) == input;
    if (orvanta::word::ColourParagraphs(package, all, "FF0000")) {
        orvanta::word::MainStory again =
            orvanta::word::ReadDocumentXml(*package.Part("word/document.xml"), {}, styles);
        if (!again.ok() || again.paragraphs.size() != story.paragraphs.size()) std::abort();
        for (std::size_t i = 0; i < story.paragraphs.size(); ++i) {
            if (utf8 && again.paragraphs[i].text != story.paragraphs[i].text) std::abort();
            if (again.paragraphs[i].outlineLevel != styled.paragraphs[i].outlineLevel) std::abort();
        }
    }
    return 0;
}
