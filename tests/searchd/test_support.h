// Helpers shared by the search service tests: temporary folders, files, and the checker's
// own rules for reading pages (longest highlight, form values), so the tests judge pages the
// way the client does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace orvanta::searchd::test {

// The support library's scratch folder, with the string-valued names the service's tests
// were written with.
class TempDir : public orvanta::testing::ScratchDir {
public:
    TempDir() : ScratchDir("searchd-test"), m_path(Path().string()) {}
    const std::string& path() const { return m_path; }
    std::string operator/(std::string_view name) const { return m_path + "/" + std::string(name); }

private:
    std::string m_path;
};

void WriteFile(const std::string& path, std::string_view bytes);
// A .docx whose main part holds `body` (WordprocessingML inside <w:body>); a non-empty
// `coreTitle` becomes the package's core title (docProps/core.xml dc:title), written as given.
bool WriteDocx(const std::string& path, const std::string& body, const std::string& coreTitle = "");
std::string DocxParagraph(const std::string& text);
std::string ReadFile(const std::string& path);

// The longest text between "<em>" and "</em>", pairing the n-th opening mark with the n-th
// closing mark and searching each from one past the previous find, as the checker does;
// the earlier of equal lengths wins.
std::string LongestHighlight(std::string_view page);
int CountOf(std::string_view text, std::string_view needle);

// A form value as the checker reads it: from after the marker to the character before the
// next '>'.
std::string FormValue(std::string_view page, std::string_view marker);

// Number of code points of UTF-8 text, and its first n code points.
std::size_t Utf8Length(std::string_view text);
std::string Utf8Prefix(std::string_view text, std::size_t n);

// Digits read back from the code image's greyscale pixels by matching the bitmap font.
std::string ReadCodeDigits(const std::string& pixels, int width, int height, std::size_t count);
// Decodes a JPEG into greyscale pixels; false when it is not a decodable JPEG.
bool DecodeJpeg(const std::string& jpeg, std::string* pixels, int* width, int* height);

}  // namespace orvanta::searchd::test
