// What the report adds beside the similarity: the figure without quotations and the reference
// list, the single source that matched most, where each flagged paragraph came from, and how
// each chapter stands. Computed from the result model alone; the figures of the comparison
// itself are not touched.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "orvanta/core/document/check_units.h"
#include "orvanta/core/engine/result_model.h"

namespace orvanta {

// A quotation counts from this many characters between its marks.
constexpr std::size_t kMinQuotationLength = 10;

// [begin, end) spans of `text` inside “ ”, 「 」 or 『 』 (marks included) whose inner text has
// at least kMinQuotationLength characters; a mark that is never closed opens nothing.
std::vector<std::pair<std::size_t, std::size_t>> QuotedSpans(WStringView text);

// A heading that opens the reference list: 参考文献, 参考资料, References or Bibliography,
// with any numbering before it and a colon after it.
bool IsReferenceListHeading(WStringView heading);

// Paragraph numbers [first, last] of each reference list: after such a heading, up to the next
// heading of the same or a higher level (the end of the document: INT32_MAX).
std::vector<std::pair<std::int32_t, std::int32_t>> ReferenceListRanges(
    const DocumentOutline& outline);

struct ChapterFigure {
    WString title;  // the heading's text; "前言部分" for text before the first one
    std::int64_t characters = 0;  // checked characters of its units
    float similarity = 0.0f;      // units' similarities weighted by their characters
};

struct SourceDetail {
    std::int32_t paragraphNumber = 0;
    float similarity = 0.0f;  // the unit's
    MatchSource source;       // the result its best piece was scored against
    WString matchedText;      // the highlighted passage, markup removed
};

struct LargestSource {
    MatchSource source;
    float share = 0.0f;  // matched characters / the document's checked characters
};

struct ReportAnalysis {
    float similarityExcludingQuotes = 0.0f;
    LargestSource largest;
    std::vector<SourceDetail> details;  // one per flagged unit, by paragraph number
    std::vector<ChapterFigure> chapters;
};

ReportAnalysis AnalyseResults(const CheckUnitList& units, const ResultModel& results,
                              const DocumentOutline& outline);

// "http://" or "https://" (any case): an address the report may show as a link.
bool IsWebAddress(WStringView url);

}  // namespace orvanta
