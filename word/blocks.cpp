#include "word/blocks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include <pugixml.hpp>

#include "word/edit_xml.h"
#include "word/relationships.h"

namespace orvanta::word {

namespace {

constexpr const char* kChartType =
    "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";
constexpr const char* kWorkbookType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr const char* kPackageRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/package";
constexpr const char* kChartRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart";

std::string Text(WStringView text) {
    return XmlSafeUtf8(text);
}

std::string Serialized(const pugi::xml_node& node) {
    std::ostringstream out;
    node.print(out, "", pugi::format_raw);
    return out.str();
}

// The text width the tables are laid out for (A4 less 1800-twip margins); Word and
// LibreOffice stretch them to the page they stand on.
constexpr std::size_t kTableWidth = 11906 - 2 * 1800;

void Border(pugi::xml_node borders, const char* side) {
    pugi::xml_node b = borders.append_child(side);
    b.append_attribute("w:val") = "single";
    b.append_attribute("w:sz") = "4";
    b.append_attribute("w:space") = "0";
    b.append_attribute("w:color") = "auto";
}

std::string Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// A c:strRef to the workbook cells `ref`, with the texts cached as the chart shows them.
void AppendStringReference(pugi::xml_node parent, const std::string& ref,
                           const std::vector<WString>& texts) {
    pugi::xml_node strRef = parent.append_child("c:strRef");
    strRef.append_child("c:f").text() = ref.c_str();
    pugi::xml_node cache = strRef.append_child("c:strCache");
    cache.append_child("c:ptCount").append_attribute("val") = static_cast<unsigned>(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        pugi::xml_node pt = cache.append_child("c:pt");
        pt.append_attribute("idx") = static_cast<unsigned>(i);
        pt.append_child("c:v").text() = Text(texts[i]).c_str();
    }
}

// A child element whose val attribute carries the setting.
void AppendWithVal(pugi::xml_node parent, const char* name, const char* value) {
    parent.append_child(name).append_attribute("val") = value;
}

// "A" .. "Z", "AA" ...: the spreadsheet's column names.
std::string Column(std::size_t index) {
    std::string name;
    for (++index; index > 0; index = (index - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (index - 1) % 26));
    return name;
}

std::vector<ChartSeries> AllSeries(const BarChart& chart) {
    std::vector<ChartSeries> series{{chart.seriesName, chart.values}};
    series.insert(series.end(), chart.moreSeries.begin(), chart.moreSeries.end());
    return series;
}

// The chart's data as a small workbook (categories in A, values in B under the series name),
// embedded beside the chart so "Edit Data" opens it; empty when it cannot be written.
std::string WorkbookBytes(const BarChart& chart) {
    constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    constexpr const char* kRel =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    Package book;
    book.SetPart("[Content_Types].xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                 "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                 "<Default Extension=\"rels\" "
                 "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                 "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                 "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                 "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>");
    book.SetPart("_rels/.rels",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                 "relationships\"><Relationship Id=\"rId1\" Type=\"http://"
                 "schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                 "Target=\"xl/workbook.xml\"/></Relationships>");
    book.SetPart("xl/_rels/workbook.xml.rels",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                 "relationships\"><Relationship Id=\"rId1\" Type=\"http://"
                 "schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                 "Target=\"worksheets/sheet1.xml\"/></Relationships>");
    pugi::xml_document wb;
    pugi::xml_node workbook = wb.append_child("workbook");
    workbook.append_attribute("xmlns") = kMain;
    workbook.append_attribute("xmlns:r") = kRel;
    pugi::xml_node sheet = workbook.append_child("sheets").append_child("sheet");
    sheet.append_attribute("name") = "Sheet1";
    sheet.append_attribute("sheetId") = "1";
    sheet.append_attribute("r:id") = "rId1";
    book.SetPart("xl/workbook.xml", Serialize(wb));

    pugi::xml_document ws;
    pugi::xml_node worksheet = ws.append_child("worksheet");
    worksheet.append_attribute("xmlns") = kMain;
    pugi::xml_node data = worksheet.append_child("sheetData");
    auto text = [](pugi::xml_node row, const std::string& ref, WStringView value) {
        pugi::xml_node c = row.append_child("c");
        c.append_attribute("r") = ref.c_str();
        c.append_attribute("t") = "inlineStr";
        pugi::xml_node t = c.append_child("is").append_child("t");
        t.append_attribute("xml:space") = "preserve";
        t.text() = Text(value).c_str();
    };
    pugi::xml_node head = data.append_child("row");
    head.append_attribute("r") = "1";
    text(head, "A1", u"");
    const std::vector<ChartSeries> series = AllSeries(chart);
    for (std::size_t k = 0; k < series.size(); ++k) text(head, Column(k + 1) + "1", series[k].name);
    for (std::size_t i = 0; i < chart.categories.size(); ++i) {
        const std::string r = std::to_string(i + 2);
        pugi::xml_node row = data.append_child("row");
        row.append_attribute("r") = r.c_str();
        text(row, Column(0) + r, chart.categories[i]);
        for (std::size_t k = 0; k < series.size(); ++k) {
            pugi::xml_node c = row.append_child("c");
            c.append_attribute("r") = (Column(k + 1) + r).c_str();
            c.append_child("v").text() =
                Number(i < series[k].values.size() ? series[k].values[i] : 0.0).c_str();
        }
    }
    book.SetPart("xl/worksheets/sheet1.xml", Serialize(ws));
    Result<std::string> bytes = book.SaveToBytes();
    if (!bytes) return {};
    return std::move(bytes.value());
}

std::string ChartPartXml(const BarChart& chart, const std::string& workbookRelId) {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "yes";
    pugi::xml_node space = doc.append_child("c:chartSpace");
    space.append_attribute("xmlns:c") = "http://schemas.openxmlformats.org/drawingml/2006/chart";
    space.append_attribute("xmlns:a") = "http://schemas.openxmlformats.org/drawingml/2006/main";
    space.append_attribute("xmlns:r") =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    AppendWithVal(space, "c:roundedCorners", "0");
    pugi::xml_node c = space.append_child("c:chart");
    if (!chart.title.empty()) {
        pugi::xml_node title = c.append_child("c:title");
        pugi::xml_node rich = title.append_child("c:tx").append_child("c:rich");
        rich.append_child("a:bodyPr");
        pugi::xml_node r = rich.append_child("a:p").append_child("a:r");
        pugi::xml_node rPr = r.append_child("a:rPr");
        rPr.append_attribute("lang") = "zh-CN";
        rPr.append_attribute("sz") = "1200";
        rPr.append_attribute("b") = "1";
        r.append_child("a:t").text() = Text(chart.title).c_str();
        AppendWithVal(title, "c:overlay", "0");
    }
    AppendWithVal(c, "c:autoTitleDeleted", chart.title.empty() ? "1" : "0");
    pugi::xml_node plot = c.append_child("c:plotArea");
    plot.append_child("c:layout");
    pugi::xml_node bar = plot.append_child("c:barChart");
    AppendWithVal(bar, "c:barDir", "bar");
    AppendWithVal(bar, "c:grouping", "clustered");
    AppendWithVal(bar, "c:varyColors", "0");
    static constexpr const char* kColours[] = {"C00000", "1F4E79", "7F7F7F", "BF8F00"};
    const std::vector<ChartSeries> series = AllSeries(chart);
    const std::string last = std::to_string(chart.categories.size() + 1);
    for (std::size_t k = 0; k < series.size(); ++k) {
        const std::string index = std::to_string(k);
        const std::string column = Column(k + 1);
        pugi::xml_node ser = bar.append_child("c:ser");
        AppendWithVal(ser, "c:idx", index.c_str());
        AppendWithVal(ser, "c:order", index.c_str());
        AppendStringReference(ser.append_child("c:tx"), "Sheet1!$" + column + "$1",
                              {series[k].name});
        pugi::xml_node fill = ser.append_child("c:spPr").append_child("a:solidFill");
        fill.append_child("a:srgbClr").append_attribute("val") =
            kColours[k % (sizeof kColours / sizeof *kColours)];
        AppendWithVal(ser, "c:invertIfNegative", "0");
        pugi::xml_node labels = ser.append_child("c:dLbls");
        AppendWithVal(labels, "c:showLegendKey", "0");
        AppendWithVal(labels, "c:showVal", "1");
        AppendWithVal(labels, "c:showCatName", "0");
        AppendWithVal(labels, "c:showSerName", "0");
        AppendWithVal(labels, "c:showPercent", "0");
        AppendWithVal(labels, "c:showBubbleSize", "0");
        AppendStringReference(ser.append_child("c:cat"), "Sheet1!$A$2:$A$" + last,
                              chart.categories);
        pugi::xml_node numRef = ser.append_child("c:val").append_child("c:numRef");
        numRef.append_child("c:f").text() =
            ("Sheet1!$" + column + "$2:$" + column + "$" + last).c_str();
        pugi::xml_node cache = numRef.append_child("c:numCache");
        cache.append_child("c:formatCode").text() = "0.00";
        cache.append_child("c:ptCount").append_attribute("val") =
            static_cast<unsigned>(series[k].values.size());
        for (std::size_t i = 0; i < series[k].values.size(); ++i) {
            pugi::xml_node pt = cache.append_child("c:pt");
            pt.append_attribute("idx") = static_cast<unsigned>(i);
            pt.append_child("c:v").text() = Number(series[k].values[i]).c_str();
        }
    }
    AppendWithVal(bar, "c:gapWidth", "60");
    AppendWithVal(bar, "c:axId", "50010001");
    AppendWithVal(bar, "c:axId", "50010002");

    pugi::xml_node cat = plot.append_child("c:catAx");
    AppendWithVal(cat, "c:axId", "50010001");
    // The first chapter at the top, as in the table above it.
    AppendWithVal(cat.append_child("c:scaling"), "c:orientation", "maxMin");
    AppendWithVal(cat, "c:delete", "0");
    AppendWithVal(cat, "c:axPos", "l");
    AppendWithVal(cat, "c:tickLblPos", "nextTo");
    AppendWithVal(cat, "c:crossAx", "50010002");
    AppendWithVal(cat, "c:crosses", "autoZero");
    AppendWithVal(cat, "c:auto", "1");
    AppendWithVal(cat, "c:lblAlgn", "ctr");
    AppendWithVal(cat, "c:lblOffset", "100");
    pugi::xml_node val = plot.append_child("c:valAx");
    AppendWithVal(val, "c:axId", "50010002");
    pugi::xml_node scaling = val.append_child("c:scaling");
    AppendWithVal(scaling, "c:orientation", "minMax");
    AppendWithVal(scaling, "c:max", Number(chart.axisMax).c_str());
    AppendWithVal(scaling, "c:min", "0");
    AppendWithVal(val, "c:delete", "0");
    AppendWithVal(val, "c:axPos", "b");
    val.append_child("c:majorGridlines");
    pugi::xml_node fmt = val.append_child("c:numFmt");
    fmt.append_attribute("formatCode") = "0";
    fmt.append_attribute("sourceLinked") = "0";
    AppendWithVal(val, "c:tickLblPos", "nextTo");
    AppendWithVal(val, "c:crossAx", "50010001");
    AppendWithVal(val, "c:crosses", "max");
    AppendWithVal(val, "c:crossBetween", "between");
    if (series.size() > 1) {
        pugi::xml_node legend = c.append_child("c:legend");
        AppendWithVal(legend, "c:legendPos", "b");
        AppendWithVal(legend, "c:overlay", "0");
    }
    AppendWithVal(c, "c:plotVisOnly", "1");
    AppendWithVal(c, "c:dispBlanksAs", "gap");
    if (!workbookRelId.empty()) {
        pugi::xml_node external = space.append_child("c:externalData");
        external.append_attribute("r:id") = workbookRelId.c_str();
        AppendWithVal(external, "c:autoUpdate", "0");
    }
    return Serialize(doc);
}

}  // namespace

std::string TableXml(const std::vector<std::vector<WString>>& rows, bool keepWithNext) {
    pugi::xml_document doc;
    pugi::xml_node tbl = doc.append_child("w:tbl");
    pugi::xml_node tblPr = tbl.append_child("w:tblPr");
    pugi::xml_node width = tblPr.append_child("w:tblW");
    width.append_attribute("w:w") = "5000";
    width.append_attribute("w:type") = "pct";
    pugi::xml_node borders = tblPr.append_child("w:tblBorders");
    for (const char* side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"})
        Border(borders, side);
    std::size_t columns = 0;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    // The first column (the names) takes two fifths of the text width, the figures share
    // the rest.
    const std::string first = std::to_string(columns <= 1 ? kTableWidth : kTableWidth * 2 / 5);
    const std::string other =
        std::to_string(columns <= 1 ? 0 : (kTableWidth - kTableWidth * 2 / 5) / (columns - 1));
    pugi::xml_node grid = tbl.append_child("w:tblGrid");
    for (std::size_t i = 0; i < columns; ++i)
        grid.append_child("w:gridCol").append_attribute("w:w") = (i == 0 ? first : other).c_str();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        pugi::xml_node tr = tbl.append_child("w:tr");
        if (r == 0) tr.append_child("w:trPr").append_child("w:tblHeader");
        for (std::size_t i = 0; i < columns; ++i) {
            pugi::xml_node tc = tr.append_child("w:tc");
            tc.append_child("w:tcPr").append_child("w:tcW").append_attribute("w:w") =
                (i == 0 ? first : other).c_str();
            pugi::xml_node p = tc.append_child("w:p");
            if (keepWithNext || i > 0) {
                pugi::xml_node pPr = p.append_child("w:pPr");
                if (keepWithNext) pPr.append_child("w:keepNext");
                if (i > 0) pPr.append_child("w:jc").append_attribute("w:val") = "right";
            }
            pugi::xml_node run = p.append_child("w:r");
            if (r == 0) run.append_child("w:rPr").append_child("w:b");
            pugi::xml_node t = run.append_child("w:t");
            t.append_attribute("xml:space") = "preserve";
            t.text() = Text(i < rows[r].size() ? WStringView(rows[r][i]) : WStringView()).c_str();
        }
    }
    return Serialized(tbl);
}

std::string MarkedTableXml(const std::vector<WString>& header,
                           const std::vector<std::vector<TableCell>>& rows,
                           const std::vector<int>& widths) {
    pugi::xml_document doc;
    pugi::xml_node tbl = doc.append_child("w:tbl");
    pugi::xml_node tblPr = tbl.append_child("w:tblPr");
    pugi::xml_node width = tblPr.append_child("w:tblW");
    width.append_attribute("w:w") = "5000";
    width.append_attribute("w:type") = "pct";
    pugi::xml_node borders = tblPr.append_child("w:tblBorders");
    for (const char* side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"})
        Border(borders, side);
    tblPr.append_child("w:tblLayout").append_attribute("w:type") = "fixed";
    const std::size_t columns = widths.size();
    pugi::xml_node grid = tbl.append_child("w:tblGrid");
    for (int w : widths) grid.append_child("w:gridCol").append_attribute("w:w") = w;
    auto cellOf = [&](pugi::xml_node tr, std::size_t i, const TableCell& cell, bool bold) {
        pugi::xml_node tc = tr.append_child("w:tc");
        tc.append_child("w:tcPr").append_child("w:tcW").append_attribute("w:w") = widths[i];
        // A cell holds at least one paragraph.
        const TableCell none{CellParagraph{}};
        for (const CellParagraph& paragraph : cell.empty() ? none : cell) {
            pugi::xml_node p = tc.append_child("w:p");
            for (const MarkedRun& run : paragraph) {
                if (run.text.empty()) continue;
                pugi::xml_node r = p.append_child("w:r");
                if (bold || run.marked) {
                    pugi::xml_node rPr = r.append_child("w:rPr");
                    rPr.append_child("w:b");
                    rPr.append_child("w:bCs");
                    if (run.marked)
                        rPr.append_child("w:highlight").append_attribute("w:val") = "yellow";
                }
                pugi::xml_node t = r.append_child("w:t");
                t.append_attribute("xml:space") = "preserve";
                t.text() = Text(run.text).c_str();
            }
        }
    };
    pugi::xml_node head = tbl.append_child("w:tr");
    pugi::xml_node trPr = head.append_child("w:trPr");
    trPr.append_child("w:cantSplit");
    trPr.append_child("w:tblHeader");
    for (std::size_t i = 0; i < columns; ++i)
        cellOf(head, i, {CellParagraph{{i < header.size() ? header[i] : WString(), false}}}, true);
    for (const auto& row : rows) {
        pugi::xml_node tr = tbl.append_child("w:tr");
        for (std::size_t i = 0; i < columns; ++i)
            cellOf(tr, i, i < row.size() ? row[i] : TableCell{}, false);
    }
    return Serialized(tbl);
}

Result<std::string> AddBarChart(Package& package, const BarChart& chart, std::int64_t cx,
                                std::int64_t cy) {
    const std::string main = package.MainPartName();
    if (main.empty()) return Status::Failure("the package has no main document part");
    pugi::xml_document types;
    if (Status loaded = LoadPart(package, kContentTypesPart, types); !loaded) return loaded;
    int n = 1;
    while (package.Part("word/charts/chart" + std::to_string(n) + ".xml") != nullptr) ++n;
    const std::string part = "word/charts/chart" + std::to_string(n) + ".xml";

    std::vector<Relationship> rels = ReadRelationships(package, main);
    std::set<std::string> ids;
    for (const Relationship& r : rels) ids.insert(r.id);
    int k = 1;
    while (ids.count("rIdChart" + std::to_string(k))) ++k;
    const std::string id = "rIdChart" + std::to_string(k);
    rels.push_back({id, kChartRel, "/" + part, false});

    // The data goes along as an embedded workbook; a chart without one still draws.
    const std::string workbook = WorkbookBytes(chart);
    std::string workbookRel;
    if (!workbook.empty()) {
        const std::string name = "word/embeddings/Orvanta_Chart_Data" + std::to_string(n) + ".xlsx";
        package.SetPart(name, workbook);
        workbookRel = "rId1";
        WriteRelationships(package, part, {{workbookRel, kPackageRel, "/" + name, false}});
        bool haveDefault = false;
        for (pugi::xml_node d : types.document_element().children()) {
            if (!std::strcmp(LocalName(d), "Default") &&
                AsciiLower(d.attribute("Extension").value()) == "xlsx")
                haveDefault = true;
        }
        if (!haveDefault) {
            pugi::xml_node d = types.document_element().prepend_child("Default");
            d.append_attribute("Extension") = "xlsx";
            d.append_attribute("ContentType") = kWorkbookType;
        }
    }
    package.SetPart(part, ChartPartXml(chart, workbookRel));
    pugi::xml_node o = types.document_element().append_child("Override");
    o.append_attribute("PartName") = ("/" + part).c_str();
    o.append_attribute("ContentType") = kChartType;
    package.SetPart(kContentTypesPart, Serialize(types));
    WriteRelationships(package, main, rels);

    pugi::xml_document doc;
    pugi::xml_node p = doc.append_child("w:p");
    pugi::xml_node inl = p.append_child("w:r").append_child("w:drawing").append_child("wp:inline");
    for (const char* d : {"distT", "distB", "distL", "distR"}) inl.append_attribute(d) = "0";
    pugi::xml_node extent = inl.append_child("wp:extent");
    extent.append_attribute("cx") = static_cast<long long>(cx);
    extent.append_attribute("cy") = static_cast<long long>(cy);
    pugi::xml_node effect = inl.append_child("wp:effectExtent");
    for (const char* d : {"l", "t", "r", "b"}) effect.append_attribute(d) = "0";
    pugi::xml_node docPr = inl.append_child("wp:docPr");
    docPr.append_attribute("id") = 90000 + n;
    docPr.append_attribute("name") = ("Chart " + std::to_string(n)).c_str();
    inl.append_child("wp:cNvGraphicFramePr");
    pugi::xml_node data = inl.append_child("a:graphic").append_child("a:graphicData");
    data.append_attribute("uri") = "http://schemas.openxmlformats.org/drawingml/2006/chart";
    data.append_child("c:chart").append_attribute("r:id") = id.c_str();
    return Serialized(p);
}

}  // namespace orvanta::word
