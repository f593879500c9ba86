// Old-format documents are judged before LibreOffice sees them: any bytes, read as a compound
// file or as RTF, give a verdict without reading outside the input or looping, and a file cut
// short of its FAT and directory is never a readable Word document.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "word/compound_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const orvanta::word::CompoundWord verdict = orvanta::word::JudgeCompoundWordBytes(bytes);
    // The header, one FAT sector and one directory sector at the least.
    if (verdict != orvanta::word::CompoundWord::NotReadable && size < 512 + 2 * 512) std::abort();
    if (orvanta::word::ParsesAsRtf(bytes) && bytes.substr(0, 5) != "{\\rtf") std::abort();
    return 0;
}
