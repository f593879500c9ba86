// The verification code image for any code text and seed: always a whole greyscale JPEG of
// the fixed size, digits drawn, anything else left blank.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "searchd/code_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::uint64_t seed = 0;
    std::memcpy(&seed, data, 8);
    const std::string_view code(reinterpret_cast<const char*>(data) + 8, size - 8);
    const std::string pixels = orvanta::searchd::RenderCodePixels(code, seed);
    if (pixels.size() != static_cast<std::size_t>(orvanta::searchd::kCodeImageWidth *
                                                  orvanta::searchd::kCodeImageHeight))
        std::abort();
    const std::string jpeg = orvanta::searchd::RenderCodeJpeg(code, seed);
    if (jpeg.size() < 4 || jpeg.compare(0, 2, "\xFF\xD8") != 0 ||
        jpeg.compare(jpeg.size() - 2, 2, "\xFF\xD9") != 0)
        std::abort();
    return 0;
}
