// libFuzzer target: a whole .docx package from bytes (zip directory, caps, relationships,
// main part) must end in a status, never a crash or a hang; a package that loads goes through
// the report path too: colouring, merge into a report skeleton with notes, comments and styles
// of its own, lines, a table and a chart around it. Every part of the result must still be
// well-formed, and the saved report must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "word/blocks.h"
#include "word/docx.h"
#include "word/editor.h"
#include "word/package.h"

namespace {

constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr const char* kW =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

orvanta::word::Package ReportSkeleton() {
    using std::string;
    orvanta::word::Package p;
    const string ct = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
    p.SetPart("[Content_Types].xml",
              "<?xml version=\"1.0\"?><Types "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" "
              "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
              "<Override PartName=\"/word/document.xml\" ContentType=\"" +
                  ct +
                  "template.main+xml\"/><Override PartName=\"/word/styles.xml\" ContentType=\"" +
                  ct + "styles+xml\"/><Override PartName=\"/word/footnotes.xml\" ContentType=\"" +
                  ct + "footnotes+xml\"/></Types>");
    p.SetPart("_rels/.rels",
              "<?xml version=\"1.0\"?><Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"" +
                  string(kRel) + "officeDocument\" Target=\"word/document.xml\"/></Relationships>");
    p.SetPart("word/_rels/document.xml.rels",
              "<?xml version=\"1.0\"?><Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"" +
                  string(kRel) +
                  "styles\" Target=\"styles.xml\"/><Relationship Id=\"rId2\" Type=\"" + kRel +
                  "footnotes\" Target=\"footnotes.xml\"/></Relationships>");
    // Styles whose names a merged document is likely to use too.
    p.SetPart("word/styles.xml",
              string("<?xml version=\"1.0\"?><w:styles ") + kW +
                  "><w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"21\"/></w:rPr>"
                  "</w:rPrDefault></w:docDefaults>"
                  "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name "
                  "w:val=\"Normal\"/></w:style><w:style w:type=\"paragraph\" "
                  "w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/><w:basedOn "
                  "w:val=\"Normal\"/><w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style>"
                  "<w:style w:type=\"character\" w:styleId=\"FootnoteReference\"><w:name "
                  "w:val=\"footnote reference\"/><w:rPr><w:vertAlign "
                  "w:val=\"superscript\"/></w:rPr></w:style></w:styles>");
    p.SetPart("word/footnotes.xml",
              string("<?xml version=\"1.0\"?><w:footnotes ") + kW +
                  "><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r>"
                  "</w:p></w:footnote><w:footnote w:type=\"continuationSeparator\" "
                  "w:id=\"0\"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>"
                  "<w:footnote w:id=\"1\"><w:p><w:r><w:t>模板脚注</w:t></w:r></w:p></w:footnote>"
                  "</w:footnotes>");
    p.SetPart("word/document.xml",
              string("<?xml version=\"1.0\"?><w:document ") + kW +
                  "><w:body><w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>报告"
                  "</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>"
                  "<w:p><w:bookmarkStart w:id=\"0\" w:name=\"start\"/><w:bookmarkEnd "
                  "w:id=\"0\"/></w:p><w:sectPr/></w:body></w:document>");
    return p;
}

// Every XML part of the report must be well-formed: Word refuses the whole file otherwise.
void CheckParts(const orvanta::word::Package& report) {
    for (const auto& [name, data] : report.Parts()) {
        const bool xml = name.size() > 4 && (name.compare(name.size() - 4, 4, ".xml") == 0 ||
                                             name.compare(name.size() - 5, 5, ".rels") == 0);
        if (xml && orvanta::word::CheckXml(data, 4096) != orvanta::word::ReadStatus::Ok)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvanta;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    word::Limits limits;
    limits.maxPartSize = 8u << 20;
    limits.maxTotalSize = 32u << 20;
    word::MainStory story = word::ReadDocxBytes(bytes, limits);
    word::Package package;
    if (package.LoadBytes(bytes, limits) != word::ReadStatus::Ok || !story.ok()) return 0;

    std::set<std::int32_t> all, odd;
    for (std::size_t i = 1; i <= story.paragraphs.size(); ++i) {
        all.insert(static_cast<std::int32_t>(i));
        if (i % 2 == 1) odd.insert(static_cast<std::int32_t>(i));
    }
    // Colouring in place and colouring on the way in must both leave a readable package.
    word::Package coloured = package;
    if (!word::ColourParagraphs(coloured, all, "FF0000")) return 0;

    // The document's own text goes into the table and the chart, so its characters reach the
    // block builders too.
    std::vector<std::vector<WString>> rows = {{u"段落", u"内容"}};
    word::BarChart chart;
    chart.title = u"各章相似度";
    chart.seriesName = u"相似度";
    for (std::size_t i = 0; i < story.paragraphs.size() && i < 8; ++i) {
        WString text = story.paragraphs[i].text;
        rows.push_back({WString(u"第") + Utf8ToWide(std::to_string(i + 1)), text});
        chart.categories.push_back(text.substr(0, 40));
        chart.values.push_back(static_cast<double>(text.size() % 101));
    }

    for (int variant = 0; variant < 2; ++variant) {
        word::Package report = ReportSkeleton();
        if (!word::MakeDocumentFromTemplate(report)) std::abort();
        std::vector<word::BodyBlock> blocks = {word::BodyBlock::KeptWithNext(u"比对结果"),
                                               word::BodyBlock::Xml(word::TableXml(rows, true))};
        const word::Result<std::string> chartXml =
            word::AddBarChart(report, chart, 5486400, 3200400);
        if (chartXml) blocks.push_back(word::BodyBlock::Xml(chartXml.value()));
        const std::vector<word::BodyBlock> after = {u"", u"报告结束"};
        word::ParagraphColour colour{odd, "FF0000"};
        const word::Status inserted =
            variant == 0
                ? word::InsertAtBookmark(report, "start", {u"比对结果", u""}, &coloured)
                : word::InsertBlocksAtBookmark(report, "start", blocks, &package, &after, &colour);
        if (!inserted) continue;
        CheckParts(report);
        const std::string* styles = report.Part("word/styles.xml");
        // The merge wraps the body in a few levels of its own, so the read back allows more.
        word::Limits deeper;
        deeper.maxDepth = 4096;
        word::MainStory merged = word::ReadDocumentXml(*report.Part(report.MainPartName()), deeper,
                                                       styles ? *styles : std::string_view());
        if (!merged.ok()) std::abort();
        const word::Result<std::string> saved = report.SaveToBytes();
        if (!saved) std::abort();
        if (!word::ReadDocxBytes(saved.value(), deeper).ok()) std::abort();
    }
    return 0;
}
