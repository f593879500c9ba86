// The gram index: for every stretch of three (folded) characters, the sorted list of the
// passages that hold it, with its length kept beside it. A query reads the lists of its
// rarest grams first and stops at a fixed number of list entries, so its cost does not grow
// with the number of passages that share its common grams.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::searchd {

inline constexpr std::size_t kGramChars = 3;

// Three folded code points packed into 63 bits (21 bits each), usable as an SQLite rowid.
using GramKey = std::int64_t;

// The distinct grams of a text, folded the way the alignment folds (FoldForMatch), in no
// particular order. Texts shorter than a gram have none.
std::vector<GramKey> DistinctGrams(std::u32string_view text);

// Posting lists: ascending passage ids as varint-coded gaps.
void AppendPostings(std::string& out, std::uint32_t previous, const std::uint32_t* ids,
                    std::size_t count);
// Decodes up to `limit` ids; false for a damaged list.
bool DecodePostings(std::string_view bytes, std::size_t limit, std::vector<std::uint32_t>* ids);

// Where the gram lists are kept (an SQLite table, PostgreSQL tables, several servers): the
// candidate search below is the same for all of them.
class GramLists {
public:
    virtual ~GramLists() = default;
    // The number of passages holding each of `keys` (0 for a gram no passage holds).
    virtual bool Counts(const std::vector<GramKey>& keys, std::vector<std::int64_t>* counts,
                        std::string* err) = 0;
    struct Read {
        GramKey key;
        std::size_t limit;  // the first `limit` entries of the list at most
    };
    // The lists of `reads`, in that order, each ascending; a gram that has gone since its
    // count was read gives an empty list.
    virtual bool Lists(const std::vector<Read>& reads,
                       std::vector<std::vector<std::uint32_t>>* lists, std::string* err) = 0;
};

// Posting entries read per query at most. The rarest grams are read first; a gram as common
// as to exceed what is left is not read, and the first one is read only up to this.
inline constexpr std::size_t kPostingBudget = 65536;

// The candidate search: the query's grams by rarity, their lists read within the budget,
// the passages holding most of them first (ties by passage id). Keeps its counting table
// between queries; not thread-safe.
class CandidateCounter {
public:
    bool Select(GramLists& lists, std::u32string_view query, std::size_t cap,
                std::vector<std::int64_t>* ids, std::size_t* mayHoldWhole, std::string* err);

private:
    void Bump(std::uint32_t id);
    std::vector<std::uint64_t> m_counts;
    std::vector<std::size_t> m_used;
};

// What a flush changes of one gram's list: ids to take out and (new, larger) ids to add,
// each ascending.
struct GramChange {
    GramKey key = 0;
    std::vector<std::uint32_t> removed;
    std::vector<std::uint32_t> added;
};

// The list `stored` (varint-coded gaps) with `change` applied; false for a damaged list or
// added ids that are not above the kept ones.
bool MergePostings(std::string_view stored, const GramChange& change, std::string* merged,
                   std::int64_t* count, std::string* err);

// How a gram writer brings the lists of its store up to date, a batch of keys at a time.
class GramStore {
public:
    virtual ~GramStore() = default;
    // `changes` ascending by key, each key once.
    virtual bool Apply(const std::vector<GramChange>& changes, std::string* err) = 0;
    // Called after every flush (each key is changed at most once within one).
    virtual void Flushed() {}
};

// Collects the grams of inserted and deleted passages and writes them into the store in
// batches, so that memory stays bounded however large the corpus. Passage ids must be new
// (larger than every id ever written) for insertions.
class GramWriter {
public:
    explicit GramWriter(GramStore* store) : m_store(store) {}
    bool Added(std::uint32_t passageId, std::u32string_view body, std::string* err);
    bool Removed(std::uint32_t passageId, std::u32string_view body, std::string* err);
    // Writes what is pending; call before the transaction commits.
    bool Flush(std::string* err);

private:
    struct Entry {
        GramKey key;
        std::uint32_t id;
        bool removed;
    };
    bool MaybeFlush(std::string* err);

    GramStore* m_store;
    std::vector<Entry> m_pending;
};

// The gram table of an SQLite index (key INTEGER PRIMARY KEY, df, postings BLOB).
std::unique_ptr<GramStore> MakeSqliteGramStore(sqlite3* db);

}  // namespace orvanta::searchd
