#include "searchd/code_image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <jpeglib.h>

namespace orvanta::searchd {

namespace {

constexpr std::uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
};

constexpr int kScale = kCodeGlyphScale;
constexpr int kGlyphStep = kCodeGlyphStep;
constexpr int kLeft = kCodeGlyphLeft;
constexpr int kTop = kCodeGlyphTop;

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(manager->jump, 1);
}

}  // namespace

const std::uint8_t* DigitGlyph(char c) {
    if (c < '0' || c > '9') return nullptr;
    return kDigits[c - '0'];
}

std::string RenderCodePixels(std::string_view code, std::uint64_t seed) {
    const int w = kCodeImageWidth;
    const int h = kCodeImageHeight;
    std::string pixels(static_cast<size_t>(w * h), '\0');
    std::mt19937_64 rng(seed);
    auto set = [&](int x, int y, int v) {
        if (x >= 0 && x < w && y >= 0 && y < h)
            pixels[static_cast<size_t>(y * w + x)] = static_cast<char>(v);
    };
    // Light background with faint speckles.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) set(x, y, 225 + static_cast<int>(rng() % 31));
    }
    // A few pale lines across: noise for the eye, never dark enough to hide a stroke.
    for (int line = 0; line < 3; ++line) {
        int y0 = static_cast<int>(rng() % h);
        int y1 = static_cast<int>(rng() % h);
        for (int x = 0; x < w; ++x) set(x, y0 + (y1 - y0) * x / w, 175);
    }
    int x0 = kLeft;
    for (size_t i = 0; i < code.size() && i < 4; ++i, x0 += kGlyphStep) {
        const std::uint8_t* glyph = DigitGlyph(code[i]);
        if (!glyph) continue;
        const int dy = static_cast<int>(rng() % 5) - 2;
        const int dx = static_cast<int>(rng() % 3) - 1;
        const int ink = 20 + static_cast<int>(rng() % 50);
        for (int r = 0; r < 7; ++r) {
            for (int c = 0; c < 5; ++c) {
                if (!(glyph[r] & (0x10 >> c))) continue;
                for (int sy = 0; sy < kScale; ++sy) {
                    for (int sx = 0; sx < kScale; ++sx) {
                        set(x0 + dx + c * kScale + sx, kTop + dy + r * kScale + sy, ink);
                    }
                }
            }
        }
    }
    return pixels;
}

std::string RenderCodeJpeg(std::string_view code, std::uint64_t seed) {
    const std::string pixels = RenderCodePixels(code, seed);
    jpeg_compress_struct cinfo{};
    ErrorManager jerr{};
    cinfo.err = jpeg_std_error(&jerr.base);
    jerr.base.error_exit = OnJpegError;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kCodeImageWidth;
    cinfo.image_height = kCodeImageHeight;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<char*>(pixels.data()) +
                                                  cinfo.next_scanline * kCodeImageWidth);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

}  // namespace orvanta::searchd
