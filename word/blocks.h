// Content the report types at its bookmark besides plain lines: tables and native charts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"
#include "word/package.h"

namespace orvanta::word {

// One block typed at the bookmark: a line of text, or (when `xml` is not empty) body content
// placed as it is: elements with the prefixes w:, r:, wp:, a: and c:, as the builders below
// write them.
struct BodyBlock {
    // A line converts implicitly, so a list of blocks reads like a list of lines.
    BodyBlock(WString line) : text(std::move(line)) {}
    BodyBlock(const char16_t* line) : text(line) {}
    static BodyBlock Line(WString line) { return BodyBlock(std::move(line)); }
    static BodyBlock Xml(std::string xml) {
        BodyBlock block(WString{});
        block.xml = std::move(xml);
        return block;
    }
    // A line that stays on the page of the block after it (a heading over its table).
    static BodyBlock KeptWithNext(WString line) {
        BodyBlock block(std::move(line));
        block.keepWithNext = true;
        return block;
    }
    // An empty paragraph that ends the section here, with the page of the document's last
    // section: what follows starts a section (and a page) of its own.
    static BodyBlock SectionEnd() {
        BodyBlock block(WString{});
        block.endsSection = true;
        return block;
    }
    WString text;
    std::string xml;
    bool keepWithNext = false;  // lines only
    bool endsSection = false;
};

// A table with single borders; the first row is a bold header row repeated on every page.
// With `keepWithNext` its rows stay on the page of what follows (a chart of the same figures).
std::string TableXml(const std::vector<std::vector<WString>>& rows, bool keepWithNext = false);

// A table whose cells hold paragraphs of runs, some of them marked (bold and highlighted):
// the side-by-side comparison. The first row is a bold header row repeated on every page;
// rows may break across pages. `widths` are the columns' widths in twips.
struct MarkedRun {
    WString text;
    bool marked = false;
};
using CellParagraph = std::vector<MarkedRun>;
using TableCell = std::vector<CellParagraph>;
std::string MarkedTableXml(const std::vector<WString>& header,
                           const std::vector<std::vector<TableCell>>& rows,
                           const std::vector<int>& widths);

// A clustered bar chart: one category per group of bars, one bar per series.
struct ChartSeries {
    WString name;
    std::vector<double> values;
};
struct BarChart {
    WString title;
    WString seriesName;  // the first series
    std::vector<WString> categories;
    std::vector<double> values;
    std::vector<ChartSeries> moreSeries;  // drawn beside the first, in this order
    double axisMax = 100.0;
};

// Adds the chart as a DrawingML chart part of the main document (its content type and a
// relationship from the main part), so Word, WPS and LibreOffice draw it and a user can
// restyle it. Returns the body XML of a paragraph that shows it, `cx` × `cy` EMU, or why the
// package cannot take it.
Result<std::string> AddBarChart(Package& package, const BarChart& chart, std::int64_t cx,
                                std::int64_t cy);

}  // namespace orvanta::word
