#include "orvanta/engine/scoring.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace orvanta {

int EditDistance(const char* s, std::size_t ls, const char* t, std::size_t lt) {
    // Two rows over the shorter string: a 76-byte piece against a megabyte passage needs 77
    // ints, not a table of 77 million.
    if (ls > lt) {
        std::swap(s, t);
        std::swap(ls, lt);
    }
    if (ls == 0) return static_cast<int>(std::min<std::size_t>(lt, INT_MAX));
    std::vector<std::size_t> row(ls + 1);
    for (std::size_t i = 0; i <= ls; ++i) row[i] = i;
    for (std::size_t j = 1; j <= lt; ++j) {
        std::size_t diagonal = row[0];
        row[0] = j;
        const char tj = t[j - 1];
        for (std::size_t i = 1; i <= ls; ++i) {
            const std::size_t above = row[i];
            const std::size_t substitution = diagonal + (s[i - 1] == tj ? 0 : 1);
            row[i] = std::min({above + 1, row[i - 1] + 1, substitution});
            diagonal = above;
        }
    }
    return static_cast<int>(std::min<std::size_t>(row[ls], INT_MAX));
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

float ScorePiece(WStringView piece, const MatchList& matches) {
    const GbkResult pieceBytes = WideToGbk(piece.substr(0, kScoredPieceLength));
    if (matches.empty()) return 0.0f;
    float sum = 0.0f;
    for (const WString& passage : matches) {
        const float d = TextSimilarity(WideToGbk(passage), pieceBytes);
        if (d >= 0.9f) return 1.0f;
        sum += d;
    }
    return sum / static_cast<float>(matches.size());
}

float AverageSimilarity(const std::vector<float>& values, bool saturate) {
    if (values.empty()) return 0.0f;  // a run without units: no division by zero
    if (saturate) {
        for (float v : values) {
            if (static_cast<double>(v) >= 0.7) return 1.0f;
        }
    }
    float sum = 0.0f;
    for (float v : values) sum += v;
    return sum / static_cast<float>(values.size());
}

}  // namespace orvanta
