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

bool GramWriter::Flush(std::string* err) {
    if (m_pending.empty()) return true;
    std::sort(m_pending.begin(), m_pending.end(), [](const Entry& x, const Entry& y) {
        if (x.key != y.key) return x.key < y.key;
        return x.id < y.id;
    });
    Stmt read = Prepare(m_db, "SELECT postings FROM gram WHERE key = ?1");
    Stmt write = Prepare(m_db, "INSERT OR REPLACE INTO gram(key, df, postings) VALUES(?1, ?2, ?3)");
    Stmt erase = Prepare(m_db, "DELETE FROM gram WHERE key = ?1");
    if (!read || !write || !erase) return DbFail(m_db, err);

    std::vector<std::uint32_t> ids;
    std::vector<std::uint32_t> removed;
    std::vector<std::uint32_t> added;
    std::string blob;
    for (std::size_t from = 0; from < m_pending.size();) {
        const GramKey key = m_pending[from].key;
        std::size_t to = from;
        removed.clear();
        added.clear();
        for (; to < m_pending.size() && m_pending[to].key == key; ++to) {
            (m_pending[to].removed ? removed : added).push_back(m_pending[to].id);
        }
        from = to;

        ids.clear();
        blob.clear();
        std::size_t oldCount = 0;
        std::uint32_t last = 0;
        sqlite3_bind_int64(read.get(), 1, key);
        const int rc = sqlite3_step(read.get());
        if (rc == SQLITE_ROW) {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(read.get(), 0));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(read.get(), 0));
            const std::string_view old(data ? data : "", data ? size : 0);
            if (!DecodePostings(old, SIZE_MAX, &ids)) {
                sqlite3_reset(read.get());
                if (err) *err = "the gram index is damaged; build the index again";
                return false;
            }
            if (removed.empty()) {
                // Only appended to: the old bytes stay as they are.
                blob.assign(old);
                oldCount = ids.size();
                last = ids.empty() ? 0 : ids.back();
            }
        } else if (rc != SQLITE_DONE) {
            sqlite3_reset(read.get());
            return DbFail(m_db, err);
        }
        sqlite3_reset(read.get());

        if (!removed.empty()) {
            std::vector<std::uint32_t> kept;
            kept.reserve(ids.size());
            std::set_difference(ids.begin(), ids.end(), removed.begin(), removed.end(),
                                std::back_inserter(kept));
            AppendPostings(blob, 0, kept.data(), kept.size());
            oldCount = kept.size();
            last = kept.empty() ? 0 : kept.back();
        }
        // New passages have ids above every old one; anything else would break the order.
        if (!added.empty() && oldCount > 0 && added.front() <= last) {
            if (err) *err = "internal error: passage ids out of order in the gram index";
            return false;
        }
        AppendPostings(blob, last, added.data(), added.size());
        const std::size_t df = oldCount + added.size();
        if (df == 0) {
            sqlite3_bind_int64(erase.get(), 1, key);
            const int erc = sqlite3_step(erase.get());
            sqlite3_reset(erase.get());
            if (erc != SQLITE_DONE) return DbFail(m_db, err);
            continue;
        }
        sqlite3_bind_int64(write.get(), 1, key);
        sqlite3_bind_int64(write.get(), 2, static_cast<sqlite3_int64>(df));
        sqlite3_bind_blob(write.get(), 3, blob.data(), static_cast<int>(blob.size()),
                          SQLITE_STATIC);
        const int wrc = sqlite3_step(write.get());
        sqlite3_reset(write.get());
        if (wrc != SQLITE_DONE) return DbFail(m_db, err);
    }
    m_pending.clear();
    m_pending.shrink_to_fit();
    return true;
}

}  // namespace orvanta::searchd
