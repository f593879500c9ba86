// Changing WordprocessingML packages: colouring paragraphs, a document from a template, the
// header's identification line with page fields, typing at a bookmark and inserting the body
// of another document with its look, notes, comments, numbering and media.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "word/blocks.h"
#include "word/package.h"
#include "word/status.h"

namespace orvanta::word {

// Sets the colour of every run and of the paragraph mark of the listed paragraphs (numbered
// as ReadDocx numbers them, from 1) to `rgb` ("FF0000"); numbers beyond the document are
// ignored. A failure only when the main part cannot be parsed.
Status ColourParagraphs(Package& package, const std::set<std::int32_t>& numbers,
                        const std::string& rgb);

// Turns a template package (.dotx) into a document package: the main part's content type
// becomes the document's. A failure when the package has no main document part.
Status MakeDocumentFromTemplate(Package& package);

// In the header shown on the first page: keeps `keep` characters, replaces the next
// `replace` characters by `line` with a PAGE field before its last "/" and a NUMPAGES field
// after it. A failure when there is no such header.
Status FillHeaderLine(Package& package, std::size_t keep, std::size_t replace, const WString& line);
// The text of the header shown on the first page (paragraphs run together, fields by their
// results); empty when there is none.
WString FirstPageHeaderText(const Package& package);

// At the bookmark `bookmark`: types `lines` as paragraphs in the formatting found there, then
// the whole body of `insert` (when not null) as it looks there: its styles (under names of
// their own where the template uses the same names), its document defaults and theme fonts,
// numbering remapped, footnotes, endnotes and comments with fresh ids, media and their
// relationships copied; section and header references dropped, references to notes that do
// not exist dropped. A failure when the bookmark is missing or a part cannot be parsed.
Status InsertAtBookmark(Package& package, const std::string& bookmark,
                        const std::vector<WString>& lines, const Package* insert);
// Paragraphs of an inserted body to colour on the way in, numbered as ColourParagraphs numbers
// them: the same as colouring `insert` first, without parsing its text twice.
struct ParagraphColour {
    std::set<std::int32_t> numbers;
    std::string rgb;
};
// The same with blocks: lines, and tables or charts made by the builders of word/blocks.h.
// `after` (may be null) is typed after the inserted body, each block in a paragraph of its own.
// `insertMain` and `insertStyles` (may be null): `insert`'s main and styles parts as a reading
// parsed them, merged instead of the parts in `insert` (which need not be inflated); what is
// merged moves out of them, and the trees are released when the merge is done with them,
// whatever the outcome.
Status InsertBlocksAtBookmark(Package& package, const std::string& bookmark,
                              const std::vector<BodyBlock>& blocks, const Package* insert,
                              const std::vector<BodyBlock>* after = nullptr,
                              const ParagraphColour* colour = nullptr,
                              ParsedPart* insertMain = nullptr, ParsedPart* insertStyles = nullptr);

// The parts a document's stories refer to besides its body.
enum class StoryPart { Footnotes, Endnotes, Comments, Numbering, Styles };
// Those of `package` that its main part names but that are missing or cannot be read: the
// merge leaves them out (the notes' references are dropped, lists lose their numbers, the
// text falls back to the report's own styles). `stylesParsed`: the styles come parsed
// already, so whole, and are not read again.
std::vector<StoryPart> DamagedStoryParts(const Package& package, bool stylesParsed = false);

}  // namespace orvanta::word
