#include "orvanta/core/report/analysis.h"

#include <algorithm>
#include <climits>
#include <map>
#include <unordered_map>

#include "orvanta/core/engine/scoring.h"

namespace orvanta {

namespace {

struct QuotePair {
    char16_t open, close;
};
constexpr QuotePair kQuotes[] = {
    {u'\u201C', u'\u201D'}, {u'\u300C', u'\u300D'}, {u'\u300E', u'\u300F'}};

// Positions of a unit's pieces in its paragraph text: pieces are trimmed consecutive blocks,
// so each is found from where the previous one ended. npos for one that is not found.
std::vector<std::size_t> PiecePositions(const CheckUnit& unit) {
    std::vector<std::size_t> at;
    std::size_t cursor = 0;
    for (const WString& piece : unit.pieces) {
        const std::size_t p = unit.paragraphText.find(piece, cursor);
        at.push_back(p);
        if (p != WString::npos) cursor = p + piece.size();
    }
    return at;
}

std::size_t QuotedCharacters(std::size_t begin, std::size_t end,
                             const std::vector<std::pair<std::size_t, std::size_t>>& spans) {
    std::size_t n = 0;
    for (const auto& [b, e] : spans) {
        const std::size_t lo = std::max(begin, b), hi = std::min(end, e);
        if (lo < hi) n += hi - lo;
    }
    return n;
}

bool InRanges(std::int32_t number,
              const std::vector<std::pair<std::int32_t, std::int32_t>>& ranges) {
    for (const auto& [first, last] : ranges) {
        if (number >= first && number <= last) return true;
    }
    return false;
}

std::int64_t CheckedCharacters(const CheckUnit& unit) {
    std::int64_t n = 0;
    for (const WString& piece : unit.pieces) n += static_cast<std::int64_t>(piece.size());
    return n;
}

// The unit's figure with its quoted pieces (more than half inside quotation marks) left out;
// false when nothing of it is left. Pieces after the one that ended the unit's querying were
// never scored and stay out as they did.
bool UnitFigureWithoutQuotes(const CheckUnit& unit, float unitSimilarity,
                             const std::map<std::int32_t, float>& scored, float* figure) {
    const auto spans = QuotedSpans(unit.paragraphText);
    if (spans.empty()) {
        *figure = unitSimilarity;
        return true;
    }
    const std::vector<std::size_t> at = PiecePositions(unit);
    std::vector<bool> quoted(unit.pieces.size(), false);
    bool any = false;
    for (std::size_t j = 0; j < unit.pieces.size(); ++j) {
        if (at[j] == WString::npos) continue;
        const std::size_t q = QuotedCharacters(at[j], at[j] + unit.pieces[j].size(), spans);
        quoted[j] = 2 * q > unit.pieces[j].size();
        any = any || quoted[j];
    }
    if (!any) {
        *figure = unitSimilarity;
        return true;
    }
    std::vector<float> values;
    for (std::size_t j = 0; j < unit.pieces.size(); ++j) {
        const bool isShort = unit.pieces[j].size() <= kShortPieceLength;
        auto it = scored.find(static_cast<std::int32_t>(j));
        if (!isShort && it == scored.end()) break;  // not reached by the querying
        const float value = isShort ? 1.0f : it->second;
        if (!quoted[j]) values.push_back(value);
        if (!isShort && static_cast<double>(value) >= kFlagThreshold) break;
    }
    if (values.empty()) return false;
    *figure = AverageSimilarity(values, true);
    return true;
}

// What tells one source from another across queries: its title with its address up to the
// query part. The search engine's title links are redirects whose query differs for every
// search of the same page ("…/link?url=<token>"), so the whole address would make each
// piece a source of its own.
std::u16string SourceKey(const MatchSource& source) {
    const std::size_t query = source.url.find_first_of(u"?#");
    return source.title + u'\x01' + source.url.substr(0, query);
}

WString StripLeadingNumbering(WStringView text) {
    std::size_t i = 0;
    static constexpr WStringView kNumbering =
        u"0123456789.、．()（） \u3000\t一二三四五六七八九十零〇第章节";
    auto isNumbering = [](char16_t c) { return kNumbering.find(c) != WStringView::npos; };
    while (i < text.size() && isNumbering(text[i])) ++i;
    return WString(text.substr(i));
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> QuotedSpans(WStringView text) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t i = 0;
    while (i < text.size()) {
        const QuotePair* pair = nullptr;
        for (const QuotePair& q : kQuotes) {
            if (text[i] == q.open) pair = &q;
        }
        if (pair == nullptr) {
            ++i;
            continue;
        }
        const std::size_t close = text.find(pair->close, i + 1);
        if (close == WStringView::npos) {
            ++i;  // never closed: no quotation; a later pair may still be one
            continue;
        }
        if (close - i - 1 >= kMinQuotationLength) spans.emplace_back(i, close + 1);
        i = close + 1;
    }
    return spans;
}

bool IsReferenceListHeading(WStringView heading) {
    WString t = TrimWhiteSpace(heading);
    while (!t.empty() && (t.back() == u':' || t.back() == u'：')) t.pop_back();
    t = TrimWhiteSpace(StripLeadingNumbering(t));
    if (t == u"参考文献" || t == u"参考资料" || t == u"主要参考文献") return true;
    const std::string lower = AsciiLower(WideToUtf8(t));
    return lower == "references" || lower == "bibliography" || lower == "reference";
}

std::vector<std::pair<std::int32_t, std::int32_t>> ReferenceListRanges(
    const DocumentOutline& outline) {
    std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
    const auto& h = outline.headings;
    for (std::size_t i = 0; i < h.size(); ++i) {
        if (!IsReferenceListHeading(h[i].text)) continue;
        std::int32_t last = INT32_MAX;
        for (std::size_t k = i + 1; k < h.size(); ++k) {
            if (h[k].level <= h[i].level) {
                last = h[k].paragraphNumber - 1;
                break;
            }
        }
        if (last > h[i].paragraphNumber) ranges.emplace_back(h[i].paragraphNumber + 1, last);
    }
    return ranges;
}

bool IsWebAddress(WStringView url) {
    const std::string lower = AsciiLower(WideToUtf8(url.substr(0, 8)));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

ReportAnalysis AnalyseResults(const CheckUnitList& units, const ResultModel& results,
                              const DocumentOutline& outline) {
    ReportAnalysis analysis;
    const std::size_t n = units.size();
    // The scores of each unit's queried pieces, by piece position.
    std::vector<std::map<std::int32_t, float>> scored(n);
    std::vector<const PieceScore*> best(n, nullptr);
    for (const PieceScore& s : results.pieceScores) {
        if (s.unit < 0 || static_cast<std::size_t>(s.unit) >= n) continue;
        scored[static_cast<std::size_t>(s.unit)].emplace(s.piece, s.similarity);
        const PieceScore*& b = best[static_cast<std::size_t>(s.unit)];
        if (b == nullptr || s.similarity > b->similarity) b = &s;
    }
    auto unitSimilarity = [&](std::size_t i) {
        return i < results.unitSimilarities.size() ? results.unitSimilarities[i] : 0.0f;
    };

    // The figure without quotations and the reference list: each unit left weighs the same,
    // as in the overall figure.
    const auto references = ReferenceListRanges(outline);
    float sum = 0.0f;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (InRanges(units[i].paragraphNumber, references)) continue;
        float figure = 0.0f;
        if (!UnitFigureWithoutQuotes(units[i], unitSimilarity(i), scored[i], &figure)) continue;
        sum += figure;
        ++counted;
    }
    analysis.similarityExcludingQuotes = counted == 0 ? 0.0f : sum / static_cast<float>(counted);

    // The single source that matched most: the characters of the pieces scored against it,
    // each weighted by its similarity, over all checked characters.
    std::int64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) total += CheckedCharacters(units[i]);
    std::vector<std::pair<MatchSource, double>> matched;
    std::unordered_map<std::u16string, std::size_t> index;
    for (const PieceScore& s : results.pieceScores) {
        if (static_cast<double>(s.similarity) <= kListedSourceThreshold) continue;
        if (s.source.url.empty() && s.source.title.empty()) continue;
        if (s.unit < 0 || static_cast<std::size_t>(s.unit) >= n) continue;
        const CheckUnit& unit = units[static_cast<std::size_t>(s.unit)];
        if (s.piece < 0 || static_cast<std::size_t>(s.piece) >= unit.pieces.size()) continue;
        const std::u16string key = SourceKey(s.source);
        auto [it, fresh] = index.emplace(key, matched.size());
        if (fresh) matched.emplace_back(s.source, 0.0);
        matched[it->second].second +=
            static_cast<double>(unit.pieces[static_cast<std::size_t>(s.piece)].size()) *
            static_cast<double>(s.similarity);
    }
    double most = 0.0;
    for (const auto& [source, chars] : matched) {
        if (chars > most) {
            most = chars;
            analysis.largest.source = source;
        }
    }
    if (total > 0) {
        analysis.largest.share =
            static_cast<float>(std::min(1.0, most / static_cast<double>(total)));
    }

    // Where each flagged paragraph came from: its best-scoring piece.
    for (std::int32_t u : results.flaggedUnits) {
        if (u < 0 || static_cast<std::size_t>(u) >= n) continue;
        SourceDetail d;
        d.paragraphNumber = units[static_cast<std::size_t>(u)].paragraphNumber;
        d.similarity = unitSimilarity(static_cast<std::size_t>(u));
        if (const PieceScore* b = best[static_cast<std::size_t>(u)]) {
            d.source = b->source;
            d.matchedText = PlainTextOfMarkup(b->passage, 400);
        }
        analysis.details.push_back(std::move(d));
    }
    std::stable_sort(analysis.details.begin(), analysis.details.end(),
                     [](const SourceDetail& a, const SourceDetail& b) {
                         return a.paragraphNumber < b.paragraphNumber;
                     });

    // Chapters: each top-level heading opens one; what comes before the first is the preface.
    // A heading without text (an empty paragraph in a heading style) names nothing and opens
    // nothing: its text stays in the chapter before it.
    std::vector<const Heading*> tops;
    for (const Heading& h : outline.headings) {
        if (h.level == 0 && !h.text.empty()) tops.push_back(&h);
    }
    struct Sums {
        std::int64_t chars = 0;
        double weighted = 0.0;
    };
    std::vector<Sums> sums(tops.size() + 1);  // [0]: the preface
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t number = units[i].paragraphNumber;
        auto after = std::upper_bound(
            tops.begin(), tops.end(), number,
            [](std::int32_t v, const Heading* h) { return v < h->paragraphNumber; });
        Sums& s = sums[static_cast<std::size_t>(after - tops.begin())];
        const std::int64_t chars = CheckedCharacters(units[i]);
        s.chars += chars;
        s.weighted += static_cast<double>(chars) * static_cast<double>(unitSimilarity(i));
    }
    auto figure = [](const Sums& s) {
        return s.chars == 0 ? 0.0f : static_cast<float>(s.weighted / static_cast<double>(s.chars));
    };
    if (tops.empty() || sums[0].chars > 0) {
        analysis.chapters.push_back({u"前言部分", sums[0].chars, figure(sums[0])});
    }
    for (std::size_t k = 0; k < tops.size(); ++k) {
        WString title = tops[k]->text.substr(0, kMaxTitleLength);
        // Cut between characters: half a surrogate pair would show as a replacement mark.
        if (title.size() < tops[k]->text.size() && title.back() >= 0xD800 && title.back() <= 0xDBFF)
            title.pop_back();
        analysis.chapters.push_back({std::move(title), sums[k + 1].chars, figure(sums[k + 1])});
    }
    return analysis;
}

}  // namespace orvanta
