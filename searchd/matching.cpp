#include "searchd/matching.h"

#include <algorithm>

#include "searchd/text_util.h"

namespace orvanta::searchd {

char32_t FoldForMatch(char32_t c) {
    if (c >= 0xFF01 && c <= 0xFF5E) c = c - 0xFF01 + 0x21;  // full-width ASCII forms
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    return c;
}

Alignment AlignQuery(std::u32string_view query, std::u32string_view passage,
                     std::vector<int>* scratch) {
    constexpr int kMatch = 2;
    constexpr int kMiss = -1;
    constexpr int kGap = -1;
    Alignment best;
    const size_t m = query.size();
    const size_t n = passage.size();
    if (m == 0 || n == 0) return best;

    // Rolling rows over the passage: score, where the alignment ending here starts in the
    // passage and in the query, and the current exact run, longest run.
    std::vector<int> local;
    std::vector<int>& buf = scratch ? *scratch : local;
    const size_t row = n + 1;
    buf.assign(row * 10, 0);
    int* prevScore = buf.data();
    int* curScore = prevScore + row;
    int* prevPB = curScore + row;
    int* curPB = prevPB + row;
    int* prevQB = curPB + row;
    int* curQB = prevQB + row;
    int* prevRun = curQB + row;
    int* curRun = prevRun + row;
    int* prevLong = curRun + row;
    int* curLong = prevLong + row;

    std::vector<char32_t> foldedQuery(m);
    for (size_t i = 0; i < m; ++i) foldedQuery[i] = FoldForMatch(query[i]);
    std::u32string foldedPassage(n, 0);
    for (size_t j = 0; j < n; ++j) foldedPassage[j] = FoldForMatch(passage[j]);

    for (size_t i = 1; i <= m; ++i) {
        curScore[0] = 0;
        curRun[0] = 0;
        curLong[0] = 0;
        curPB[0] = 0;
        curQB[0] = static_cast<int>(i);
        const char32_t qc = foldedQuery[i - 1];
        for (size_t j = 1; j <= n; ++j) {
            const bool same = qc == foldedPassage[j - 1];
            int score = 0;
            int pb = static_cast<int>(j);
            int qb = static_cast<int>(i);
            int run = 0;
            int longest = 0;
            // Diagonal first so that of equal scores the alignment without gaps wins.
            const int diag = prevScore[j - 1] + (same ? kMatch : kMiss);
            if (diag > score) {
                score = diag;
                if (prevScore[j - 1] > 0) {
                    pb = prevPB[j - 1];
                    qb = prevQB[j - 1];
                    run = same ? prevRun[j - 1] + 1 : 0;
                    longest = std::max(prevLong[j - 1], run);
                } else {
                    pb = static_cast<int>(j - 1);
                    qb = static_cast<int>(i - 1);
                    run = same ? 1 : 0;
                    longest = run;
                }
            }
            const int up = prevScore[j] + kGap;  // a query character the passage lacks
            if (up > score) {
                score = up;
                pb = prevPB[j];
                qb = prevQB[j];
                run = 0;
                longest = prevLong[j];
            }
            const int left = curScore[j - 1] + kGap;  // a passage character the query lacks
            if (left > score) {
                score = left;
                pb = curPB[j - 1];
                qb = curQB[j - 1];
                run = 0;
                longest = curLong[j - 1];
            }
            curScore[j] = score;
            curPB[j] = pb;
            curQB[j] = qb;
            curRun[j] = run;
            curLong[j] = longest;
            // Only a cell that ends on a match can end the best alignment; of equal scores the
            // shorter (earlier) stretch wins.
            if (same && score > best.score) {
                best.score = score;
                best.passageBegin = static_cast<size_t>(pb);
                best.passageEnd = j;
                best.queryBegin = static_cast<size_t>(qb);
                best.queryEnd = i;
                best.longestRun = static_cast<size_t>(longest);
            }
        }
        std::swap(prevScore, curScore);
        std::swap(prevPB, curPB);
        std::swap(prevQB, curQB);
        std::swap(prevRun, curRun);
        std::swap(prevLong, curLong);
    }
    return best;
}

}  // namespace orvanta::searchd
