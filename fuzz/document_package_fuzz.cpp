// libFuzzer target: a whole .docx package from bytes (zip directory, caps, relationships,
// main part) must end in a status, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/word/docx.h"
#include "common/word/package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    orvanta::word::Limits limits;
    limits.maxPartSize = 8u << 20;
    limits.maxTotalSize = 32u << 20;
    (void)orvanta::word::ReadDocxBytes(bytes, limits);
    orvanta::word::Package package;
    (void)package.LoadBytes(bytes, limits);
    return 0;
}
