// The kept conversion of a document and its stamp live in the private folder, where anything
// may have been left: a stamp that is not the document's own means converting again (here:
// LibreOffice is not there, so the reading fails cleanly), and a kept .docx under the right
// stamp is read under the reader's caps whatever it holds.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "orvanta/core/document/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string document = [] {
        char dir[] = "/tmp/orvanta-fuzz-conversion-XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        ::setenv("TMPDIR", dir, 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("PATH", "/nonexistent", 1);  // no soffice: a stale stamp cannot convert
        const std::string path = std::string(dir) + "/thesis.rtf";
        std::ofstream(path) << "{\\rtf1\\ansi 这是一段文字。\\par}";
        return path;
    }();
    if (size == 0) return 0;
    const orvanta::ConversionCache cache = orvanta::ConversionCacheFor(document);
    if (cache.docxPath.empty()) std::abort();
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool ownStamp = data[0] & 1;
    {
        std::ofstream stamp(cache.stampPath, std::ios::binary | std::ios::trunc);
        stamp << (ownStamp ? orvanta::ConversionStamp(document) : rest);
        std::ofstream docx(cache.docxPath, std::ios::binary | std::ios::trunc);
        docx << rest;
    }
    orvanta::WordDocumentReader reader(document);
    orvanta::ParagraphMap paragraphs;
    const bool read = reader.ReadParagraphs(nullptr, paragraphs);
    if (read && !ownStamp && rest != orvanta::ConversionStamp(document)) std::abort();
    if (!read && !paragraphs.empty()) std::abort();
    orvanta::ReleaseConvertedDocx(document);
    return 0;
}
