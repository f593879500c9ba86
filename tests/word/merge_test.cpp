// Inserting a document's body into the report: styles under names of their own where the
// template's clash, numbering renumbered with its style links, media and links with their
// relationships, bookmarks, drawing, note and comment ids made unique, sections kept with
// their pages but not their headers, references to missing notes left behind, damaged parts
// named; and the header's identification line with its page fields, wherever the template's
// runs fall.
#include <gtest/gtest.h>

#include <map>

#include <pugixml.hpp>

#include "tests/support/document_support.h"
#include "word/docx.h"
#include "word/editor.h"

namespace orvanta {
namespace {

constexpr const char* kW =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

word::Package Source() {
    word::Package p = testing::MinimalPackage(
        std::string("<?xml version=\"1.0\"?><w:document ") + kW +
        " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
        " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
        " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
        " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>"
        "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:bookmarkStart w:id=\"0\" "
        "w:name=\"start\"/><w:r><w:t>第一章 绪论</w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:p>"
        "<w:p><w:pPr><w:pStyle w:val=\"MyBody\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId "
        "w:val=\"2\"/></w:numPr></w:pPr>"
        "<w:bookmarkStart w:id=\"1\" w:name=\"_Toc1\"/><w:r><w:t>列表项</w:t></w:r><w:bookmarkEnd "
        "w:id=\"1\"/>"
        "<w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>"
        "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"100\" w:h=\"100\"/></w:sectPr></w:pPr><w:hyperlink "
        "r:id=\"rId10\"><w:r><w:t>链接</w:t></w:r></w:hyperlink></w:p>"
        "<w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" "
        "name=\"图\"/><a:graphic><a:graphicData><pic:pic><pic:blipFill>"
        "<a:blip "
        "r:embed=\"rId9\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></"
        "w:drawing></w:r></w:p>"
        "<w:sectPr><w:headerReference w:type=\"default\" "
        "r:id=\"rId11\"/></w:sectPr></w:body></w:document>");
    p.SetPart("word/_rels/document.xml.rels",
              "<?xml version=\"1.0\"?><Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
              "Target=\"styles.xml\"/>"
              "<Relationship Id=\"rId2\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "numbering\" Target=\"numbering.xml\"/>"
              "<Relationship Id=\"rId9\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
              "Target=\"media/image1.png\"/>"
              "<Relationship Id=\"rId10\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "hyperlink\" Target=\"https://example.org/\" TargetMode=\"External\"/>"
              "<Relationship Id=\"rId11\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
              "Target=\"header1.xml\"/>"
              "</Relationships>");
    p.SetPart("word/styles.xml",
              std::string("<?xml version=\"1.0\"?><w:styles ") + kW +
                  ">"
                  "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name "
                  "w:val=\"Normal\"/></w:style>"
                  "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading "
                  "1\"/><w:basedOn w:val=\"Normal\"/>"
                  "<w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:style>"
                  "<w:style w:type=\"paragraph\" w:styleId=\"MyBody\"><w:name w:val=\"My "
                  "Body\"/><w:basedOn w:val=\"Normal\"/></w:style>"
                  "<w:style w:type=\"paragraph\" w:styleId=\"Header\"><w:name "
                  "w:val=\"Header\"/></w:style>"
                  "<w:style w:type=\"numbering\" w:styleId=\"ThesisList\"><w:name w:val=\"Thesis "
                  "List\"/><w:pPr><w:numPr><w:numId w:val=\"2\"/></w:numPr></w:pPr></w:style>"
                  "</w:styles>");
    p.SetPart("word/numbering.xml",
              std::string("<?xml version=\"1.0\"?><w:numbering ") + kW +
                  ">"
                  "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt "
                  "w:val=\"decimal\"/><w:pStyle w:val=\"Heading1\"/></w:lvl></w:abstractNum>"
                  "<w:abstractNum w:abstractNumId=\"1\"><w:numStyleLink "
                  "w:val=\"ThesisList\"/></w:abstractNum>"
                  "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num><w:num "
                  "w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>"
                  "</w:numbering>");
    p.SetPart("word/media/image1.png", "\x89PNG not really");
    p.SetPart("word/header1.xml", std::string("<?xml version=\"1.0\"?><w:hdr ") + kW + "/>");
    std::string types = *p.Part("[Content_Types].xml");
    types.insert(types.find("</Types>"), "<Default Extension=\"png\" ContentType=\"image/png\"/>");
    p.SetPart("[Content_Types].xml", types);
    return p;
}

pugi::xml_document Parse(const word::Package& p, const std::string& part) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(p.Part(part)->c_str())) << part;
    return doc;
}

std::string Attr(const pugi::xml_document& doc, const char* xpath, const char* attribute) {
    pugi::xpath_node n = doc.select_node(xpath);
    return n ? n.node().attribute(attribute).value() : std::string("<none>");
}

TEST(MergeTest, CarriesTheBodyWithItsFormatting) {
    word::Package report;
    ASSERT_EQ(report.Load(ORVANTA_REPORT_TEMPLATE), word::ReadStatus::Ok);
    ASSERT_TRUE(word::MakeDocumentFromTemplate(report));
    // The template's media folder already holds the name, so the copy must be renamed; its
    // numbering already uses the ids the document uses, so those must move.
    report.SetPart("word/media/image1.png", "the template's own");
    report.SetPart(
        "word/numbering.xml",
        std::string("<?xml version=\"1.0\"?><w:numbering ") + kW +
            "><w:abstractNum w:abstractNumId=\"0\"/><w:abstractNum w:abstractNumId=\"1\"/>"
            "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
            "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>");
    std::string templateRels = *report.Part("word/_rels/document.xml.rels");
    templateRels.insert(templateRels.find("</Relationships>"),
                        "<Relationship Id=\"rId99\" "
                        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/numbering\" Target=\"numbering.xml\"/>");
    report.SetPart("word/_rels/document.xml.rels", templateRels);
    word::Package source = Source();
    const word::Status inserted = word::InsertAtBookmark(report, "start", {u"摘要"}, &source);
    ASSERT_TRUE(inserted) << inserted.message();

    pugi::xml_document doc = Parse(report, "word/document.xml");
    // Styles: heading 1 and My Body come over; Normal and Header, whose names the template
    // also uses, come over under names of their own, and My Body follows its Normal.
    pugi::xml_document styles = Parse(report, "word/styles.xml");
    EXPECT_EQ(Attr(styles, "//w:style[w:name/@w:val='heading 1']", "w:styleId"), "Heading1");
    EXPECT_EQ(Attr(styles, "//w:style[w:name/@w:val='Normal (原文)']", "w:styleId"), "NormalM1");
    EXPECT_EQ(Attr(styles, "//w:style[w:name/@w:val='My Body']/w:basedOn", "w:val"), "NormalM1");
    EXPECT_EQ(Attr(styles, "//w:style[w:name/@w:val='Normal']", "w:styleId"), "Normal");
    EXPECT_EQ(styles.select_nodes("//w:style[translate(w:name/@w:val,'H','h')='header']").size(),
              1u);
    EXPECT_EQ(Attr(styles, "//w:style[w:name/@w:val='Header (原文)']", "w:styleId"), "HeaderM1");
    EXPECT_EQ(styles.select_nodes("//w:style[@w:default='1' and @w:type='paragraph']").size(), 1u);
    // The document's Normal is the default now: its paragraphs that named no style still name
    // none.
    EXPECT_EQ(Attr(styles, "//w:style[@w:default='1' and @w:type='paragraph']", "w:styleId"),
              "NormalM1");
    EXPECT_EQ(doc.select_nodes("//w:p[.//wp:docPr]/w:pPr/w:pStyle").size(), 0u);
    // Numbering: after the template's own, the links following the styles.
    pugi::xml_document numbering = Parse(report, "word/numbering.xml");
    EXPECT_EQ(numbering.select_nodes("//w:abstractNum").size(), 4u);
    EXPECT_EQ(numbering.select_nodes("//w:num").size(), 4u);
    EXPECT_EQ(numbering.document_element().last_child().name(), std::string("w:num"));
    const std::string listNum = Attr(doc, "//w:p[.//w:t='列表项']//w:numId", "w:val");
    EXPECT_EQ(listNum, "4");
    const std::string abstractId =
        Attr(numbering, ("//w:num[@w:numId='" + listNum + "']/w:abstractNumId").c_str(), "w:val");
    EXPECT_EQ(abstractId, "3");
    EXPECT_EQ(
        Attr(numbering,
             ("//w:abstractNum[@w:abstractNumId='" + abstractId + "']/w:numStyleLink").c_str(),
             "w:val"),
        "ThesisList");
    EXPECT_EQ(Attr(numbering, "//w:lvl/w:pStyle", "w:val"), "Heading1");
    EXPECT_EQ(Attr(styles, "//w:style[@w:styleId='Heading1']//w:numId", "w:val"),
              Attr(numbering,
                   ("//w:num[w:abstractNumId/@w:val='" +
                    Attr(numbering, "//w:abstractNum[w:lvl/w:pStyle]", "w:abstractNumId") + "']")
                       .c_str(),
                   "w:numId"));
    // Media and links: the picture under a free name, the link as an external relationship.
    pugi::xml_document rels = Parse(report, "word/_rels/document.xml.rels");
    const std::string blip = Attr(doc, "//a:blip", "r:embed");
    const std::string target = Attr(rels, ("//*[@Id='" + blip + "']").c_str(), "Target");
    ASSERT_EQ(target.rfind("/word/media/", 0), 0u) << target;
    EXPECT_NE(target, "/word/media/image1.png");
    EXPECT_EQ(*report.Part(target.substr(1)), "\x89PNG not really");
    EXPECT_EQ(*report.Part("word/media/image1.png"), "the template's own");
    EXPECT_EQ(
        Attr(rels, ("//*[@Id='" + Attr(doc, "//w:hyperlink", "r:id") + "']").c_str(), "TargetMode"),
        "External");
    // Bookmarks: one "start", the document's own kept under a fresh id; ids are unique.
    EXPECT_EQ(doc.select_nodes("//w:bookmarkStart[@w:name='start']").size(), 1u);
    EXPECT_EQ(doc.select_nodes("//w:bookmarkStart[@w:name='_Toc1']").size(), 1u);
    EXPECT_NE(Attr(doc, "//w:bookmarkStart[@w:name='_Toc1']", "w:id"),
              Attr(doc, "//w:bookmarkStart[@w:name='start']", "w:id"));
    EXPECT_EQ(doc.select_nodes("//w:bookmarkEnd").size(), 2u);
    // The document's sections come along with their pages where they stand, the last one
    // ending its last paragraph; its header references and missing notes stay behind, and
    // the report's own last section is the template's.
    EXPECT_EQ(doc.select_nodes("//w:sectPr").size(), 3u);
    EXPECT_EQ(doc.select_nodes("//w:body/*[last()]").first().node().name(),
              std::string("w:sectPr"));
    EXPECT_EQ(Attr(doc, "//w:p/w:pPr/w:sectPr/w:pgSz", "w:w"), "100");
    EXPECT_EQ(doc.select_nodes("//w:p/w:pPr/w:sectPr[not(*)]").size(), 1u);
    EXPECT_EQ(doc.select_nodes("//w:footnoteReference").size(), 0u);
    EXPECT_EQ(doc.select_nodes("//w:headerReference").size(), 1u);
    EXPECT_EQ(Attr(doc, "//w:sectPr/w:headerReference", "r:id"), "rId4");  // the template's
    // The result still reads, with the typed line before the inserted paragraphs.
    word::MainStory story = word::ReadDocumentXml(*report.Part("word/document.xml"));
    ASSERT_TRUE(story.ok());
    std::vector<std::string> texts;
    for (const auto& p : story.paragraphs) texts.push_back(WideToUtf8(p.text));
    auto at = std::find(texts.begin(), texts.end(), "摘要\r");
    ASSERT_NE(at, texts.end());
    EXPECT_EQ(*(at + 1), "第一章 绪论\r");
}

// A style the document names but does not define gives its text the defaults; carried over
// as it stands, the name would pick up the template's style of that name (its centred title).
TEST(MergeTest, StylesTheDocumentDoesNotDefineAreLeftToTheDefaults) {
    const std::string body =
        "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:rPr><w:rStyle "
        "w:val=\"Subtitle\"/></w:rPr><w:t>未定义样式的段落</w:t></w:r></w:p>"
        "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>定义了的标题</w:t></w:r></w:p>"
        "<w:tbl><w:tblPr><w:tblStyle w:val=\"ReportBody\"/></w:tblPr><w:tr><w:tc><w:p><w:r><w:t>"
        "表格</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:sectPr/>";
    for (const bool withStyles : {true, false}) {
        SCOPED_TRACE(withStyles ? "styles without those" : "no styles part");
        word::Package source = Source();
        source.SetPart("word/document.xml", testing::DocumentXml(body));
        if (!withStyles) source.RemovePart("word/styles.xml");
        word::Package report;
        ASSERT_EQ(report.Load(ORVANTA_REPORT_TEMPLATE), word::ReadStatus::Ok);
        ASSERT_TRUE(word::MakeDocumentFromTemplate(report));
        const word::Status inserted = word::InsertAtBookmark(report, "start", {u"摘要"}, &source);
        ASSERT_TRUE(inserted) << inserted.message();
        pugi::xml_document doc = Parse(report, "word/document.xml");
        EXPECT_EQ(Attr(doc, "//w:p[.//w:t='未定义样式的段落']/w:pPr/w:pStyle", "w:val"), "<none>");
        EXPECT_EQ(Attr(doc, "//w:r[w:t='未定义样式的段落']/w:rPr/w:rStyle", "w:val"), "<none>");
        EXPECT_EQ(Attr(doc, "//w:tbl[.//w:t='表格']/w:tblPr/w:tblStyle", "w:val"), "<none>");
        EXPECT_EQ(Attr(doc, "//w:p[.//w:t='定义了的标题']/w:pPr/w:pStyle", "w:val"),
                  withStyles ? "Heading1" : "<none>");
        // The report's own paragraphs keep theirs.
        EXPECT_EQ(Attr(doc, "//w:p[w:r/w:t='摘要']/w:pPr/w:pStyle", "w:val"), "ReportBody");
    }
}

// The document's sections keep their page where they stand; the report's blocks before and
// after it keep the template's, and the header stays the template's throughout.
TEST(MergeTest, TheBodyKeepsItsOwnPage) {
    word::Package report;
    ASSERT_EQ(report.Load(ORVANTA_REPORT_TEMPLATE), word::ReadStatus::Ok);
    ASSERT_TRUE(word::MakeDocumentFromTemplate(report));
    const std::string page =
        "<w:pgSz w:w=\"8391\" w:h=\"11906\"/><w:pgMar w:top=\"1134\" w:right=\"1134\" "
        "w:bottom=\"1134\" w:left=\"1134\" w:header=\"567\" w:footer=\"567\" w:gutter=\"0\"/>";
    const word::Package source = testing::MinimalPackage(
        std::string("<?xml version=\"1.0\"?><w:document ") + kW +
        " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships\"><w:body>" +
        testing::Paragraph("第一节") +
        "<w:p><w:pPr><w:sectPr w:rsidR=\"00AB\"><w:headerReference w:type=\"first\" "
        "r:id=\"rId7\"/><w:type w:val=\"continuous\"/>" +
        page +
        "<w:pgNumType w:start=\"1\"/><w:cols w:num=\"2\" w:space=\"425\"/><w:titlePg/>"
        "<w:docGrid w:type=\"lines\" w:linePitch=\"400\"/><w:printerSettings r:id=\"rId8\"/>"
        "</w:sectPr></w:pPr><w:r><w:t>第一节末段</w:t></w:r></w:p>"
        "<w:tbl><w:tr><w:tc><w:p><w:pPr><w:sectPr/></w:pPr><w:r><w:t>表格</w:t></w:r></w:p></w:tc>"
        "</w:tr></w:tbl>"
        "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rId9\"/>" +
        page + "<w:docGrid w:linePitch=\"360\"/></w:sectPr></w:body></w:document>");
    std::vector<word::BodyBlock> blocks{u"比对结果", word::BodyBlock::SectionEnd(),
                                        u"全文简明报告："};
    const std::vector<word::BodyBlock> after{u"检测结果分析："};
    const word::Status inserted =
        word::InsertBlocksAtBookmark(report, "start", blocks, &source, &after, nullptr);
    ASSERT_TRUE(inserted) << inserted.message();
    pugi::xml_document doc = Parse(report, "word/document.xml");
    const pugi::xpath_node_set breaks = doc.select_nodes("/w:document/w:body/w:p/w:pPr/w:sectPr");
    ASSERT_EQ(breaks.size(), 3u);
    // The report's own page ends at the section break before the full text: the template's.
    const pugi::xml_node own = breaks[0].node();
    const pugi::xml_node last = doc.select_node("/w:document/w:body/w:sectPr").node();
    EXPECT_STREQ(own.child("w:docGrid").attribute("w:linePitch").value(), "312");
    EXPECT_STREQ(own.child("w:headerReference").attribute("r:id").value(),
                 last.child("w:headerReference").attribute("r:id").value());
    EXPECT_STREQ(last.child("w:docGrid").attribute("w:linePitch").value(), "312");
    // The document's inner break: its page, columns, grid and type; no header, numbering
    // restart, first-page switch or printer settings of its own.
    const pugi::xml_node inner = breaks[1].node();
    EXPECT_STREQ(inner.child("w:pgSz").attribute("w:w").value(), "8391");
    EXPECT_STREQ(inner.child("w:cols").attribute("w:num").value(), "2");
    EXPECT_STREQ(inner.child("w:docGrid").attribute("w:linePitch").value(), "400");
    EXPECT_STREQ(inner.child("w:type").attribute("w:val").value(), "continuous");
    for (const char* gone : {"w:headerReference", "w:pgNumType", "w:titlePg", "w:printerSettings"})
        EXPECT_FALSE(inner.child(gone)) << gone;
    EXPECT_EQ(inner.parent().parent().child("w:r").child("w:t").text().as_string(),
              std::string("第一节末段"));
    // Its last section ends the body in a paragraph of its own after the table; the one in the
    // cell is gone.
    const pugi::xml_node final = breaks[2].node();
    EXPECT_STREQ(final.child("w:pgMar").attribute("w:top").value(), "1134");
    EXPECT_FALSE(final.child("w:footerReference"));
    EXPECT_STREQ(final.parent().parent().previous_sibling().name(), "w:tbl");
    EXPECT_TRUE(doc.select_nodes("//w:tc//w:sectPr").empty());
    // What comes after it is the report's again, in the template's last section.
    bool analysisAfter = false;
    for (pugi::xml_node n = final.parent().parent(); n; n = n.next_sibling())
        analysisAfter =
            analysisAfter ||
            std::string(n.child("w:r").child("w:t").text().as_string()) == "检测结果分析：";
    EXPECT_TRUE(analysisAfter);
}

// Notes and comments come with fresh ids where the template already has its own, each
// reference pointing at its own note; a comment's range and mark follow its id.
TEST(MergeTest, NoteIdsAreMadeUniqueAgainstTheTemplates) {
    const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    auto notesPart = [&](const std::string& items) {
        return std::string("<?xml version=\"1.0\"?><w:footnotes ") + kW +
               "><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r>"
               "</w:p></w:footnote><w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p>"
               "<w:r><w:continuationSeparator/></w:r></w:p></w:footnote>" +
               items + "</w:footnotes>";
    };
    auto note = [](const char* id, const char* text) {
        return std::string("<w:footnote w:id=\"") + id + "\"><w:p><w:r><w:t>" + text +
               "</w:t></w:r></w:p></w:footnote>";
    };
    auto addPart = [&](word::Package& p, const std::string& part, const char* type,
                       const char* contentType, const std::string& xml) {
        std::string r = p.Part("word/_rels/document.xml.rels")
                            ? *p.Part("word/_rels/document.xml.rels")
                            : "<?xml version=\"1.0\"?><Relationships xmlns=\"http://"
                              "schemas.openxmlformats.org/package/2006/relationships\">"
                              "</Relationships>";
        r.insert(r.find("</Relationships>"), "<Relationship Id=\"rIdX" + part + "\" Type=\"" +
                                                 rels + type + "\" Target=\"" + part + "\"/>");
        p.SetPart("word/_rels/document.xml.rels", r);
        std::string types = *p.Part("[Content_Types].xml");
        types.insert(types.find("</Types>"), "<Override PartName=\"/word/" + part +
                                                 "\" ContentType=\"application/"
                                                 "vnd.openxmlformats-officedocument."
                                                 "wordprocessingml." +
                                                 contentType + "+xml\"/>");
        p.SetPart("[Content_Types].xml", types);
        p.SetPart("word/" + part, xml);
    };
    word::Package report;
    ASSERT_EQ(report.Load(ORVANTA_REPORT_TEMPLATE), word::ReadStatus::Ok);
    ASSERT_TRUE(word::MakeDocumentFromTemplate(report));
    addPart(report, "footnotes.xml", "footnotes", "footnotes",
            notesPart(note("1", "模板自己的脚注一") + note("2", "模板自己的脚注二")));

    word::Package source = testing::MinimalPackage(testing::DocumentXml(
        "<w:p><w:r><w:t>有脚注的段落</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r>"
        "<w:r><w:footnoteReference w:id=\"2\"/></w:r></w:p>"
        "<w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:t>有批注的段落</w:t></w:r>"
        "<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r>"
        "<w:r><w:commentReference w:id=\"5\"/></w:r></w:p>"));
    addPart(source, "footnotes.xml", "footnotes", "footnotes",
            notesPart(note("1", "论文的脚注甲") + note("2", "论文的脚注乙")));
    addPart(source, "comments.xml", "comments", "comments",
            std::string("<?xml version=\"1.0\"?><w:comments ") + kW +
                "><w:comment w:id=\"0\" w:author=\"导师\"><w:p><w:r><w:t>批注内容</w:t></w:r>"
                "</w:p></w:comment></w:comments>");
    const word::Status inserted = word::InsertAtBookmark(report, "start", {u"摘要"}, &source);
    ASSERT_TRUE(inserted) << inserted.message();

    pugi::xml_document doc = Parse(report, "word/document.xml");
    pugi::xml_document notes = Parse(report, "word/footnotes.xml");
    std::vector<std::string> referred;
    for (pugi::xpath_node r : doc.select_nodes("//w:footnoteReference")) {
        const std::string id = r.node().attribute("w:id").value();
        referred.push_back(notes.select_node(("//w:footnote[@w:id='" + id + "']//w:t").c_str())
                               .node()
                               .text()
                               .get());
        EXPECT_GT(std::stol(id), 2) << "an id the template's notes use";
    }
    EXPECT_EQ(referred, (std::vector<std::string>{"论文的脚注甲", "论文的脚注乙"}));
    EXPECT_EQ(notes.select_nodes("//w:footnote").size(), 6u) << "the template's notes stay";
    EXPECT_EQ(std::string(notes.select_node("//w:footnote[@w:id='1']//w:t").node().text().get()),
              "模板自己的脚注一");
    // The comment: its part made, its range and mark on one id, the unknown mark dropped.
    pugi::xml_document comments = Parse(report, "word/comments.xml");
    ASSERT_EQ(comments.select_nodes("//w:comment").size(), 1u);
    const std::string cid = Attr(comments, "//w:comment", "w:id");
    for (const char* xpath :
         {"//w:commentRangeStart", "//w:commentRangeEnd", "//w:commentReference"})
        EXPECT_EQ(Attr(doc, xpath, "w:id"), cid) << xpath;
    EXPECT_EQ(doc.select_nodes("//w:commentReference").size(), 1u);
    EXPECT_NE(report.Part("[Content_Types].xml")->find("/word/comments.xml"), std::string::npos);
    EXPECT_NE(report.Part("word/_rels/document.xml.rels")->find("relationships/comments"),
              std::string::npos);
}

// The parts the merge would leave out, so that the report can say so: missing, cut short or
// refused; a part the document does not name is not missing.
struct DamagedCase {
    const char* name;
    std::map<std::string, std::string> parts;  // part name -> content ("" : not in the package)
    std::vector<word::StoryPart> damaged;
};
void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedPartsTest : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedPartsTest, NamesThePartsThatCannotBeRead) {
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    word::Package p = testing::MinimalPackage(testing::DocumentXml(testing::Paragraph("正文")));
    std::string rels =
        "<?xml version=\"1.0\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    int id = 1;
    for (const auto& [part, content] : GetParam().parts) {
        const std::string kind = part.substr(5, part.size() - 9);  // word/<kind>.xml
        rels += "<Relationship Id=\"rId" + std::to_string(id++) + "\" Type=\"" + rel + kind +
                "\" Target=\"" + part.substr(5) + "\"/>";
        if (!content.empty()) p.SetPart(part, content);
    }
    p.SetPart("word/_rels/document.xml.rels", rels + "</Relationships>");
    EXPECT_EQ(word::DamagedStoryParts(p), GetParam().damaged);
}

const std::string kNotes = std::string("<?xml version=\"1.0\"?><w:footnotes ") + kW +
                           "><w:footnote w:id=\"1\"><w:p/></w:footnote></w:footnotes>";

INSTANTIATE_TEST_SUITE_P(
    Parts, DamagedPartsTest,
    ::testing::Values(
        DamagedCase{"NoneNamed", {}, {}},
        DamagedCase{"Whole", {{"word/footnotes.xml", kNotes}}, {}},
        DamagedCase{"CutShort",
                    {{"word/footnotes.xml", kNotes.substr(0, kNotes.size() / 2)}},
                    {word::StoryPart::Footnotes}},
        DamagedCase{"Missing", {{"word/comments.xml", ""}}, {word::StoryPart::Comments}},
        DamagedCase{"WithADoctype",
                    {{"word/endnotes.xml",
                      "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"b\">]><x>&a;</x>"},
                     {"word/numbering.xml", "<w:numbering"}},
                    {word::StoryPart::Endnotes, word::StoryPart::Numbering}},
        DamagedCase{
            "Styles", {{"word/styles.xml", kNotes.substr(0, 40)}}, {word::StoryPart::Styles}}),
    [](const auto& info) { return std::string(info.param.name); });

struct HeaderCase {
    const char* name;
    std::vector<std::string> runs;  // the header paragraph's runs
    bool titlePage;                 // a separate first-page header; the default one must stay
    std::string expected;           // the first page's header text afterwards, fields as "1"
};
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, KeepsTenReplacesFiftyNine) {
    const HeaderCase& c = GetParam();
    auto header = [&](const std::vector<std::string>& runs) {
        std::string xml = std::string("<?xml version=\"1.0\"?><w:hdr ") + kW + "><w:p>";
        for (const std::string& r : runs)
            xml += "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" + r + "</w:t></w:r>";
        return xml + "</w:p></w:hdr>";
    };
    std::string refs = "<w:headerReference w:type=\"default\" r:id=\"rId1\"/>";
    if (c.titlePage) refs += "<w:headerReference w:type=\"first\" r:id=\"rId2\"/>";
    word::Package p = testing::MinimalPackage(
        std::string("<?xml version=\"1.0\"?><w:document ") + kW +
        " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships\"><w:body><w:p/><w:sectPr>" +
        refs + (c.titlePage ? "<w:titlePg/>" : "") + "</w:sectPr></w:body></w:document>");
    p.SetPart("word/_rels/document.xml.rels",
              "<?xml version=\"1.0\"?><Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
              "Target=\"header1.xml\"/>"
              "<Relationship Id=\"rId2\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
              "Target=\"header2.xml\"/>"
              "</Relationships>");
    const std::string defaultHeader = header({"默认页眉不动"});
    p.SetPart("word/header1.xml", c.titlePage ? defaultHeader : header(c.runs));
    p.SetPart("word/header2.xml", header(c.runs));
    ASSERT_TRUE(word::FillHeaderLine(p, 10, 59, u"ID: VIP1   site    /"));
    EXPECT_EQ(WideToUtf8(word::FirstPageHeaderText(p)), c.expected);
    if (c.titlePage) {
        EXPECT_EQ(*p.Part("word/header1.xml"), defaultHeader);
    }
    // The fields really are fields: PAGE before the slash, NUMPAGES after it.
    pugi::xml_document doc = Parse(p, c.titlePage ? "word/header2.xml" : "word/header1.xml");
    std::vector<std::string> codes;
    for (pugi::xpath_node n : doc.select_nodes("//w:instrText"))
        codes.push_back(n.node().text().get());
    EXPECT_EQ(codes, (std::vector<std::string>{"PAGE  ", "NUMPAGES  "}));
    EXPECT_EQ(doc.select_nodes("//w:r[w:rPr/w:b]").size(), doc.select_nodes("//w:r").size())
        << "the runs keep their formatting";
}

const std::string k59(59, '_');

const HeaderCase kHeaderCases[] = {
    {"OneRunWithTail",
     {"0123456789" + k59 + "尾部"},
     false,
     "0123456789ID: VIP1   site    1/1尾部"},
    {"KeptPartAcrossRuns", {"01234", "56789" + k59}, false, "0123456789ID: VIP1   site    1/1"},
    {"ReplacedPartAcrossRuns",
     {"0123456789" + k59.substr(0, 20), k59.substr(20, 30), k59.substr(50) + "后"},
     false,
     "0123456789ID: VIP1   site    1/1后"},
    {"ChineseCharacters",
     {"文章相似度检测报告　" + k59 + "。"},
     false,
     "文章相似度检测报告　ID: VIP1   site    1/1。"},
    {"ShortHeader", {"0123456789abc"}, false, "0123456789ID: VIP1   site    1/1"},
    {"FirstPageHeaderOfItsOwn", {"0123456789" + k59}, true, "0123456789ID: VIP1   site    1/1"},
};

INSTANTIATE_TEST_SUITE_P(Templates, HeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvanta
