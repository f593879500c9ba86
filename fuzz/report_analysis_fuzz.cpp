// libFuzzer target: the report's analysis over made-up units, headings and scores. Whatever
// the result model holds, the figures stay fractions, the chapters share out exactly the
// checked characters, and every title is whole text within its length.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "orvanta/core/report/analysis.h"

using namespace orvanta;

namespace {

WString Text(FuzzedDataProvider& in, std::size_t max) {
    static const WString kWords[] = {u"参考文献",
                                     u"References:",
                                     u"第一章 绪论",
                                     u"1. 引言",
                                     u"“这是一段足够长的引文内容啊”",
                                     u"「短」",
                                     u"😀😀",
                                     u"『另一段很长很长的引用文字』"};
    if (in.ConsumeBool()) return kWords[in.ConsumeIntegralInRange<std::size_t>(0, 7)];
    return Utf8ToWideAll(in.ConsumeRandomLengthString(max));
}

bool Fraction(float f) {
    return f >= 0.0f && f <= 1.0f;
}

bool WholeText(const WString& text) {
    return text.empty() || !(text.back() >= 0xD800 && text.back() <= 0xDBFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    CheckUnitList units;
    std::int32_t number = 0;
    const std::size_t unitCount = in.ConsumeIntegralInRange<std::size_t>(0, 24);
    for (std::size_t i = 0; i < unitCount; ++i) {
        CheckUnit unit;
        unit.paragraphText = Text(in, 300);
        number += in.ConsumeIntegralInRange<std::int32_t>(0, 4);
        unit.paragraphNumber = number;
        // Pieces are consecutive blocks of the text, now and then one that is not in it.
        for (std::size_t at = 0; at < unit.paragraphText.size();) {
            const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(1, 80);
            unit.pieces.push_back(unit.paragraphText.substr(at, n));
            at += n;
        }
        if (in.ConsumeBool()) unit.pieces.push_back(Text(in, 40));
        units.Insert(std::move(unit));
    }
    DocumentOutline outline;
    number = 0;
    const std::size_t headingCount = in.ConsumeIntegralInRange<std::size_t>(0, 12);
    for (std::size_t i = 0; i < headingCount; ++i) {
        Heading h;
        number += in.ConsumeIntegralInRange<std::int32_t>(0, 6);
        h.paragraphNumber = number;
        h.level = in.ConsumeIntegralInRange<std::int32_t>(0, 8);
        h.text = Text(in, 260);
        outline.headings.push_back(std::move(h));
    }
    ResultModel results;
    const std::size_t n = units.size();
    const std::size_t similarityCount = in.ConsumeIntegralInRange<std::size_t>(0, n + 1);
    for (std::size_t i = 0; i < similarityCount; ++i)
        results.unitSimilarities.push_back(in.ConsumeProbability<float>());
    for (std::int32_t u = -1; u <= static_cast<std::int32_t>(n); ++u)
        if (in.ConsumeBool()) results.flaggedUnits.push_back(u);
    const std::size_t scoreCount = in.ConsumeIntegralInRange<std::size_t>(0, 32);
    for (std::size_t i = 0; i < scoreCount; ++i) {
        PieceScore s;
        s.unit = in.ConsumeIntegralInRange<std::int32_t>(-1, static_cast<std::int32_t>(n));
        s.piece = in.ConsumeIntegralInRange<std::int32_t>(-1, 8);
        s.similarity = in.ConsumeProbability<float>();
        s.passage = Text(in, 120);
        s.source.title = Text(in, 60);
        s.source.url = Text(in, 60);
        results.pieceScores.push_back(std::move(s));
    }

    const ReportAnalysis analysis = AnalyseResults(units, results, outline);
    if (!Fraction(analysis.similarityExcludingQuotes) || !Fraction(analysis.largest.share) ||
        !Fraction(analysis.copiedShare))
        std::abort();
    // Only the units long enough to check count, each in one chapter.
    std::int64_t checked = 0, shared = 0;
    std::int32_t checkable = 0, counted = 0;
    for (const CheckUnit& unit : units) {
        if (TooShortToCheck(unit)) continue;
        ++checkable;
        for (const WString& piece : unit.pieces) checked += static_cast<std::int64_t>(piece.size());
    }
    for (const ChapterFigure& chapter : analysis.chapters) {
        shared += chapter.characters;
        counted += chapter.units;
        if (!Fraction(chapter.similarity) || !Fraction(chapter.copiedShare) ||
            chapter.title.empty())
            std::abort();
        if (chapter.title.size() > kMaxTitleLength || !WholeText(chapter.title)) std::abort();
    }
    if (shared != checked || shared != analysis.checkedCharacters) std::abort();
    if (counted != checkable || counted + analysis.unitsTooShort != static_cast<std::int32_t>(n))
        std::abort();
    // Source documents: largest first, their characters a part of the flagged ones.
    std::int64_t attributed = 0;
    for (std::size_t i = 0; i < analysis.sourceDocuments.size(); ++i) {
        const SourceDocument& d = analysis.sourceDocuments[i];
        attributed += d.characters;
        if (!Fraction(d.share) || d.characters <= 0) std::abort();
        if (i > 0 && analysis.sourceDocuments[i - 1].characters < d.characters) std::abort();
    }
    if (attributed > checked) std::abort();
    if (analysis.details.size() > results.flaggedUnits.size()) std::abort();
    for (std::size_t i = 0; i < analysis.details.size(); ++i) {
        const SourceDetail& d = analysis.details[i];
        if (i > 0 && analysis.details[i - 1].paragraphNumber > d.paragraphNumber) std::abort();
        if (!Fraction(d.similarity) || d.matchedText.size() > kMaxKeptPassageLength ||
            !WholeText(d.matchedText))
            std::abort();
        for (const auto& [b, e] : SharedStretches(d.paragraphText, d.matchedText))
            if (e <= b || e > d.paragraphText.size()) std::abort();
    }
    for (const auto& [first, last] : ReferenceListRanges(outline))
        if (first > last) std::abort();

    // Quotations: ascending, apart, each from an opening mark to its own closing one.
    for (const CheckUnit& unit : units) {
        std::size_t end = 0;
        for (const auto& [b, e] : QuotedSpans(unit.paragraphText)) {
            if (b < end || e <= b || e > unit.paragraphText.size()) std::abort();
            if (e - b - 2 < kMinQuotationLength) std::abort();
            const char16_t open = unit.paragraphText[b], close = unit.paragraphText[e - 1];
            if (!((open == u'\u201C' && close == u'\u201D') ||
                  (open == u'\u300C' && close == u'\u300D') ||
                  (open == u'\u300E' && close == u'\u300F')))
                std::abort();
            end = e;
        }
    }
    return 0;
}
