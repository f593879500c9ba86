#include "orvanta/core/engine/scoring.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvanta {

int EditDistance(const char* s, std::size_t ls, const char* t, std::size_t lt) {
    // Bit-parallel Levenshtein (Myers, in Hyyrö's form for whole-string distance): the shorter
    // string's column of the table is held as vertical +1/-1 bit vectors, 64 rows a word, and
    // each byte of the longer string advances it in a few word operations. Memory is linear in
    // the shorter string, so a 76-byte piece against a megabyte passage needs a few words, not
    // a table of 77 million cells.
    if (ls > lt) {
        std::swap(s, t);
        std::swap(ls, lt);
    }
    if (ls == 0) return static_cast<int>(std::min<std::size_t>(lt, INT_MAX));
    const auto* pattern = reinterpret_cast<const unsigned char*>(s);
    const auto* text = reinterpret_cast<const unsigned char*>(t);
    const std::size_t words = (ls + 63) / 64;
    // match[c * words + w]: rows of word w where the shorter string holds byte c.
    std::vector<std::uint64_t> match(256 * words, 0);
    for (std::size_t i = 0; i < ls; ++i) match[pattern[i] * words + i / 64] |= 1ull << (i % 64);
    std::vector<std::uint64_t> plus(words, ~0ull);  // vertical delta +1 (the first column)
    std::vector<std::uint64_t> minus(words, 0);     // vertical delta -1
    const std::uint64_t lastRow = 1ull << ((ls - 1) % 64);
    std::size_t distance = ls;
    for (std::size_t j = 0; j < lt; ++j) {
        const std::uint64_t* eqColumn = &match[text[j] * words];
        int carry = 1;  // the top row grows by one per column
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint64_t carryMinus = carry < 0 ? 1 : 0;
            const std::uint64_t carryPlus = carry > 0 ? 1 : 0;
            const std::uint64_t pv = plus[w];
            const std::uint64_t mv = minus[w];
            std::uint64_t eq = eqColumn[w];
            const std::uint64_t xv = eq | mv;
            eq |= carryMinus;
            const std::uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
            std::uint64_t ph = mv | ~(xh | pv);
            std::uint64_t mh = pv & xh;
            const std::uint64_t high = w + 1 == words ? lastRow : 1ull << 63;
            carry = (ph & high) ? 1 : ((mh & high) ? -1 : 0);
            ph = (ph << 1) | carryPlus;
            mh = (mh << 1) | carryMinus;
            plus[w] = mh | ~(xv | ph);
            minus[w] = ph & xv;
        }
        distance += static_cast<std::size_t>(static_cast<std::ptrdiff_t>(carry));
    }
    return static_cast<int>(std::min<std::size_t>(distance, INT_MAX));
}

namespace {

float Similarity(std::size_t la, std::size_t lb, int dist) {
    const std::size_t n = std::max(la, lb);
    if (static_cast<std::size_t>(static_cast<unsigned int>(dist)) < n) {
        return static_cast<float>(1.0 - static_cast<double>(dist) / static_cast<double>(n));
    }
    return 0.0f;
}

}  // namespace

float TextSimilarity(std::string_view a, std::string_view b) {
    return Similarity(a.size(), b.size(), EditDistance(a, b));
}

float TextSimilarity(const GbkResult& a, const GbkResult& b) {
    if (!a.ok || !b.ok) return Similarity(a.bytes.size(), b.bytes.size(), INT_MAX);
    return TextSimilarity(a.bytes, b.bytes);
}

float ScorePiece(WStringView piece, const MatchList& matches, std::size_t* best) {
    const GbkResult pieceBytes = WideToGbk(piece.substr(0, kScoredPieceLength));
    if (matches.empty()) return 0.0f;
    float sum = 0.0f;
    float highest = -1.0f;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const float d = TextSimilarity(WideToGbk(matches[i]), pieceBytes);
        if (d > highest && best != nullptr) *best = i;
        highest = std::max(highest, d);
        if (d >= kCopiedPassageScore) return 1.0f;
        sum += d;
    }
    return sum / static_cast<float>(matches.size());
}

float AverageSimilarity(const std::vector<float>& values, bool saturate) {
    if (values.empty()) return 0.0f;  // a run without units: no division by zero
    if (saturate) {
        for (float v : values) {
            if (static_cast<double>(v) >= kFlagThreshold) return 1.0f;
        }
    }
    float sum = 0.0f;
    for (float v : values) sum += v;
    return sum / static_cast<float>(values.size());
}

bool TooShortToCheck(const CheckUnit& unit) {
    for (const WString& piece : unit.pieces) {
        if (piece.size() > kShortPieceLength) return false;
    }
    return true;
}

float OverallSimilarity(const UnitSimilarityList& similarities, const CheckUnitList* units) {
    float sum = 0.0f;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < similarities.size(); ++i) {
        if (units != nullptr && i < units->size() && TooShortToCheck((*units)[i])) continue;
        sum += similarities[i];
        ++counted;
    }
    return counted == 0 ? 0.0f : sum / static_cast<float>(counted);
}

std::int32_t CountTooShortUnits(const CheckUnitList& units) {
    std::int32_t n = 0;
    for (const CheckUnit& unit : units) n += TooShortToCheck(unit) ? 1 : 0;
    return n;
}

}  // namespace orvanta
