// Ranking of a query's results, independent of where the passages are stored. A back end
// offers a bounded list of candidate passages; the ranking aligns them with the query, keeps
// the passages holding the whole query when there are any, and orders the rest by how much
// of the query they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "searchd/matching.h"

namespace orvanta::searchd {

struct StoredPassage {
    std::int64_t passageId = 0;
    std::int64_t docId = 0;
    int paragraph = 0;
    std::string title;  // UTF-8
    std::string url;    // the document's address as the result page shows it
    std::u32string body;
};

struct SearchHit {
    std::int64_t passageId = 0;
    std::int64_t docId = 0;
    int paragraph = 0;
    std::string title;
    std::string url;
    std::u32string passage;
    Alignment alignment;
};

// A back end's candidates, the most promising first. Only the first `mayHoldWhole` of them
// can hold the whole query (the others lack a stretch of it); the ranking stops after them
// once it has found one that does.
struct CandidateList {
    std::vector<std::int64_t> ids;
    std::size_t mayHoldWhole = SIZE_MAX;
};

// What a storage back end provides. Implementations need not be thread-safe; each worker
// uses its own.
class PassageSource {
public:
    virtual ~PassageSource() = default;
    // At most `cap` passage ids, the most promising first, chosen at a cost that does not
    // depend on how many passages share the query's common stretches.
    virtual bool Candidates(std::u32string_view query, std::size_t cap, CandidateList* out,
                            std::string* err) = 0;
    // The passages of `ids` in that order; ids that have gone are left out.
    virtual bool Fetch(const std::vector<std::int64_t>& ids, std::vector<StoredPassage>* out,
                       std::string* err) = 0;

    // What the last query had to do without (shards that did not answer, with the reason),
    // for the service's log; empty when it saw the whole index.
    virtual std::string QueryNote() const { return {}; }

    // The ranked results of `query` over this back end (RankPassages).
    bool Search(std::u32string_view query, std::size_t maxHits, std::vector<SearchHit>* hits,
                std::string* err);

private:
    std::vector<int> m_scratch;
};

// Candidates scored by the alignment per query (more when a later page is asked for).
inline constexpr std::size_t kCandidateCap = 64;
// A result must share at least this alignment score (a common stretch of three characters
// scores 6).
inline constexpr int kMinAlignmentScore = 6;

// Results of `query` (already cleaned, white space collapsed), best first, at most one per
// document paragraph: by alignment score, then by the back end's order.
bool RankPassages(PassageSource& source, std::u32string_view query, std::size_t maxHits,
                  std::vector<SearchHit>* hits, std::string* err,
                  std::vector<int>* scratch = nullptr);

}  // namespace orvanta::searchd
