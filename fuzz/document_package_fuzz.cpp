// libFuzzer target: a whole .docx package from bytes (zip directory, caps, relationships,
// main part) must end in a status, never a crash or a hang; a package that loads goes through
// the report path too (colouring, merge into a report), whose result must still parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "word/docx.h"
#include "word/editor.h"
#include "word/package.h"

namespace {

orvanta::word::Package ReportSkeleton() {
    orvanta::word::Package p;
    p.SetPart("[Content_Types].xml",
              "<?xml version=\"1.0\"?><Types "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" "
              "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Override PartName=\"/word/document.xml\" "
              "ContentType=\"application/"
              "vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml\"/>"
              "<Override PartName=\"/word/styles.xml\" "
              "ContentType=\"application/"
              "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/></Types>");
    p.SetPart("_rels/.rels",
              "<?xml version=\"1.0\"?><Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "officeDocument\" Target=\"word/document.xml\"/></Relationships>");
    p.SetPart("word/_rels/document.xml.rels",
              "<?xml version=\"1.0\"?><Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
              "Target=\"styles.xml\"/></Relationships>");
    p.SetPart("word/styles.xml",
              "<?xml version=\"1.0\"?><w:styles "
              "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
              "<w:style w:type=\"paragraph\" w:styleId=\"Normal\"><w:name "
              "w:val=\"Normal\"/></w:style></w:styles>");
    p.SetPart("word/document.xml",
              "<?xml version=\"1.0\"?><w:document "
              "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
              "<w:p><w:bookmarkStart w:id=\"0\" w:name=\"start\"/><w:bookmarkEnd "
              "w:id=\"0\"/></w:p><w:sectPr/></w:body></w:document>");
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    orvanta::word::Limits limits;
    limits.maxPartSize = 8u << 20;
    limits.maxTotalSize = 32u << 20;
    orvanta::word::MainStory story = orvanta::word::ReadDocxBytes(bytes, limits);
    orvanta::word::Package package;
    if (package.LoadBytes(bytes, limits) != orvanta::word::ReadStatus::Ok || !story.ok()) return 0;
    std::set<std::int32_t> all;
    for (std::size_t i = 1; i <= story.paragraphs.size(); ++i)
        all.insert(static_cast<std::int32_t>(i));
    if (!orvanta::word::ColourParagraphs(package, all, "FF0000")) return 0;
    orvanta::word::Package report = ReportSkeleton();
    if (!orvanta::word::MakeDocumentFromTemplate(report)) std::abort();
    if (orvanta::word::InsertAtBookmark(report, "start", {u"比对结果", u""}, &package)) {
        orvanta::word::MainStory merged =
            orvanta::word::ReadDocumentXml(*report.Part(report.MainPartName()));
        if (!merged.ok()) std::abort();
    }
    return 0;
}
