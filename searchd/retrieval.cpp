#include "searchd/retrieval.h"

#include <algorithm>
#include <map>
#include <utility>

namespace orvanta::searchd {

namespace {
// Candidates fetched and aligned at a time, so that a query whose whole text is found early
// stops early.
constexpr std::size_t kFetchChunk = 16;
}  // namespace

bool RankPassages(PassageSource& source, std::u32string_view query, std::size_t maxHits,
                  std::vector<SearchHit>* hits, std::string* err, std::vector<int>* scratch) {
    hits->clear();
    if (query.size() < 3 || maxHits == 0) return true;
    CandidateList candidates;
    if (!source.Candidates(query, std::max(kCandidateCap, maxHits), &candidates, err)) {
        return false;
    }
    const std::vector<std::int64_t>& ids = candidates.ids;

    // A passage holding the whole query is the best possible answer: when there is one, the
    // page shows only such passages (a looser match could carry a longer highlight).
    const int wholeScore = 2 * static_cast<int>(query.size());
    std::vector<SearchHit> whole;
    std::vector<SearchHit> partial;
    std::vector<StoredPassage> fetched;
    std::vector<std::int64_t> chunk;
    for (std::size_t from = 0; from < ids.size() && whole.size() < maxHits;) {
        if (!whole.empty() && from >= candidates.mayHoldWhole) break;
        // Chunks end where the candidates that may hold the whole query end.
        std::size_t to = std::min(ids.size(), from + kFetchChunk);
        if (from < candidates.mayHoldWhole) to = std::min(to, candidates.mayHoldWhole);
        chunk.assign(ids.begin() + static_cast<long>(from), ids.begin() + static_cast<long>(to));
        from = to;
        fetched.clear();
        if (!source.Fetch(chunk, &fetched, err)) return false;
        for (StoredPassage& p : fetched) {
            SearchHit hit;
            hit.alignment = AlignQuery(query, p.body, scratch);
            if (hit.alignment.score < kMinAlignmentScore) continue;
            const bool isWhole = hit.alignment.score == wholeScore;
            // Short of the whole query, a passage must share a stretch as long as a query
            // sub-phrase: shorter coincidences are not evidence of copying.
            if (!isWhole && (!whole.empty() || query.size() < kSubPhraseChars ||
                             hit.alignment.longestRun < kSubPhraseChars)) {
                continue;
            }
            hit.passageId = p.passageId;
            hit.docId = p.docId;
            hit.paragraph = p.paragraph;
            hit.title = std::move(p.title);
            hit.url = std::move(p.url);
            hit.passage = std::move(p.body);
            (isWhole ? whole : partial).push_back(std::move(hit));
        }
    }
    std::vector<SearchHit>& found = whole.empty() ? partial : whole;

    // One result per document paragraph (long paragraphs are stored as overlapping windows).
    std::map<std::pair<std::int64_t, int>, std::size_t> bestOf;
    std::vector<SearchHit> unique;
    for (SearchHit& hit : found) {
        const auto key = std::make_pair(hit.docId, hit.paragraph);
        auto it = bestOf.find(key);
        if (it == bestOf.end()) {
            bestOf.emplace(key, unique.size());
            unique.push_back(std::move(hit));
        } else if (hit.alignment.score > unique[it->second].alignment.score) {
            unique[it->second] = std::move(hit);
        }
    }
    // Stable: of equal alignment scores the back end's order decides.
    std::stable_sort(unique.begin(), unique.end(), [](const SearchHit& a, const SearchHit& b) {
        return a.alignment.score > b.alignment.score;
    });
    if (unique.size() > maxHits) unique.resize(maxHits);
    *hits = std::move(unique);
    return true;
}

bool PassageSource::Search(std::u32string_view query, std::size_t maxHits,
                           std::vector<SearchHit>* hits, std::string* err) {
    return RankPassages(*this, query, maxHits, hits, err, &m_scratch);
}

}  // namespace orvanta::searchd
