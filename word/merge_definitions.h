// The definitions an inserted body refers to by id: list numbering and styles, merged into
// the target's parts with the ids they get there (internal to the word engine).
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "word/package.h"
#include "word/relationships.h"
#include "word/story.h"
#include "word/style_props.h"

namespace orvanta::word {

using IdMap = std::unordered_map<std::string, std::string>;

// The source's lists, copied after the target's own under fresh ids.
struct NumberingMerge {
    IdMap numIds;            // source w:numId -> target w:numId
    std::string targetPart;  // the target's numbering part; empty when nothing was merged
    pugi::xml_document doc;  // its content, written by FinishNumbering
    std::vector<pugi::xml_node> copiedAbstracts;
};

// Copies the source's numbering definitions into the target's numbering part (made, with
// its relationship in `targetRels` and its content type in `targetTypes`, when the target has
// none). A failure only when the target's own part cannot be parsed.
Status MergeNumbering(const Package& target, const std::string& targetMain,
                      std::vector<Relationship>& targetRels, pugi::xml_document& targetTypes,
                      const Ns& ns, const Package& source, const std::string& sourceMain,
                      const std::vector<Relationship>& sourceRels, NumberingMerge& merge);
// Points the copied lists' style links at the styles' ids in the target, then stores the part.
void FinishNumbering(Package& target, const Ns& ns, const IdMap& styleIds, NumberingMerge& merge);

// The source's styles in the target. A style whose type and name the target also uses is
// brought in under a name of its own, so the target's definition cannot change the look of
// the inserted text (only formatting-free character, table and list styles equal to the
// target's are shared). The source's document defaults and theme fonts are written into its
// root paragraph styles, and paragraphs or tables that name no style are given the source's
// default style, so that the target's defaults reach none of the inserted text; the source's
// default paragraph style becomes the target's default, and then paragraphs that name no style
// are left as they are: they take it as the default.
struct StylesMerge {
    IdMap ids;                     // source style id -> target style id
    std::string defaultParagraph;  // for paragraphs naming no style; empty: leave them
    std::string defaultTable;      // for tables naming no style; empty: leave them
    // The target's former default paragraph style, which the target's own paragraphs that
    // name no style must now name; empty when the default did not change.
    std::string targetDefaultParagraph;
};
// `sourceStyles` (may be null): the source's styles part as already parsed, whose styles move
// into the target's part (the tree is used up).
StylesMerge MergeStyles(Package& target, const std::string& targetStylesPart, const Package& source,
                        const std::string& sourceStylesPart, const IdMap& numIds,
                        const ThemeFonts& theme, ParsedPart* sourceStyles = nullptr);

}  // namespace orvanta::word
