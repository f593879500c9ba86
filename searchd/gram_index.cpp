#include "searchd/gram_index.h"

#include <algorithm>
#include <memory>

#include "searchd/matching.h"

namespace orvanta::searchd {

namespace {

// Grams held in memory before they are written: 16 bytes each, so about 128 MiB.
constexpr std::size_t kMaxPendingGrams = std::size_t{8} << 20;

struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, Finalizer>;

Stmt Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
    return Stmt(stmt);
}

bool DbFail(sqlite3* db, std::string* err) {
    if (err) *err = std::string("gram index write failed: ") + sqlite3_errmsg(db);
    return false;
}

}  // namespace

std::vector<GramKey> DistinctGrams(std::u32string_view text) {
    std::vector<GramKey> grams;
    if (text.size() < kGramChars) return grams;
    grams.reserve(text.size() - kGramChars + 1);
    std::uint64_t a = FoldForMatch(text[0]) & 0x1FFFFF;
    std::uint64_t b = FoldForMatch(text[1]) & 0x1FFFFF;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const std::uint64_t c = FoldForMatch(text[i]) & 0x1FFFFF;
        grams.push_back(static_cast<GramKey>((a << 42) | (b << 21) | c));
        a = b;
        b = c;
    }
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    return grams;
}

void AppendPostings(std::string& out, std::uint32_t previous, const std::uint32_t* ids,
                    std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t gap = ids[i] - previous;
        previous = ids[i];
        while (gap >= 0x80) {
            out.push_back(static_cast<char>((gap & 0x7F) | 0x80));
            gap >>= 7;
        }
        out.push_back(static_cast<char>(gap));
    }
}

bool DecodePostings(std::string_view bytes, std::size_t limit, std::vector<std::uint32_t>* ids) {
    std::uint32_t id = 0;
    std::size_t i = 0;
    while (i < bytes.size() && ids->size() < limit) {
        std::uint32_t gap = 0;
        int shift = 0;
        while (true) {
            if (i >= bytes.size() || shift > 28) return false;
            const auto byte = static_cast<unsigned char>(bytes[i++]);
            gap |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
            if (!(byte & 0x80)) break;
            shift += 7;
        }
        id += gap;
        ids->push_back(id);
    }
    return true;
}

bool GramWriter::Added(std::uint32_t passageId, std::u32string_view body, std::string* err) {
    for (GramKey key : DistinctGrams(body)) m_pending.push_back({key, passageId, false});
    return MaybeFlush(err);
}

bool GramWriter::Removed(std::uint32_t passageId, std::u32string_view body, std::string* err) {
    for (GramKey key : DistinctGrams(body)) m_pending.push_back({key, passageId, true});
    return MaybeFlush(err);
}

bool GramWriter::MaybeFlush(std::string* err) {
    return m_pending.size() < kMaxPendingGrams || Flush(err);
}

bool MergePostings(std::string_view stored, const GramChange& change, std::string* merged,
                   std::int64_t* count, std::string* err) {
    merged->clear();
    std::vector<std::uint32_t> ids;
    if (!DecodePostings(stored, SIZE_MAX, &ids)) {
        if (err) *err = "the gram index is damaged; build the index again";
        return false;
    }
    std::size_t kept = ids.size();
    std::uint32_t last = ids.empty() ? 0 : ids.back();
    if (change.removed.empty()) {
        // Only appended to: the old bytes stay as they are.
        merged->assign(stored);
    } else {
        std::vector<std::uint32_t> left;
        left.reserve(ids.size());
        std::set_difference(ids.begin(), ids.end(), change.removed.begin(), change.removed.end(),
                            std::back_inserter(left));
        AppendPostings(*merged, 0, left.data(), left.size());
        kept = left.size();
        last = left.empty() ? 0 : left.back();
    }
    // New passages have ids above every old one; anything else would break the order.
    if (!change.added.empty() && kept > 0 && change.added.front() <= last) {
        if (err) *err = "internal error: passage ids out of order in the gram index";
        return false;
    }
    AppendPostings(*merged, last, change.added.data(), change.added.size());
    *count = static_cast<std::int64_t>(kept + change.added.size());
    if (*count == 0) merged->clear();
    return true;
}

bool GramWriter::Flush(std::string* err) {
    if (m_pending.empty()) return true;
    std::sort(m_pending.begin(), m_pending.end(), [](const Entry& x, const Entry& y) {
        if (x.key != y.key) return x.key < y.key;
        return x.id < y.id;
    });
    // Keys changed per round trip to the store.
    constexpr std::size_t kBatchKeys = 4096;
    std::vector<GramChange> changes;
    for (std::size_t at = 0; at < m_pending.size();) {
        changes.clear();
        while (at < m_pending.size() && changes.size() < kBatchKeys) {
            GramChange change;
            change.key = m_pending[at].key;
            for (; at < m_pending.size() && m_pending[at].key == change.key; ++at) {
                (m_pending[at].removed ? change.removed : change.added).push_back(m_pending[at].id);
            }
            changes.push_back(std::move(change));
        }
        if (!m_store->Apply(changes, err)) return false;
    }
    m_pending.clear();
    m_pending.shrink_to_fit();
    m_store->Flushed();
    return true;
}

namespace {

class SqliteGramStore : public GramStore {
public:
    explicit SqliteGramStore(sqlite3* db) : m_db(db) {}

    bool Apply(const std::vector<GramChange>& changes, std::string* err) override {
        if (!Ready(err)) return false;
        std::string stored;
        std::string merged;
        for (const GramChange& change : changes) {
            stored.clear();
            sqlite3_bind_int64(m_read.get(), 1, change.key);
            const int rc = sqlite3_step(m_read.get());
            if (rc == SQLITE_ROW) {
                const auto* data = static_cast<const char*>(sqlite3_column_blob(m_read.get(), 0));
                const auto size = static_cast<std::size_t>(sqlite3_column_bytes(m_read.get(), 0));
                if (data) stored.assign(data, size);
            }
            sqlite3_reset(m_read.get());
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) return DbFail(m_db, err);
            std::int64_t count = 0;
            if (!MergePostings(stored, change, &merged, &count, err)) return false;
            sqlite3_stmt* stmt = count == 0 ? m_erase.get() : m_write.get();
            sqlite3_bind_int64(stmt, 1, change.key);
            if (count > 0) {
                sqlite3_bind_int64(stmt, 2, count);
                sqlite3_bind_blob(stmt, 3, merged.data(), static_cast<int>(merged.size()),
                                  SQLITE_STATIC);
            }
            const int wrc = sqlite3_step(stmt);
            sqlite3_reset(stmt);
            if (wrc != SQLITE_DONE) return DbFail(m_db, err);
        }
        return true;
    }

private:
    bool Ready(std::string* err) {
        if (m_read) return true;
        m_read = Prepare(m_db, "SELECT postings FROM gram WHERE key = ?1");
        m_write =
            Prepare(m_db, "INSERT OR REPLACE INTO gram(key, df, postings) VALUES(?1, ?2, ?3)");
        m_erase = Prepare(m_db, "DELETE FROM gram WHERE key = ?1");
        if (!m_read || !m_write || !m_erase) {
            m_read.reset();
            return DbFail(m_db, err);
        }
        return true;
    }

    sqlite3* m_db;
    Stmt m_read, m_write, m_erase;
};

// Slots of the candidate count table: a power of two, at least twice the budget.
constexpr std::size_t kCountSlots = 1u << 18;

}  // namespace

std::unique_ptr<GramStore> MakeSqliteGramStore(sqlite3* db) {
    return std::make_unique<SqliteGramStore>(db);
}

void CandidateCounter::Bump(std::uint32_t id) {
    const std::size_t mask = m_counts.size() - 1;
    std::size_t slot = (static_cast<std::size_t>(id) * 0x9E3779B1u) & mask;
    while (true) {
        std::uint64_t& cell = m_counts[slot];
        if (cell == 0) {
            cell = (static_cast<std::uint64_t>(id) << 32) | 1;
            m_used.push_back(slot);
            return;
        }
        if ((cell >> 32) == id) {
            ++cell;
            return;
        }
        slot = (slot + 1) & mask;
    }
}

bool CandidateCounter::Select(GramLists& lists, std::u32string_view query, std::size_t cap,
                              std::vector<std::int64_t>* ids, std::size_t* mayHoldWhole,
                              std::string* err) {
    ids->clear();
    *mayHoldWhole = 0;
    if (m_counts.empty()) m_counts.assign(kCountSlots, 0);
    // The query's grams with their passage counts, rarest first; grams no passage holds
    // (typically those an edit made) drop out.
    const std::vector<GramKey> queryGrams = DistinctGrams(query);
    std::vector<std::int64_t> counts;
    if (!lists.Counts(queryGrams, &counts, err)) return false;
    std::vector<std::pair<std::int64_t, GramKey>> grams;
    for (std::size_t i = 0; i < queryGrams.size(); ++i) {
        if (i < counts.size() && counts[i] > 0) grams.emplace_back(counts[i], queryGrams[i]);
    }
    std::sort(grams.begin(), grams.end());

    // Which lists are read, and how much of them, follows from the counts alone.
    std::vector<GramLists::Read> reads;
    std::size_t planned = 0;
    for (const auto& [df, key] : grams) {
        const auto count = static_cast<std::size_t>(df);
        if (planned > 0 && planned + count > kPostingBudget) break;
        reads.push_back({key, kPostingBudget - planned});
        planned += std::min(count, kPostingBudget - planned);
    }
    std::vector<std::vector<std::uint32_t>> read;
    if (!lists.Lists(reads, &read, err)) return false;

    // Count per passage how many of the grams read it holds.
    std::uint64_t gramsRead = 0;
    for (const std::vector<std::uint32_t>& list : read) {
        for (std::uint32_t id : list) Bump(id);
        ++gramsRead;
    }

    // The passages holding most of the grams read, ties by passage order.
    std::vector<std::uint64_t> ranked;
    ranked.reserve(m_used.size());
    for (std::size_t slot : m_used) {
        const std::uint64_t cell = m_counts[slot];
        const std::uint64_t count = cell & 0xFFFFFFFFu;
        const std::uint64_t id = cell >> 32;
        // Larger count first, then smaller id: one sortable value.
        ranked.push_back(((0xFFFFFFFFu - count) << 32) | id);
        m_counts[slot] = 0;
    }
    m_used.clear();
    if (ranked.size() > cap) {
        std::nth_element(ranked.begin(), ranked.begin() + static_cast<long>(cap), ranked.end());
        ranked.resize(cap);
    }
    std::sort(ranked.begin(), ranked.end());
    ids->reserve(ranked.size());
    // A passage holding the whole query holds every gram of it, and so all grams read (a
    // query gram that no passage holds rules out every passage).
    const bool allPresent = grams.size() == queryGrams.size();
    for (std::uint64_t r : ranked) {
        ids->push_back(static_cast<std::int64_t>(r & 0xFFFFFFFFu));
        if (allPresent && 0xFFFFFFFFu - (r >> 32) == gramsRead) ++*mayHoldWhole;
    }
    return true;
}

}  // namespace orvanta::searchd
