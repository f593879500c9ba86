// Reading corpus documents into a title and plain-text paragraphs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::searchd {

enum class DocumentFormat { Unknown, Text, Markdown, Html, Docx };

// By file name extension, case-insensitively: .txt, .md/.markdown, .html/.htm, .docx.
DocumentFormat FormatForPath(std::string_view path);

struct CorpusDocument {
    bool ok = false;
    std::string error;               // when !ok
    std::string title;               // UTF-8; may be empty (the caller uses the file name)
    std::string address;             // the address the document declares, as written; may be empty
    std::string encoding = "UTF-8";  // how the bytes were read
    // For the indexing run's output: how the document was read when that was not plain
    // UTF-8 ("GBK", "UTF-8, 1 undecodable byte sequence read as U+FFFD", Markdown read as
    // plain text and why); empty otherwise.
    std::string note;
    std::vector<std::u32string> paragraphs;  // white space collapsed, none empty
};

// Reads a file of the given format. Text is read as its byte order mark says, else as UTF-8
// when it is valid UTF-8, else in the charset an HTML file declares, else as UTF-8 when only
// a few bytes are undecodable (they become U+FFFD), else as GBK when it decodes cleanly so.
CorpusDocument ReadCorpusDocument(const std::string& path, DocumentFormat format);

// Reads a regular file whole (at most kMaxCorpusFileBytes), never following a symbolic link
// and never waiting on a pipe or device; false with the reason otherwise.
bool ReadCorpusFile(const std::string& path, std::string* bytes, std::string* error);
// Why a directory entry of the given st_mode type is not read.
const char* DescribeNonRegular(unsigned mode);

// The same from bytes already in memory. Markdown is read as CommonMark (libcmark), HTML
// with libxml2's HTML parser, .docx with the document engine.
CorpusDocument ParseCorpusDocument(DocumentFormat format, std::string_view bytes);
CorpusDocument ParseTextDocument(std::string_view bytes);
CorpusDocument ParseMarkdownDocument(std::string_view bytes);
// Markdown is parsed within a memory budget (MarkdownMemoryBudget of its size unless given):
// a document that needs more is not read (an error saying so), and the process goes on.
// A document nesting deeper than libcmark should be given is read as plain text instead.
CorpusDocument ParseMarkdownDocument(std::string_view bytes, std::size_t memoryBudget);
std::size_t MarkdownMemoryBudget(std::size_t bytes);
CorpusDocument ParseHtmlDocument(std::string_view bytes);
CorpusDocument ParseDocxDocument(std::string_view bytes);

// Files larger than this are skipped as not being documents.
inline constexpr std::size_t kMaxCorpusFileBytes = 64u << 20;

// Cuts a paragraph into passages: a short one is one passage; a long one becomes windows of
// about kPassageChars characters that overlap by at least kPassageOverlap characters, so any
// stretch up to the overlap's length lies whole inside one window. Windows end after a
// sentence end where one is near.
inline constexpr std::size_t kPassageChars = 384;
inline constexpr std::size_t kPassageOverlap = 96;
inline constexpr std::size_t kMinPassageChars = 3;
std::vector<std::u32string> SplitIntoPassages(const std::u32string& paragraph);

}  // namespace orvanta::searchd
