#include "orvanta/core/report/analysis.h"

#include <algorithm>
#include <climits>
#include <map>
#include <unordered_map>
#include <unordered_set>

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
        if (unit.pieces[j].size() <= kShortPieceLength) continue;  // never queried, no figure
        auto it = scored.find(static_cast<std::int32_t>(j));
        if (it == scored.end()) break;  // not reached by the querying
        if (!quoted[j]) values.push_back(it->second);
        if (static_cast<double>(it->second) >= kFlagThreshold) break;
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

std::vector<std::pair<std::size_t, std::size_t>> SharedStretches(WStringView text,
                                                                 WStringView other) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    const std::size_t k = kMarkedStretchLength;
    if (text.size() < k || other.size() < k) return spans;
    std::unordered_set<WStringView> grams;
    grams.reserve(other.size());
    for (std::size_t j = 0; j + k <= other.size(); ++j) grams.insert(other.substr(j, k));
    for (std::size_t i = 0; i + k <= text.size(); ++i) {
        if (!grams.count(text.substr(i, k))) continue;
        if (!spans.empty() && spans.back().second >= i)
            spans.back().second = i + k;
        else
            spans.emplace_back(i, i + k);
    }
    return spans;
}

std::int64_t UnitCharacters(const CheckUnit& unit) {
    std::int64_t n = 0;
    for (const WString& piece : unit.pieces) n += static_cast<std::int64_t>(piece.size());
    return n;
}

bool IsWebAddress(WStringView url) {
    const std::string lower = AsciiLower(WideToUtf8(url.substr(0, 8)));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

ReportAnalysis AnalyseResults(const CheckUnitList& units, const ResultModel& results,
                              const DocumentOutline& outline) {
    ReportAnalysis analysis;
    const std::size_t n = units.size();
    // The scores of each unit's queried pieces, by piece position, and its best piece.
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
    std::vector<bool> checked(n), flagged(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        checked[i] = !TooShortToCheck(units[i]);
        if (!checked[i]) ++analysis.unitsTooShort;
    }
    for (std::int32_t u : results.flaggedUnits) {
        if (u >= 0 && static_cast<std::size_t>(u) < n && checked[static_cast<std::size_t>(u)])
            flagged[static_cast<std::size_t>(u)] = true;
    }

    // The figure without quotations and the reference list: each checked unit left weighs
    // the same, as in the overall figure.
    const auto references = ReferenceListRanges(outline);
    float sum = 0.0f;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!checked[i] || InRanges(units[i].paragraphNumber, references)) continue;
        float figure = 0.0f;
        if (!UnitFigureWithoutQuotes(units[i], unitSimilarity(i), scored[i], &figure)) continue;
        sum += figure;
        ++counted;
    }
    analysis.similarityExcludingQuotes = counted == 0 ? 0.0f : sum / static_cast<float>(counted);

    // The copied share, and each source document's part of it: a flagged unit's characters
    // go to the source of its best piece.
    std::int64_t copied = 0;
    std::unordered_map<std::u16string, std::size_t> index;
    for (std::size_t i = 0; i < n; ++i) {
        if (!checked[i]) continue;
        const std::int64_t chars = UnitCharacters(units[i]);
        analysis.checkedCharacters += chars;
        if (!flagged[i]) continue;
        copied += chars;
        const PieceScore* b = best[i];
        // A source without title or address names no document.
        if (b == nullptr || (b->source.url.empty() && b->source.title.empty())) continue;
        auto [it, fresh] = index.emplace(SourceKey(b->source), analysis.sourceDocuments.size());
        if (fresh) analysis.sourceDocuments.push_back({b->source, 0, 0.0f});
        analysis.sourceDocuments[it->second].characters += chars;
    }
    auto share = [](std::int64_t part, std::int64_t whole) {
        return whole <= 0
                   ? 0.0f
                   : static_cast<float>(static_cast<double>(part) / static_cast<double>(whole));
    };
    analysis.copiedShare = share(copied, analysis.checkedCharacters);
    for (SourceDocument& d : analysis.sourceDocuments)
        d.share = share(d.characters, analysis.checkedCharacters);
    std::stable_sort(analysis.sourceDocuments.begin(), analysis.sourceDocuments.end(),
                     [](const SourceDocument& a, const SourceDocument& b) {
                         return a.characters > b.characters;
                     });
    if (!analysis.sourceDocuments.empty()) analysis.largest = analysis.sourceDocuments.front();

    // Each flagged paragraph beside the passage of its best piece.
    for (std::size_t i = 0; i < n; ++i) {
        if (!flagged[i]) continue;
        SourceDetail d;
        d.unit = static_cast<std::int32_t>(i);
        d.paragraphNumber = units[i].paragraphNumber;
        d.paragraphText = units[i].paragraphText;
        d.similarity = unitSimilarity(i);
        if (const PieceScore* b = best[i]) {
            d.source = b->source;
            d.matchedText = PlainTextOfMarkup(b->passage, kMaxKeptPassageLength);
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
        std::int64_t chars = 0, copied = 0;
        std::int32_t units = 0;
        float similarities = 0.0f;  // summed in float in list order, as the overall figure
    };
    std::vector<Sums> sums(tops.size() + 1);  // [0]: the preface
    for (std::size_t i = 0; i < n; ++i) {
        if (!checked[i]) continue;
        const std::int32_t number = units[i].paragraphNumber;
        auto after = std::upper_bound(
            tops.begin(), tops.end(), number,
            [](std::int32_t v, const Heading* h) { return v < h->paragraphNumber; });
        Sums& s = sums[static_cast<std::size_t>(after - tops.begin())];
        const std::int64_t chars = UnitCharacters(units[i]);
        s.chars += chars;
        if (flagged[i]) s.copied += chars;
        ++s.units;
        s.similarities += unitSimilarity(i);
    }
    auto figure = [&](WString title, const Sums& s) {
        return ChapterFigure{std::move(title), s.chars, s.units,
                             s.units == 0 ? 0.0f : s.similarities / static_cast<float>(s.units),
                             share(s.copied, s.chars)};
    };
    if (tops.empty() || sums[0].units > 0)
        analysis.chapters.push_back(figure(u"前言部分", sums[0]));
    for (std::size_t k = 0; k < tops.size(); ++k) {
        WString title = tops[k]->text.substr(0, kMaxTitleLength);
        // Cut between characters: half a surrogate pair would show as a replacement mark.
        if (title.size() < tops[k]->text.size() && title.back() >= 0xD800 && title.back() <= 0xDBFF)
            title.pop_back();
        analysis.chapters.push_back(figure(std::move(title), sums[k + 1]));
    }
    return analysis;
}

}  // namespace orvanta
