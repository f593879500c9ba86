// The gram index: for every stretch of three (folded) characters, the sorted list of the
// passages that hold it, with its length kept beside it. A query reads the lists of its
// rarest grams first and stops at a fixed number of list entries, so its cost does not grow
// with the number of passages that share its common grams.
#pragma once

#include <sqlite3.h>

#include <cstdint>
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

// Collects the grams of inserted and deleted passages and writes them into the `gram` table
// in batches, so that memory stays bounded however large the corpus. Passage ids must be
// new (larger than every id ever written) for insertions.
class GramWriter {
public:
    explicit GramWriter(sqlite3* db) : m_db(db) {}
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

    sqlite3* m_db;
    std::vector<Entry> m_pending;
};

}  // namespace orvanta::searchd
