// Small pieces the package editors share: loading and writing parts as XML, names in the
// WordprocessingML namespace, typing text as runs (internal to the word engine).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/text.h"
#include "word/package.h"
#include "word/status.h"
#include "word/story.h"

namespace orvanta::word {

inline constexpr const char* kContentTypesPart = "[Content_Types].xml";
inline constexpr const char* kDocumentMainType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";

// `expectedSize`: about the bytes it will take, so that a part of megabytes grows in one step.
std::string Serialize(const pugi::xml_document& doc, std::size_t expectedSize = 0);
// Parses part `name` of `package` under the default caps; a failure says why when it is
// missing or refused.
Status LoadPart(const Package& package, const std::string& name, pugi::xml_document& doc);

// The qualified name of a WordprocessingML element or attribute in the part's prefix.
inline std::string Q(const Ns& ns, const char* local) {
    return ns.w + local;
}
// The name after the prefix, whatever the prefix.
const char* LocalName(pugi::xml_node node);

// Children with a given name, collected first: the name's storage and the loop's changes to
// the tree cannot disturb the iteration.
std::vector<pugi::xml_node> Named(pugi::xml_node parent, const std::string& name);

pugi::xml_node EnsureFirstChild(pugi::xml_node parent, const std::string& name);

long ToLong(const char* s);

// Drops what XML 1.0 cannot carry (controls other than tab/line feed, U+FFFE, U+FFFF).
std::string XmlSafeUtf8(WStringView text);

// A run with a copy of `rPr` (when not null), before `before` or at the end of `parent`.
pugi::xml_node AppendRun(pugi::xml_node parent, pugi::xml_node before, const Ns& ns,
                         pugi::xml_node rPr);
// Appends the runs for `text` to `parent`: tabs and line breaks become their own elements.
void AppendTextRuns(pugi::xml_node parent, const Ns& ns, pugi::xml_node rPr, WStringView text,
                    pugi::xml_node before = pugi::xml_node());

// Colours the listed paragraphs of the story below `body` (numbered from 1 as ReadDocx numbers
// them) as ColourParagraphs does.
void ColourStory(pugi::xml_node body, const Ns& ns, const std::set<std::int32_t>& numbers,
                 const std::string& rgb);

// Makes part `name` of `package` the document of `source`'s tree, whose own nodes move below
// a holder element after it: what the merge takes from the source can then move into the
// package's part instead of being copied node by node. The holder, or null (and `status`) when
// the package's part cannot be parsed. Serialize `source.doc` once the holder is removed.
pugi::xml_node AdoptPart(const Package& package, const std::string& name, ParsedPart& source,
                         Status& status);

// The Override of [Content_Types].xml for "/partName", or null.
pugi::xml_node FindOverride(pugi::xml_node types, const std::string& partName);

}  // namespace orvanta::word
