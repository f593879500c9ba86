// The index file: one SQLite database with the documents, their passages and the gram index
// over the passage texts (any stretch of three or more characters can be searched without
// word segmentation).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "searchd/gram_index.h"
#include "searchd/retrieval.h"
#include "searchd/status.h"

namespace orvanta::searchd {

// Written into the database header so that a foreign SQLite file is never taken for an index
// (and never overwritten by an indexing run).
inline constexpr std::int32_t kIndexApplicationId = 0x4F525344;  // "ORSD"
// 2: passages carry their text; the gram index replaced the full-text table.
// 3: documents carry their own title and declared address (or their relative path, as is).
// 4: documents record the encoding their bytes were read in.
inline constexpr std::int32_t kIndexFormatVersion = 4;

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

// True for a database written by this program (any format version, given in *version).
bool IsOurIndex(sqlite3* db, std::int64_t* version);
// Checks that an open database is an index of this format; false with a message otherwise.
bool CheckIndexFormat(sqlite3* db, std::string* err);

// One read-only connection to an index. Not thread-safe: each thread uses its own.
class IndexConnection : public PassageSource, private GramLists {
public:
    ~IndexConnection() override;
    // checkSize compares the file's size with what its header counts (a truncated index is
    // refused at start, without reading the whole file).
    static Result<std::unique_ptr<IndexConnection>> Open(const std::string& indexFile,
                                                         bool checkSize = false);

    std::int64_t PassageCount();

    bool Candidates(std::u32string_view query, std::size_t cap, CandidateList* out,
                    std::string* err) override;
    bool Fetch(const std::vector<std::int64_t>& ids, std::vector<StoredPassage>* out,
               std::string* err) override;

    // The connection keeps the shared lock its first read took, so queries cost no lock or
    // look for a journal; it lets go once the lock is older than kLockHold, at the next query
    // or when the pool finds it idle, so that an update of the file gets its turn.
    static constexpr std::chrono::milliseconds kLockHold{100};
    void ReleaseLockIfOld(std::chrono::steady_clock::time_point now);

private:
    // Before and after every read of a query.
    void BeforeRead();
    void AfterRead();
    bool Counts(const std::vector<GramKey>& keys, std::vector<std::int64_t>* counts,
                std::string* err) override;
    bool Lists(const std::vector<Read>& reads, std::vector<std::vector<std::uint32_t>>* lists,
               std::string* err) override;
    bool FetchRows(const std::vector<std::int64_t>& ids, std::vector<StoredPassage>* out,
                   std::string* err);
    bool ReadPostings(GramKey key, std::size_t limit, std::string* err);
    bool Failed(const char* what, std::string* err);
    void CloseBlob();

    SqliteHandle m_db;
    Statement m_gramFrequency;
    Statement m_passage;
    sqlite3_blob* m_blob = nullptr;  // reused between posting reads
    std::vector<std::uint32_t> m_postings;
    std::string m_bytes;
    CandidateCounter m_counter;
    bool m_holdsLock = false;
    std::chrono::steady_clock::time_point m_lockedSince;
};

// A fixed set of connections shared by the worker threads: to the SQLite index file, or to
// the PostgreSQL database a postgresql:// address names.
class ShardHealth;

class ConnectionPool {
public:
    ConnectionPool();
    ~ConnectionPool();
    Status Open(const std::string& indexFile, int connections);
    // Several postgresql:// addresses are the shards of one index; each connection of the
    // pool reaches all of them.
    Status Open(const std::vector<std::string>& targets, int connections);

    // For the health output: "ok" and, for shards, one line each; allDown when no shard
    // answered the last time it was asked.
    std::string Health(bool* allDown) const;

    class Lease {
    public:
        Lease(ConnectionPool* pool, PassageSource* connection)
            : m_pool(pool), m_connection(connection) {}
        Lease(Lease&& other) noexcept : m_pool(other.m_pool), m_connection(other.m_connection) {
            other.m_connection = nullptr;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() {
            if (m_connection) m_pool->Release(m_connection);
        }
        PassageSource* operator->() const { return m_connection; }
        PassageSource& operator*() const { return *m_connection; }

    private:
        ConnectionPool* m_pool;
        PassageSource* m_connection;
    };
    Lease Acquire();

private:
    void Release(PassageSource* connection);

    std::unique_ptr<ShardHealth> m_health;
    std::vector<std::unique_ptr<PassageSource>> m_all;
    std::vector<PassageSource*> m_free;
    std::mutex m_mutex;
    std::condition_variable m_available;
    // Lets the idle SQLite connections' locks go (IndexConnection::kLockHold).
    std::thread m_lockSweeper;
    bool m_stopping = false;
    std::condition_variable m_stop;
};

}  // namespace orvanta::searchd
