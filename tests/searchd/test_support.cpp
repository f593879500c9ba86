#include "test_support.h"

#include <stdlib.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <jpeglib.h>

#include "searchd/code_image.h"
#include "word/package.h"

namespace orvanta::searchd::test {

void WriteFile(const std::string& path, std::string_view bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool WriteDocx(const std::string& path, const std::string& body, const std::string& coreTitle) {
    word::Package p;
    std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>";
    std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" Target=\"word/document.xml\"/>";
    if (!coreTitle.empty()) {
        types +=
            "<Override PartName=\"/docProps/core.xml\" "
            "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>";
        rels +=
            "<Relationship Id=\"rId2\" "
            "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
            "core-properties\" Target=\"docProps/core.xml\"/>";
        p.SetPart("docProps/core.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cp:coreProperties "
                  "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
                  "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                  "<dc:title>" +
                      coreTitle + "</dc:title></cp:coreProperties>");
    }
    p.SetPart("[Content_Types].xml", types + "</Types>");
    p.SetPart("_rels/.rels", rels + "</Relationships>");
    p.SetPart("word/document.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
              "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
              "<w:body>" +
                  body + "</w:body></w:document>");
    return p.Save(path).ok();
}

std::string DocxParagraph(const std::string& text) {
    return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string LongestHighlight(std::string_view page) {
    long open = 0;
    long close = 0;
    std::string longest;
    auto find = [&](std::string_view what, long from) -> long {
        if (from > static_cast<long>(page.size())) return -1;
        const size_t p = page.find(what, static_cast<size_t>(from));
        return p == std::string_view::npos ? -1 : static_cast<long>(p);
    };
    while (true) {
        open = find("<em>", open + 1);
        close = find("</em>", close + 1);
        if (open == -1) break;
        const long length = close - open - 4;
        if (length > 0 && static_cast<size_t>(length) > longest.size()) {
            longest = std::string(
                page.substr(static_cast<size_t>(open + 4), static_cast<size_t>(length)));
        }
    }
    return longest;
}

int CountOf(std::string_view text, std::string_view needle) {
    int n = 0;
    for (size_t p = text.find(needle); p != std::string_view::npos;
         p = text.find(needle, p + needle.size()))
        ++n;
    return n;
}

std::string FormValue(std::string_view page, std::string_view marker) {
    const size_t p = page.find(marker);
    if (p == std::string_view::npos) return {};
    const size_t e = page.find('>', p);
    if (e == std::string_view::npos) return {};
    const size_t start = p + marker.size();
    if (e < start + 1) return {};
    return std::string(page.substr(start, e - 1 - start));
}

std::size_t Utf8Length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string Utf8Prefix(std::string_view text, std::size_t n) {
    std::size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == n) return std::string(text.substr(0, i));
            ++seen;
        }
    }
    return std::string(text);
}

std::string ReadCodeDigits(const std::string& pixels, int width, int height, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        int bestMiss = std::numeric_limits<int>::max();
        char best = '?';
        for (char d = '0'; d <= '9'; ++d) {
            const std::uint8_t* glyph = DigitGlyph(d);
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    int miss = 0;
                    const int x0 = kCodeGlyphLeft + static_cast<int>(i) * kCodeGlyphStep + dx;
                    const int y0 = kCodeGlyphTop + dy;
                    for (int y = -1; y < 7 * kCodeGlyphScale + 1; ++y) {
                        for (int x = -1; x < 5 * kCodeGlyphScale + 1; ++x) {
                            const int px = x0 + x;
                            const int py = y0 + y;
                            if (px < 0 || py < 0 || px >= width || py >= height) continue;
                            bool ink = false;
                            if (x >= 0 && y >= 0 && x < 5 * kCodeGlyphScale &&
                                y < 7 * kCodeGlyphScale) {
                                ink = glyph[y / kCodeGlyphScale] & (0x10 >> (x / kCodeGlyphScale));
                            }
                            const bool dark =
                                static_cast<unsigned char>(
                                    pixels[static_cast<size_t>(py * width + px)]) < 128;
                            if (ink != dark) ++miss;
                        }
                    }
                    if (miss < bestMiss) {
                        bestMiss = miss;
                        best = d;
                    }
                }
            }
        }
        out.push_back(best);
    }
    return out;
}

namespace {
struct JpegError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};
void OnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
}  // namespace

bool DecodeJpeg(const std::string& jpeg, std::string* pixels, int* width, int* height) {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = OnError;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    *width = static_cast<int>(cinfo.output_width);
    *height = static_cast<int>(cinfo.output_height);
    pixels->assign(static_cast<size_t>(*width) * static_cast<size_t>(*height), '\0');
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels->data() + cinfo.output_scanline * *width);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace orvanta::searchd::test
