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

// Two figures on two bases, for the whole document and for each chapter: the similarity is
// the mean of the checked units' similarities, every unit weighing the same (so the chapters'
// figures, weighted by their units, make the overall one); the copied share counts characters:
// those of the flagged units over those of all checked units.
struct ChapterFigure {
    WString title;  // the heading's text; "前言部分" for text before the first one
    std::int64_t characters = 0;  // characters of its checked units
    std::int32_t units = 0;       // its checked units
    float similarity = 0.0f;      // the mean of its checked units' similarities
    float copiedShare = 0.0f;     // characters of its flagged units / `characters`
};

// A flagged paragraph beside the passage it was found in.
struct SourceDetail {
    std::int32_t unit = 0;  // position in the check unit list
    std::int32_t paragraphNumber = 0;
    WString paragraphText;
    float similarity = 0.0f;  // the unit's
    MatchSource source;       // the result its best piece was scored against
    WString matchedText;      // the highlighted passage of that result, markup removed
};

// One document the flagged paragraphs were found in (same title and address): the characters
// of the flagged units whose best piece came from it, and their share of all checked
// characters.
struct SourceDocument {
    MatchSource source;
    std::int64_t characters = 0;
    float share = 0.0f;
};

struct ReportAnalysis {
    float similarityExcludingQuotes = 0.0f;
    float copiedShare = 0.0f;                     // characters of flagged units / of checked units
    std::int64_t checkedCharacters = 0;           // characters of the checked units
    std::int32_t unitsTooShort = 0;               // units too short to check
    std::vector<SourceDocument> sourceDocuments;  // largest share first
    SourceDocument largest;  // the first of sourceDocuments; empty with share 0 when none
    std::vector<SourceDetail> details;  // one per flagged unit, by paragraph number
    std::vector<ChapterFigure> chapters;
};

// The characters a unit counts with: those of its pieces.
std::int64_t UnitCharacters(const CheckUnit& unit);

ReportAnalysis AnalyseResults(const CheckUnitList& units, const ResultModel& results,
                              const DocumentOutline& outline);

// Stretches of `text` that the other text shares: every position covered by a run of
// kMarkedStretchLength or more characters found in `other`, as ascending, disjoint
// [begin, end) spans. Marks the same wording on both sides of the comparison.
constexpr std::size_t kMarkedStretchLength = 5;
std::vector<std::pair<std::size_t, std::size_t>> SharedStretches(WStringView text,
                                                                 WStringView other);

// "http://" or "https://" (any case): an address the report may show as a link.
bool IsWebAddress(WStringView url);

}  // namespace orvanta
