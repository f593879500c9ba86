// Reading Word documents (WordprocessingML packages) without Word: the main story's paragraphs,
// numbered the way Word's Paragraphs collection numbers them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace orvanta::word {

enum class ReadStatus {
    Ok = 0,
    CannotOpen,      // missing, unreadable, not a regular file
    NotAPackage,     // not a zip package (or damaged, truncated)
    Encrypted,       // password-protected (encrypted OLE container or zip encryption)
    NoMainDocument,  // a zip, but without a WordprocessingML main document part
    TooLarge,        // a part or the package exceeds the decompression caps (zip bomb)
    Malformed,       // a part is not well-formed XML
    Refused,         // a part carries a DTD or entity declarations
    TooDeep,         // nesting beyond the depth limit
};

// A short English description for logs and tests.
const char* DescribeStatus(ReadStatus status);

// Caps applied while reading a package. The defaults fit real theses with many pictures.
struct Limits {
    std::uint64_t maxPartSize = 256ull << 20;    // decompressed bytes of one part
    std::uint64_t maxTotalSize = 1024ull << 20;  // decompressed bytes of all parts read
    std::uint32_t maxEntries = 20000;            // entries in the zip directory
    std::uint32_t maxDepth = 512;                // element nesting in any XML part
};

struct Paragraph {
    // Text as Word gives it for the paragraph's range: runs, tabs (\t), line breaks (\v),
    // page breaks (\f), symbols, field results; ends with the paragraph mark "\r" (an
    // end-of-row mark is "\r\a"). Deleted revisions and field codes are left out.
    WString text;
    bool inTable = false;         // a cell paragraph or an end-of-row mark
    bool endOfRow = false;        // the end-of-row mark Word counts after each table row
    bool hasInlineShape = false;  // inline picture, inline VML shape or embedded object
    // Word's outline level: 0 for a top-level heading (Heading 1) to 8; kBodyTextLevel for
    // body text. From the paragraph's own properties, else its style's chain.
    std::int8_t outlineLevel = 9;
};
inline constexpr std::int8_t kBodyTextLevel = 9;

// A part's XML tree (word/story.h).
struct ParsedPart;

struct MainStory {
    ReadStatus status = ReadStatus::CannotOpen;
    std::string error;                    // human-readable detail when status != Ok
    std::vector<Paragraph> paragraphs;    // paragraph i of Word is paragraphs[i - 1]
    std::uint32_t charCountNoSpaces = 0;  // characters without spaces over the main text
    // The main part and the styles part as parsed, when the reading was asked to keep them: a
    // report made from the same reading merges these trees instead of parsing them again.
    std::shared_ptr<ParsedPart> mainPart, stylesPart;  // stylesPart null: none could be read
    bool ok() const { return status == ReadStatus::Ok; }
};

// Reads the main story of a .docx (.docm, .dotx) file.
MainStory OpenDocx(const std::string& path, const Limits& limits = {}, bool keepTrees = false);
// The same from bytes in memory (the fuzz targets and callers that already hold the file).
MainStory ReadDocxBytes(std::string_view bytes, const Limits& limits = {});
// The same from the main document part's XML alone; `stylesXml` (may be empty) is the styles
// part, which gives the outline levels of styled headings. A styles part that cannot be read
// only costs those levels.
MainStory ReadDocumentXml(std::string_view xml, const Limits& limits = {},
                          std::string_view stylesXml = {});

// What a file is, judged by its first bytes and structure, not by its name.
// EncryptedOle: a compound file that needs a password to open (an encrypted OOXML package, or
// a Word 97-2003 document whose file information block says it is encrypted).
enum class FileKind { Missing, Docx, EncryptedOle, Ole, Rtf, OtherZip, DamagedZip, Other };
FileKind SniffFile(const std::string& path);

// Characters without spaces, as the report prints the length: every code point that is not
// white space and not a control character (paragraph marks, tabs, breaks, cell marks).
std::uint32_t CountCharsNoSpaces(WStringView text);

}  // namespace orvanta::word
