// Judging whether a file really is what its old-format name promises before LibreOffice is
// started on it: a binary Word document (an OLE2 compound file holding a WordDocument stream
// that starts with a Word file information block) or an RTF document. A file that merely
// begins with the right signature is not taken for one.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::word {

enum class CompoundWord {
    Readable,     // a compound file whose WordDocument stream begins with a valid FIB
    Encrypted,    // the same, with the FIB's encryption flag set (a password is needed)
    NotReadable,  // anything else: a damaged or missing directory, no WordDocument stream,
                  // a FIB of the wrong kind, the file table stream it names missing
};

// Reads only the header, the allocation tables, the directory and the first bytes of the
// WordDocument stream; every sector chain is bounded by the file's size, so a looped or
// forged table ends the reading instead of the process.
CompoundWord JudgeCompoundWord(const std::string& path);
// The same over bytes in memory (the fuzz target).
CompoundWord JudgeCompoundWordBytes(std::string_view bytes);

// Whether `text` parses as an RTF document: "{\rtf" and a version, control words and groups
// well formed (binary runs skipped by their length), the groups balanced with the outermost
// one closing last, no raw control characters in the text, and nothing but white space after.
bool ParsesAsRtf(std::string_view text);
// The same over a file (at most `maxBytes` of it are read; a longer file does not parse).
bool FileParsesAsRtf(const std::string& path, std::size_t maxBytes = 512u << 20);

}  // namespace orvanta::word
