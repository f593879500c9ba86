// libFuzzer target: the paragraph walk and the paragraph colouring over arbitrary main-part
// XML; both must agree on the number of paragraphs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "word/docx.h"
#include "word/editor.h"
#include "word/package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string xml(reinterpret_cast<const char*>(data), size);
    orvanta::word::MainStory story = orvanta::word::ReadDocumentXml(xml);
    if (!story.ok()) return 0;
    orvanta::word::Package package;
    package.SetPart("word/document.xml", xml);
    std::set<std::int32_t> all;
    for (std::size_t i = 1; i <= story.paragraphs.size(); ++i)
        all.insert(static_cast<std::int32_t>(i));
    if (orvanta::word::ColourParagraphs(package, all, "FF0000")) {
        orvanta::word::MainStory again =
            orvanta::word::ReadDocumentXml(*package.Part("word/document.xml"));
        if (!again.ok() || again.paragraphs.size() != story.paragraphs.size()) std::abort();
        for (std::size_t i = 0; i < story.paragraphs.size(); ++i)
            if (again.paragraphs[i].text != story.paragraphs[i].text) std::abort();
    }
    return 0;
}
