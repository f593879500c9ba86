#include "searchd/index_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "common/unique_fd.h"
#include "searchd/index_writer.h"
#include "searchd/pg_store.h"
#include "searchd/shared_mapping.h"
#include "searchd/text_util.h"

namespace orvanta::searchd {

namespace {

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

bool IsOurIndex(sqlite3* db, std::int64_t* version) {
    std::int64_t app = 0;
    return QueryInt(db, "PRAGMA application_id", &app) && app == kIndexApplicationId &&
           QueryInt(db, "PRAGMA user_version", version);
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
    if (version >= 1 && version < kIndexFormatVersion) {
        *err = "index format " + std::to_string(version) +
               " is an earlier one; run 'orvanta-searchd index' over the corpus again to "
               "bring it up to format " +
               std::to_string(kIndexFormatVersion);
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
                  "('doc', 'passage', 'gram')",
                  &tables) ||
        tables != 3) {
        *err = "the index is incomplete (tables missing)";
        return false;
    }
    return true;
}

namespace {

// `keepLock`: the connection takes its shared lock with its first read and keeps it, so a query
// costs no lock, and no look for a hot journal or a write-ahead log; IndexConnection lets it go
// now and then for an update of the file to get its turn.
SqliteHandle OpenReadOnly(const std::string& indexFile, const char* vfs, std::string* err,
                          bool keepLock) {
    sqlite3* raw = nullptr;
    // Read-only and never created: a missing file is an error, not an empty index.
    const int rc =
        sqlite3_open_v2(indexFile.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, vfs);
    SqliteHandle db(raw);
    if (rc != SQLITE_OK) {
        *err = "cannot open the index " + indexFile + ": " +
               (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return nullptr;
    }
    sqlite3_busy_timeout(db.get(), 5000);
    if (keepLock)
        sqlite3_exec(db.get(), "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr);
    std::string why;
    if (!CheckIndexFormat(db.get(), &why)) {
        *err = indexFile + ": " + why;
        return nullptr;
    }
    return db;
}

std::uint32_t BigEndian(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// The cheap check at start, in place of a pass over the whole file: the database header's
// page size and page count must fit the file's size, so a truncated copy is refused at once.
// Damage inside the pages shows up on the queries that read them.
bool CheckSize(const std::string& indexFile, std::string* err) {
    UniqueFd fd(::open(indexFile.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    unsigned char header[100];
    if (!fd || ::fstat(fd.Get(), &st) != 0 ||
        ::pread(fd.Get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        *err = indexFile + ": the index cannot be read";
        return false;
    }
    std::uint64_t pageSize = BigEndian(header + 16, 2);
    if (pageSize == 1) pageSize = 65536;
    const std::uint64_t pages = BigEndian(header + 28, 4);
    // The count is kept by every SQLite since 3.7.0; an older writer leaves the two change
    // counters apart, and then the size says nothing.
    const bool countValid = BigEndian(header + 92, 4) == BigEndian(header + 24, 4);
    if (countValid && pages > 0 && static_cast<std::uint64_t>(st.st_size) < pageSize * pages) {
        *err = indexFile + ": the index is damaged (" + std::to_string(st.st_size) +
               " bytes where its header counts " + std::to_string(pageSize * pages) +
               "); build it again";
        return false;
    }
    return true;
}

}  // namespace

Result<std::unique_ptr<IndexConnection>> IndexConnection::Open(const std::string& indexFile,
                                                               bool checkSize) {
    PrepareSqlite();
    std::string why;
    // Every serving connection reads through the one mapping of the file that the process
    // shares (SQLite's own memory mapping would be one per connection).
    SqliteHandle db = OpenReadOnly(indexFile, SharedMappingVfs(), &why, true);
    if (!db) return Status::Failure(why);
    if (checkSize && !CheckSize(indexFile, &why)) return Status::Failure(why);
    // Lets SQLite take pages straight from that mapping (the VFS answers the page requests;
    // the size is only the switch).
    sqlite3_exec(db.get(), "PRAGMA mmap_size = 1073741824", nullptr, nullptr, nullptr);
    auto connection = std::unique_ptr<IndexConnection>(new IndexConnection());
    const char* frequency = "SELECT df FROM gram WHERE key = ?1";
    const char* passage =
        "SELECT p.doc_id, p.para, p.body, d.title, d.url FROM passage AS p "
        "JOIN doc AS d ON d.id = p.doc_id WHERE p.id = ?1";
    for (auto [sql, target] : {std::pair{frequency, &connection->m_gramFrequency},
                               std::pair{passage, &connection->m_passage}}) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
            SQLITE_OK) {
            return Status::Failure(indexFile + ": the index cannot be searched (" +
                                   sqlite3_errmsg(db.get()) + ")");
        }
        target->reset(stmt);
    }
    connection->m_db = std::move(db);
    // Read a posting list and a passage now, so that a damaged file shows up at start rather
    // than on the first query.
    {
        sqlite3_stmt* raw = nullptr;
        std::int64_t key = 0;
        if (sqlite3_prepare_v2(connection->m_db.get(), "SELECT key FROM gram LIMIT 1", -1, &raw,
                               nullptr) != SQLITE_OK) {
            return Status::Failure(indexFile + ": the index cannot be searched");
        }
        Statement first(raw);
        const int rc = sqlite3_step(raw);
        if (rc == SQLITE_ROW) {
            key = sqlite3_column_int64(raw, 0);
            const bool read = connection->ReadPostings(key, 16, &why);
            connection->CloseBlob();
            if (!read) {
                return Status::Failure(indexFile + ": " + why);
            }
            std::vector<StoredPassage> probe;
            std::vector<std::int64_t> ids(connection->m_postings.begin(),
                                          connection->m_postings.end());
            if (!connection->Fetch(ids, &probe, &why)) {
                return Status::Failure(indexFile + ": " + why);
            }
        } else if (rc != SQLITE_DONE) {
            return Status::Failure(indexFile + ": the index cannot be searched (" +
                                   sqlite3_errmsg(connection->m_db.get()) + ")");
        }
    }
    // The reads above took the lock the connection now keeps.
    connection->AfterRead();
    return connection;
}

IndexConnection::~IndexConnection() {
    CloseBlob();
}

void IndexConnection::CloseBlob() {
    if (m_blob) sqlite3_blob_close(m_blob);
    m_blob = nullptr;
}

std::int64_t IndexConnection::PassageCount() {
    std::int64_t n = 0;
    QueryInt(m_db.get(), "SELECT count(*) FROM passage", &n);
    return n;
}

bool IndexConnection::Failed(const char* what, std::string* err) {
    *err = std::string(what) + ": " + sqlite3_errmsg(m_db.get());
    return false;
}

bool IndexConnection::ReadPostings(GramKey key, std::size_t limit, std::string* err) {
    m_postings.clear();
    const int rc = m_blob
                       ? sqlite3_blob_reopen(m_blob, key)
                       : sqlite3_blob_open(m_db.get(), "main", "gram", "postings", key, 0, &m_blob);
    if (rc != SQLITE_OK) {
        // A failed (re)open leaves the handle unusable.
        CloseBlob();
        // A gram removed since its frequency was read (an update in between) has no list.
        if (rc == SQLITE_ERROR) return true;
        return Failed("index read failed", err);
    }
    const int size = sqlite3_blob_bytes(m_blob);
    // A gap takes at most five bytes, so a prefix of 5 * limit bytes holds `limit` entries.
    const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(size), limit * 5);
    m_bytes.resize(want);
    if (want > 0 &&
        sqlite3_blob_read(m_blob, m_bytes.data(), static_cast<int>(want), 0) != SQLITE_OK) {
        return Failed("index read failed", err);
    }
    // A prefix may end inside an entry; what was decoded before it is good.
    if (!DecodePostings(m_bytes, limit, &m_postings) && want == static_cast<std::size_t>(size)) {
        *err = "the gram index is damaged; build the index again";
        return false;
    }
    return true;
}

bool IndexConnection::Counts(const std::vector<GramKey>& keys, std::vector<std::int64_t>* counts,
                             std::string* err) {
    counts->clear();
    for (GramKey key : keys) {
        sqlite3_stmt* stmt = m_gramFrequency.get();
        sqlite3_bind_int64(stmt, 1, key);
        const int rc = sqlite3_step(stmt);
        counts->push_back(rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0);
        sqlite3_reset(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Failed("index read failed", err);
    }
    return true;
}

bool IndexConnection::Lists(const std::vector<Read>& reads,
                            std::vector<std::vector<std::uint32_t>>* lists, std::string* err) {
    lists->clear();
    for (const Read& r : reads) {
        if (!ReadPostings(r.key, r.limit, err)) {
            CloseBlob();
            return false;
        }
        lists->push_back(m_postings);
    }
    // An open blob handle holds a read transaction, which would keep an update waiting.
    CloseBlob();
    return true;
}

void IndexConnection::BeforeRead() {
    if (m_holdsLock) ReleaseLockIfOld(std::chrono::steady_clock::now());
}

void IndexConnection::AfterRead() {
    if (m_holdsLock) return;
    m_holdsLock = true;
    m_lockedSince = std::chrono::steady_clock::now();
}

void IndexConnection::ReleaseLockIfOld(std::chrono::steady_clock::time_point now) {
    if (!m_holdsLock || now - m_lockedSince < kLockHold) return;
    // Back in normal mode, the next access gives the lock up; then the mode that keeps it.
    CloseBlob();
    sqlite3_exec(m_db.get(), "PRAGMA locking_mode = NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(m_db.get(), "PRAGMA schema_version", nullptr, nullptr, nullptr);
    sqlite3_exec(m_db.get(), "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr);
    m_holdsLock = false;
}

bool IndexConnection::Candidates(std::u32string_view query, std::size_t cap, CandidateList* out,
                                 std::string* err) {
    BeforeRead();
    const bool ok = m_counter.Select(*this, query, cap, &out->ids, &out->mayHoldWhole, err);
    AfterRead();
    return ok;
}

bool IndexConnection::Fetch(const std::vector<std::int64_t>& ids, std::vector<StoredPassage>* out,
                            std::string* err) {
    BeforeRead();
    const bool ok = FetchRows(ids, out, err);
    AfterRead();
    return ok;
}

bool IndexConnection::FetchRows(const std::vector<std::int64_t>& ids,
                                std::vector<StoredPassage>* out, std::string* err) {
    sqlite3_stmt* stmt = m_passage.get();
    for (std::int64_t id : ids) {
        sqlite3_bind_int64(stmt, 1, id);
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            StoredPassage p;
            p.passageId = id;
            p.docId = sqlite3_column_int64(stmt, 0);
            p.paragraph = sqlite3_column_int(stmt, 1);
            const auto* body = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
            const int bodyBytes = sqlite3_column_bytes(stmt, 2);
            if (body) p.body = DecodeUtf8(std::string_view(body, static_cast<size_t>(bodyBytes)));
            if (const unsigned char* t = sqlite3_column_text(stmt, 3)) {
                p.title = reinterpret_cast<const char*>(t);
            }
            if (const unsigned char* u = sqlite3_column_text(stmt, 4)) {
                p.url = reinterpret_cast<const char*>(u);
            }
            out->push_back(std::move(p));
        }
        sqlite3_reset(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Failed("index read failed", err);
    }
    return true;
}

ConnectionPool::ConnectionPool() = default;

ConnectionPool::~ConnectionPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_stop.notify_all();
    if (m_lockSweeper.joinable()) m_lockSweeper.join();
}

Status ConnectionPool::Open(const std::string& indexFile, int connections) {
    return Open(std::vector<std::string>{indexFile}, connections);
}

Status ConnectionPool::Open(const std::vector<std::string>& targets, int connections) {
    connections = std::max(1, connections);
    const bool postgres =
        !targets.empty() && std::all_of(targets.begin(), targets.end(), IsPostgresTarget);
    if (targets.empty() || (targets.size() > 1 && !postgres)) {
        return Status::Failure(
            "several indexes are PostgreSQL shards: every address is postgresql://");
    }
    if (postgres) m_health = std::make_unique<ShardHealth>(targets);
    for (int i = 0; i < connections; ++i) {
        std::unique_ptr<PassageSource> c;
        if (postgres) {
            Result<std::unique_ptr<PassageSource>> opened =
                OpenPostgresSource(targets, m_health.get());
            if (!opened) return opened.status();
            c = std::move(opened.value());
        } else {
            Result<std::unique_ptr<IndexConnection>> opened =
                IndexConnection::Open(targets.front(), i == 0);
            if (!opened) return opened.status();
            c = std::move(opened.value());
        }
        m_free.push_back(c.get());
        m_all.push_back(std::move(c));
    }
    if (!postgres) {
        m_lockSweeper = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (
                !m_stop.wait_for(lock, IndexConnection::kLockHold, [this] { return m_stopping; })) {
                const auto now = std::chrono::steady_clock::now();
                for (PassageSource* idle : m_free)
                    static_cast<IndexConnection*>(idle)->ReleaseLockIfOld(now);
            }
        });
    }
    return {};
}

std::string ConnectionPool::Health(bool* allDown) const {
    *allDown = false;
    if (!m_health) return "ok\n";
    return m_health->Report(allDown);
}

ConnectionPool::Lease ConnectionPool::Acquire() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_available.wait(lock, [this] { return !m_free.empty(); });
    PassageSource* c = m_free.back();
    m_free.pop_back();
    return Lease(this, c);
}

void ConnectionPool::Release(PassageSource* connection) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(connection);
    }
    m_available.notify_one();
}

}  // namespace orvanta::searchd
