#include "searchd/index_store.h"

#include <algorithm>
#include <map>
#include <utility>

#include "searchd/text_util.h"

namespace orvanta::searchd {

namespace {

// Candidates fetched by full-text rank before the alignment re-ranks them (more when a
// later page is asked for).
constexpr int kCandidateLimit = 64;
// A candidate must share at least this alignment score (a common stretch of three
// characters scores 6).
constexpr int kMinAlignmentScore = 6;

bool QueryInt(sqlite3* db, const char* sql, std::int64_t* value) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return false;
    Statement stmt(raw);
    if (sqlite3_step(raw) != SQLITE_ROW) return false;
    *value = sqlite3_column_int64(raw, 0);
    return true;
}

}  // namespace

void PrepareSqlite() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Refused (harmlessly) when SQLite was already initialised by someone else.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_initialize();
    });
}

bool CheckIndexFormat(sqlite3* db, std::string* err) {
    std::int64_t app = 0;
    std::int64_t version = 0;
    if (!QueryInt(db, "PRAGMA application_id", &app) ||
        !QueryInt(db, "PRAGMA user_version", &version)) {
        *err = std::string("not a readable index (") + sqlite3_errmsg(db) + ")";
        return false;
    }
    if (app != kIndexApplicationId) {
        *err = "not an orvanta-searchd index";
        return false;
    }
    if (version != kIndexFormatVersion) {
        *err = "index format " + std::to_string(version) + " is not supported (expected " +
               std::to_string(kIndexFormatVersion) + "); build the index again";
        return false;
    }
    std::int64_t tables = 0;
    if (!QueryInt(db,
                  "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                  "('doc', 'passage', 'passage_text')",
                  &tables) ||
        tables != 3) {
        *err = "the index is incomplete (tables missing)";
        return false;
    }
    return true;
}

std::unique_ptr<IndexConnection> IndexConnection::Open(const std::string& indexFile,
                                                       std::string* err, bool checkIntegrity) {
    PrepareSqlite();
    sqlite3* raw = nullptr;
    // Read-only and never created: a missing file is an error, not an empty index.
    const int rc = sqlite3_open_v2(indexFile.c_str(), &raw,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    SqliteHandle db(raw);
    if (rc != SQLITE_OK) {
        *err = "cannot open the index " + indexFile + ": " +
               (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return nullptr;
    }
    sqlite3_busy_timeout(db.get(), 5000);
    std::string why;
    if (!CheckIndexFormat(db.get(), &why)) {
        *err = indexFile + ": " + why;
        return nullptr;
    }
    if (checkIntegrity) {
        sqlite3_stmt* check = nullptr;
        std::string verdict;
        if (sqlite3_prepare_v2(db.get(), "PRAGMA quick_check(1)", -1, &check, nullptr) ==
            SQLITE_OK) {
            if (sqlite3_step(check) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(check, 0);
                verdict = text ? reinterpret_cast<const char*>(text) : "";
            } else {
                verdict = sqlite3_errmsg(db.get());
            }
            sqlite3_finalize(check);
        } else {
            verdict = sqlite3_errmsg(db.get());
        }
        if (verdict != "ok") {
            *err = indexFile + ": the index is damaged (" + verdict + "); build it again";
            return nullptr;
        }
    }
    sqlite3_exec(db.get(), "PRAGMA mmap_size = 1073741824", nullptr, nullptr, nullptr);
    auto connection = std::unique_ptr<IndexConnection>(new IndexConnection());
    const char* ranked =
        "SELECT t.rowid, p.doc_id, p.para, d.title, d.url, t.body "
        "FROM (SELECT rowid, body, rank FROM passage_text WHERE passage_text MATCH ?1 "
        "      ORDER BY rank LIMIT ?2) AS t "
        "JOIN passage AS p ON p.id = t.rowid JOIN doc AS d ON d.id = p.doc_id "
        "ORDER BY t.rank";
    // Without ORDER BY rank the full-text scan stops at the limit instead of ranking every
    // match (a common three-character phrase matches a large part of the corpus).
    const char* unranked =
        "SELECT t.rowid, p.doc_id, p.para, d.title, d.url, t.body "
        "FROM (SELECT rowid, body FROM passage_text WHERE passage_text MATCH ?1 LIMIT ?2) AS t "
        "JOIN passage AS p ON p.id = t.rowid JOIN doc AS d ON d.id = p.doc_id";
    for (auto [sql, target] :
         {std::pair{ranked, &connection->m_ranked}, std::pair{unranked, &connection->m_unranked}}) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
            SQLITE_OK) {
            *err = indexFile + ": the index cannot be searched (" + sqlite3_errmsg(db.get()) + ")";
            return nullptr;
        }
        target->reset(stmt);
    }
    connection->m_db = std::move(db);
    // Read something through the full-text index now, so that a damaged file shows up at
    // start rather than on the first query.
    std::vector<SearchHit> probe;
    if (!connection->Collect(connection->m_ranked.get(), "\"the\"", U"the", 1, &probe, &why)) {
        *err = indexFile + ": " + why;
        return nullptr;
    }
    return connection;
}

std::int64_t IndexConnection::PassageCount() {
    std::int64_t n = 0;
    QueryInt(m_db.get(), "SELECT count(*) FROM passage", &n);
    return n;
}

bool IndexConnection::Collect(sqlite3_stmt* stmt, const std::string& expression,
                              std::u32string_view query, std::size_t limit,
                              std::vector<SearchHit>* hits, std::string* err) {
    sqlite3_reset(stmt);
    sqlite3_bind_text(stmt, 1, expression.data(), static_cast<int>(expression.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2,
                       static_cast<sqlite3_int64>(std::max<std::size_t>(limit, kCandidateLimit)));
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        SearchHit hit;
        hit.passageId = sqlite3_column_int64(stmt, 0);
        hit.docId = sqlite3_column_int64(stmt, 1);
        hit.paragraph = sqlite3_column_int(stmt, 2);
        if (const unsigned char* t = sqlite3_column_text(stmt, 3)) {
            hit.title = reinterpret_cast<const char*>(t);
        }
        if (const unsigned char* u = sqlite3_column_text(stmt, 4)) {
            hit.url = reinterpret_cast<const char*>(u);
        }
        const auto* body = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 5));
        const int bodyBytes = sqlite3_column_bytes(stmt, 5);
        if (!body) continue;
        hit.passage = DecodeUtf8(std::string_view(body, static_cast<size_t>(bodyBytes)));
        hit.alignment = AlignQuery(query, hit.passage, &m_scratch);
        if (hit.alignment.score < kMinAlignmentScore) continue;
        hits->push_back(std::move(hit));
    }
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) {
        *err = std::string("index read failed: ") + sqlite3_errmsg(m_db.get());
        return false;
    }
    return true;
}

bool IndexConnection::Search(std::u32string_view query, std::size_t maxHits,
                             std::vector<SearchHit>* hits, std::string* err) {
    hits->clear();
    if (query.size() < 3 || maxHits == 0) return true;
    // A passage holding the whole query is the best possible answer; the sub-phrase search
    // (slower, looser) runs only when there is none.
    std::vector<SearchHit> found;
    if (!Collect(m_unranked.get(), ExactExpression(query), query, maxHits, &found, err)) {
        return false;
    }
    if (found.empty()) {
        const std::string fuzzy = FuzzyExpression(query);
        if (!fuzzy.empty() && !Collect(m_ranked.get(), fuzzy, query, maxHits, &found, err)) {
            return false;
        }
    }
    // One result per document paragraph (long paragraphs are stored as overlapping windows).
    std::map<std::pair<std::int64_t, int>, size_t> bestOf;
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
    // Stable: of equal alignment scores the full-text rank decides.
    std::stable_sort(unique.begin(), unique.end(), [](const SearchHit& a, const SearchHit& b) {
        return a.alignment.score > b.alignment.score;
    });
    if (unique.size() > maxHits) unique.resize(maxHits);
    *hits = std::move(unique);
    return true;
}

bool ConnectionPool::Open(const std::string& indexFile, int connections, std::string* err) {
    connections = std::max(1, connections);
    for (int i = 0; i < connections; ++i) {
        auto c = IndexConnection::Open(indexFile, err, i == 0);
        if (!c) return false;
        m_free.push_back(c.get());
        m_all.push_back(std::move(c));
    }
    return true;
}

ConnectionPool::Lease ConnectionPool::Acquire() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_available.wait(lock, [this] { return !m_free.empty(); });
    IndexConnection* c = m_free.back();
    m_free.pop_back();
    return Lease(this, c);
}

void ConnectionPool::Release(IndexConnection* connection) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(connection);
    }
    m_available.notify_one();
}

}  // namespace orvanta::searchd
