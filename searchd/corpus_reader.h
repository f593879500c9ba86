// Reading corpus documents into a title and plain-text paragraphs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::searchd {

enum class DocumentFormat { Unknown, Text, Markdown, Html, Docx };

// By file name extension, case-insensitively: .txt, .md/.markdown, .html/.htm, .docx.
DocumentFormat FormatForPath(std::string_view path);
// True when this build can read the format (.docx needs the document engine).
bool CanReadFormat(DocumentFormat format);

struct CorpusDocument {
    bool ok = false;
    std::string error;                       // when !ok
    std::string title;                       // UTF-8; may be empty (the caller uses the file name)
    std::vector<std::u32string> paragraphs;  // white space collapsed, none empty
};

// Reads a file of the given format. Plain text may be UTF-8 (with or without BOM), UTF-16
// with BOM or GBK; HTML is taken as UTF-8 unless it is not valid UTF-8, then as GBK.
CorpusDocument ReadCorpusDocument(const std::string& path, DocumentFormat format);

// The same from bytes already in memory (tests and fuzzing); not for .docx.
CorpusDocument ParseTextDocument(std::string_view bytes);
CorpusDocument ParseMarkdownDocument(std::string_view bytes);
CorpusDocument ParseHtmlDocument(std::string_view bytes);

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
