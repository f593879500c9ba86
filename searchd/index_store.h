// The index file: one SQLite database with the documents, their passages and an FTS5 table
// over the passage texts (trigram tokenizer, so any stretch of three or more characters can
// be searched without word segmentation).
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "searchd/matching.h"

namespace orvanta::searchd {

// Written into the database header so that a foreign SQLite file is never taken for an index
// (and never overwritten by an indexing run).
inline constexpr std::int32_t kIndexApplicationId = 0x4F525344;  // "ORSD"
inline constexpr std::int32_t kIndexFormatVersion = 1;

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Process-wide SQLite settings, applied once before the first connection: no global memory
// statistics, whose mutex every allocation would take (it serialised the worker threads).
void PrepareSqlite();

// Checks that an open database is an index of this format; false with a message otherwise.
bool CheckIndexFormat(sqlite3* db, std::string* err);

struct SearchHit {
    std::int64_t passageId = 0;
    std::int64_t docId = 0;
    int paragraph = 0;
    std::string title;  // UTF-8
    std::string url;    // the document's relative path, percent-encoded
    std::u32string passage;
    Alignment alignment;
};

// One read-only connection to an index. Not thread-safe: each thread uses its own.
class IndexConnection {
public:
    // checkIntegrity runs SQLite's quick check over the whole file (a damaged or truncated
    // index is refused at start instead of failing queries later).
    static std::unique_ptr<IndexConnection> Open(const std::string& indexFile, std::string* err,
                                                 bool checkIntegrity = false);

    // Passages that share a stretch of at least three characters with the query, best first:
    // by the local alignment score, then by the full-text rank. At most one passage per
    // document paragraph. `query` must already be cleaned (white space collapsed).
    bool Search(std::u32string_view query, std::size_t maxHits, std::vector<SearchHit>* hits,
                std::string* err);

    std::int64_t PassageCount();

private:
    bool Collect(sqlite3_stmt* stmt, const std::string& expression, std::u32string_view query,
                 std::size_t limit, std::vector<SearchHit>* hits, std::string* err);

    SqliteHandle m_db;
    Statement m_ranked;    // best full-text rank first
    Statement m_unranked;  // index order: every hit holds the whole query, rank adds nothing
    std::vector<int> m_scratch;
};

// A fixed set of connections shared by the worker threads.
class ConnectionPool {
public:
    bool Open(const std::string& indexFile, int connections, std::string* err);

    class Lease {
    public:
        Lease(ConnectionPool* pool, IndexConnection* connection)
            : m_pool(pool), m_connection(connection) {}
        Lease(Lease&& other) noexcept : m_pool(other.m_pool), m_connection(other.m_connection) {
            other.m_connection = nullptr;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() {
            if (m_connection) m_pool->Release(m_connection);
        }
        IndexConnection* operator->() const { return m_connection; }
        IndexConnection& operator*() const { return *m_connection; }

    private:
        ConnectionPool* m_pool;
        IndexConnection* m_connection;
    };
    Lease Acquire();

private:
    void Release(IndexConnection* connection);

    std::vector<std::unique_ptr<IndexConnection>> m_all;
    std::vector<IndexConnection*> m_free;
    std::mutex m_mutex;
    std::condition_variable m_available;
};

}  // namespace orvanta::searchd
