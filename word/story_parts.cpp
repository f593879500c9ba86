// Which parts of a document's stories cannot come along: the merge leaves a part it cannot
// read out, and the report says so.
#include <pugixml.hpp>

#include "word/edit_xml.h"
#include "word/editor.h"
#include "word/relationships.h"

namespace orvanta::word {

std::vector<StoryPart> DamagedStoryParts(const Package& package, bool stylesParsed) {
    static constexpr std::pair<StoryPart, const char*> kParts[] = {
        {StoryPart::Footnotes, "/footnotes"},
        {StoryPart::Endnotes, "/endnotes"},
        {StoryPart::Comments, "/comments"},
        {StoryPart::Numbering, "/numbering"},
        {StoryPart::Styles, "/styles"}};
    std::vector<StoryPart> damaged;
    const std::string main = package.MainPartName();
    if (main.empty()) return damaged;
    const std::vector<Relationship> rels = ReadRelationships(package, main);
    for (const auto& [kind, suffix] : kParts) {
        if (kind == StoryPart::Styles && stylesParsed) continue;
        const std::string part = RelTarget(rels, main, suffix);
        if (part.empty()) continue;  // the document has none
        pugi::xml_document doc;
        if (!package.Has(part) || !LoadPart(package, part, doc) || !doc.document_element())
            damaged.push_back(kind);
    }
    return damaged;
}

}  // namespace orvanta::word
