// The verification code image: the code's digits drawn from a small bitmap font onto a
// lightly noised background, encoded as a baseline greyscale JPEG.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta::searchd {

inline constexpr int kCodeImageWidth = 100;
inline constexpr int kCodeImageHeight = 36;
// Glyph layout: digit i's 5x7 cells, kCodeGlyphScale pixels each, start at
// (kCodeGlyphLeft + i * kCodeGlyphStep, kCodeGlyphTop), shifted by up to 1 pixel sideways and
// 2 pixels up or down.
inline constexpr int kCodeGlyphScale = 3;
inline constexpr int kCodeGlyphStep = 22;
inline constexpr int kCodeGlyphLeft = 8;
inline constexpr int kCodeGlyphTop = 7;

// `code` holds digits (other characters are drawn as blanks); `seed` varies the noise and the
// jitter of the digits. Empty on an encoder failure.
std::string RenderCodeJpeg(std::string_view code, std::uint64_t seed);

// The greyscale pixels before encoding (row-major, kCodeImageWidth x kCodeImageHeight, 0 =
// black); tests read the digits back from them.
std::string RenderCodePixels(std::string_view code, std::uint64_t seed);

// The 5x7 glyph of a digit: bit 4 of row r is the leftmost pixel. Null for other characters.
const std::uint8_t* DigitGlyph(char c);

}  // namespace orvanta::searchd
