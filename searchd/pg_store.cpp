#include "searchd/pg_store.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "common/hash.h"
#include "searchd/gram_index.h"
#include "searchd/text_util.h"

namespace orvanta::searchd {

namespace {

// A statement the database has not answered by then fails.
constexpr const char* kStatementTimeoutMs = "10000";
// Seconds a connection attempt may take (an unreachable shard must not hold a query long).
constexpr const char* kConnectTimeoutSeconds = "2";
// A query waits this long for all shards together; those that have not answered by then
// are left out of it.
constexpr std::chrono::milliseconds kQueryDeadline{3000};
// A shard that could not be reached is tried again after this (by the next query then).
constexpr std::chrono::milliseconds kReconnectPause{1000};

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;
struct ConnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;

std::string Trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

void IgnoreNotice(void*, const char*) {}

Conn ConnectTo(const std::string& address, std::string* err) {
    // The address is expanded as a connection string; the time limit given after it wins.
    const char* keys[] = {"dbname", "connect_timeout", nullptr};
    const char* values[] = {address.c_str(), kConnectTimeoutSeconds, nullptr};
    Conn conn(PQconnectdbParams(keys, values, 1));
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
        *err = "cannot connect to the database " + RedactedAddress(address) + ": " +
               Trimmed(conn ? PQerrorMessage(conn.get()) : "out of memory");
        return nullptr;
    }
    // The server's notices ("table does not exist, skipping") are not the user's concern.
    PQsetNoticeProcessor(conn.get(), IgnoreNotice, nullptr);
    return conn;
}

Result Exec(PGconn* conn, const char* sql) {
    return Result(PQexec(conn, sql));
}

Result ExecParams(PGconn* conn, const char* sql, const std::vector<std::string>& params,
                  int resultFormat = 0) {
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    return Result(PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, resultFormat));
}

bool Ok(const Result& r) {
    if (!r) return false;
    const ExecStatusType s = PQresultStatus(r.get());
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

std::int64_t BigEndian(const char* bytes, int length) {
    std::uint64_t v = 0;
    for (int i = 0; i < length; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    if (length == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return static_cast<std::int64_t>(v);
}

// A PostgreSQL array literal of integers: "{1,2,3}".
template <typename T>
std::string ArrayLiteral(const std::vector<T>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(values[i]);
    }
    out += '}';
    return out;
}

// What an address's database holds: our tables (with their format), nothing of ours, or
// tables of the same names that are not ours.
enum class Holding { Ours, Empty, Foreign, Unreadable };

Holding Inspect(PGconn* conn, int* version) {
    Result r = Exec(conn,
                    "SELECT to_regclass('orvanta_format') IS NOT NULL, "
                    "to_regclass('orvanta_doc') IS NOT NULL OR "
                    "to_regclass('orvanta_passage') IS NOT NULL OR "
                    "to_regclass('orvanta_gram') IS NOT NULL");
    if (!Ok(r) || PQntuples(r.get()) != 1) return Holding::Unreadable;
    const bool format = PQgetvalue(r.get(), 0, 0)[0] == 't';
    const bool tables = PQgetvalue(r.get(), 0, 1)[0] == 't';
    if (!format) return tables ? Holding::Foreign : Holding::Empty;
    Result v = Exec(conn, "SELECT max(version) FROM orvanta_format");
    if (!Ok(v) || PQntuples(v.get()) != 1 || PQgetisnull(v.get(), 0, 0)) return Holding::Foreign;
    *version = std::atoi(PQgetvalue(v.get(), 0, 0));
    return Holding::Ours;
}

// The tables of an index of an earlier format (and of a half-made one), dropped before the
// index is built again in the same transaction.
constexpr const char* kOldTables =
    "DROP TABLE IF EXISTS orvanta_gram, orvanta_passage, orvanta_doc, orvanta_format CASCADE";

constexpr const char* kSchema = R"sql(
CREATE TABLE orvanta_format(
  version integer NOT NULL,
  next_doc bigint NOT NULL DEFAULT 1,
  next_passage bigint NOT NULL DEFAULT 1,
  next_seq integer NOT NULL DEFAULT 0
);
CREATE TABLE orvanta_doc(
  id bigint PRIMARY KEY,
  path text NOT NULL UNIQUE,
  size bigint NOT NULL,
  mtime bigint NOT NULL,
  hash text NOT NULL,
  title text NOT NULL,
  url text NOT NULL,
  encoding text NOT NULL
);
CREATE TABLE orvanta_passage(
  id bigint PRIMARY KEY,
  doc_id bigint NOT NULL REFERENCES orvanta_doc(id),
  para integer NOT NULL,
  part integer NOT NULL,
  body text NOT NULL
);
CREATE INDEX orvanta_passage_doc ON orvanta_passage(doc_id);
CREATE TABLE orvanta_gram(
  key bigint NOT NULL,
  seq integer NOT NULL,
  df integer NOT NULL,
  postings bytea NOT NULL,
  PRIMARY KEY (key, seq)
);
)sql";

// COPY's text format: backslash, tab and line ends escaped.
void AppendCopyField(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out.push_back(c);
        }
    }
}

// A bytea value in COPY's text format: \x and hex digits, the backslash itself escaped.
void AppendCopyBytes(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\\\x";
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
}

// Sends `data` through a COPY ... FROM STDIN already started; false when the server refused.
bool CopyIn(PGconn* conn, const std::string& sql, const std::string& data) {
    Result copy = Exec(conn, sql.c_str());
    if (!copy || PQresultStatus(copy.get()) != PGRES_COPY_IN) return false;
    constexpr std::size_t kChunk = 1u << 20;
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, data.size() - at);
        if (PQputCopyData(conn, data.data() + at, static_cast<int>(n)) != 1) return false;
    }
    if (PQputCopyEnd(conn, nullptr) != 1) return false;
    bool ok = true;
    while (Result end{PQgetResult(conn)}) ok = ok && Ok(end);
    return ok;
}

// A gram's list is kept in segments (key, seq), each coded on its own (its first gap counted
// from 0): every flush of an indexing run appends one segment per gram it adds to, numbered
// after all segments already there, without reading anything back. Ids grow with the
// numbers, so the segments in order are the list. Only a list that loses ids is read and
// written again (as one segment); a list of more than kMaxSegments is joined at the end of
// the run.
constexpr int kMaxSegments = 32;

// The gram lists of one shard inside the indexing transaction.
class PgGramStore : public GramStore {
public:
    // A fresh index collects its segments in a temporary table and writes each list once,
    // joined, at the end (JoinFresh); an index that is there already gets its segments.
    PgGramStore(PGconn* conn, std::int64_t firstSeq, bool fresh)
        : m_conn(conn),
          m_seq(firstSeq),
          m_fresh(fresh),
          m_table(fresh ? "orvanta_gram_segment" : "orvanta_gram") {}

    bool Prepare(std::string* err) {
        if (m_fresh &&
            !Ok(Exec(m_conn,
                     "CREATE TEMP TABLE orvanta_gram_segment(key bigint NOT NULL, seq integer "
                     "NOT NULL, df integer NOT NULL, postings bytea NOT NULL, PRIMARY KEY (key, "
                     "seq)) ON COMMIT DROP"))) {
            return Failed(err);
        }
        return true;
    }

    // Each list of the temporary table joined into one row of the index's table, read in
    // key order through a cursor so that memory stays bounded.
    bool JoinFresh(std::string* err) {
        if (!m_fresh) return true;
        if (!Ok(Exec(m_conn,
                     "DECLARE orvanta_join NO SCROLL BINARY CURSOR FOR SELECT key, postings FROM "
                     "orvanta_gram_segment ORDER BY key, seq"))) {
            return Failed(err);
        }
        GramKey current = 0;
        bool have = false;
        std::vector<std::uint32_t> ids;
        std::string joined;
        std::string data;
        auto emit = [&] {
            if (!have || ids.empty()) return;
            joined.clear();
            AppendPostings(joined, 0, ids.data(), ids.size());
            data += std::to_string(current);
            data += "\t0\t" + std::to_string(ids.size()) + '\t';
            AppendCopyBytes(data, joined);
            data += '\n';
        };
        while (true) {
            Result r = Exec(m_conn, "FETCH 20000 FROM orvanta_join");
            if (!Ok(r)) return Failed(err);
            const int rows = PQntuples(r.get());
            for (int i = 0; i < rows; ++i) {
                const GramKey key = BigEndian(PQgetvalue(r.get(), i, 0), 8);
                if (!have || key != current) {
                    emit();
                    ids.clear();
                    current = key;
                    have = true;
                }
                const std::string_view bytes(PQgetvalue(r.get(), i, 1),
                                             static_cast<std::size_t>(PQgetlength(r.get(), i, 1)));
                if (!DecodePostings(bytes, SIZE_MAX, &ids)) {
                    if (err) *err = "internal error: a gram segment does not decode";
                    return false;
                }
            }
            if (rows == 0) emit();
            if ((rows == 0 || data.size() > (8u << 20)) && !data.empty()) {
                if (!CopyIn(m_conn, "COPY orvanta_gram(key, seq, df, postings) FROM STDIN", data))
                    return Failed(err);
                data.clear();
            }
            if (rows == 0) break;
        }
        if (!Ok(Exec(m_conn, "CLOSE orvanta_join; DROP TABLE orvanta_gram_segment")))
            return Failed(err);
        m_seq = 1;
        return true;
    }

    bool Apply(const std::vector<GramChange>& changes, std::string* err) override {
        std::vector<GramKey> rewrite;
        for (const GramChange& c : changes) {
            if (!c.removed.empty()) rewrite.push_back(c.key);
        }
        std::unordered_map<GramKey, std::string> whole;
        if (!rewrite.empty() && !Take(rewrite, &whole, err)) return false;
        std::string data;
        std::string merged;
        for (const GramChange& c : changes) {
            std::int64_t count = 0;
            if (c.removed.empty()) {
                merged.clear();
                AppendPostings(merged, 0, c.added.data(), c.added.size());
                count = static_cast<std::int64_t>(c.added.size());
            } else if (!MergePostings(whole[c.key], c, &merged, &count, err)) {
                return false;
            }
            if (count > 0) AppendRow(data, c.key, count, merged);
        }
        return Put(data, err);
    }

    void Flushed() override { ++m_seq; }
    std::int64_t NextSeq() const { return m_seq; }

    // Joins the lists that have grown to more than kMaxSegments segments.
    bool Compact(std::string* err) {
        if (m_fresh) return true;  // each list is one segment
        const std::string sql = "SELECT key FROM orvanta_gram GROUP BY key HAVING count(*) > " +
                                std::to_string(kMaxSegments);
        Result r = Exec(m_conn, sql.c_str());
        if (!Ok(r)) return Failed(err);
        std::vector<GramKey> keys;
        for (int i = 0; i < PQntuples(r.get()); ++i)
            keys.push_back(std::atoll(PQgetvalue(r.get(), i, 0)));
        for (std::size_t from = 0; from < keys.size(); from += 1024) {
            const std::vector<GramKey> batch(
                keys.begin() + static_cast<long>(from),
                keys.begin() + static_cast<long>(std::min(keys.size(), from + 1024)));
            std::unordered_map<GramKey, std::string> whole;
            if (!Take(batch, &whole, err)) return false;
            std::string data;
            for (GramKey key : batch) {
                std::vector<std::uint32_t> ids;
                DecodePostings(whole[key], SIZE_MAX, &ids);
                if (!ids.empty())
                    AppendRow(data, key, static_cast<std::int64_t>(ids.size()), whole[key]);
            }
            if (!Put(data, err)) return false;
        }
        ++m_seq;
        return true;
    }

private:
    // Reads the whole lists of `keys` (their segments decoded and joined, coded again as one)
    // and deletes their rows.
    bool Take(const std::vector<GramKey>& keys, std::unordered_map<GramKey, std::string>* whole,
              std::string* err) {
        Result r = ExecParams(m_conn,
                              ("SELECT key, postings FROM " + m_table +
                               " WHERE key = ANY($1::bigint[]) ORDER BY key, seq")
                                  .c_str(),
                              {ArrayLiteral(keys)}, 1);
        if (!Ok(r)) return Failed(err);
        std::unordered_map<GramKey, std::vector<std::uint32_t>> ids;
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            std::vector<std::uint32_t>& list = ids[BigEndian(PQgetvalue(r.get(), i, 0), 8)];
            const std::string_view bytes(PQgetvalue(r.get(), i, 1),
                                         static_cast<std::size_t>(PQgetlength(r.get(), i, 1)));
            if (!DecodePostings(bytes, SIZE_MAX, &list)) {
                if (err) *err = "the gram index is damaged; build the index again";
                return false;
            }
        }
        for (auto& [key, list] : ids) {
            std::string& out = (*whole)[key];
            AppendPostings(out, 0, list.data(), list.size());
        }
        if (!Ok(ExecParams(m_conn,
                           ("DELETE FROM " + m_table + " WHERE key = ANY($1::bigint[])").c_str(),
                           {ArrayLiteral(keys)}))) {
            return Failed(err);
        }
        return true;
    }

    void AppendRow(std::string& data, GramKey key, std::int64_t count,
                   const std::string& postings) {
        data += std::to_string(key);
        data += '\t' + std::to_string(m_seq) + '\t' + std::to_string(count) + '\t';
        AppendCopyBytes(data, postings);
        data += '\n';
    }

    bool Put(const std::string& data, std::string* err) {
        if (!data.empty() &&
            !CopyIn(m_conn, "COPY " + m_table + "(key, seq, df, postings) FROM STDIN", data)) {
            return Failed(err);
        }
        return true;
    }

    bool Failed(std::string* err) {
        if (err) *err = "gram index write failed: " + Trimmed(PQerrorMessage(m_conn));
        return false;
    }

    PGconn* m_conn;
    std::int64_t m_seq;  // the number of the segments this flush writes
    bool m_fresh;
    std::string m_table;
};

class PgIndexer : public CorpusIndexer {
public:
    using CorpusIndexer::CorpusIndexer;

private:
    struct Shard {
        std::string address;
        Conn conn;
        bool fresh = false;    // no index there yet
        bool rebuild = false;  // an index of an earlier format, built again
        std::unique_ptr<PgGramStore> gramStore;
        std::unique_ptr<GramWriter> grams;
    };

    std::string Detail() const override {
        if (m_failing < m_shards.size() && m_shards[m_failing].conn) {
            const std::string detail = Trimmed(PQerrorMessage(m_shards[m_failing].conn.get()));
            if (m_shards.size() == 1) return detail;
            return RedactedAddress(m_shards[m_failing].address) + ": " + detail;
        }
        return {};
    }

    bool Do(std::size_t shard, const char* sql, const char* what) {
        if (!Ok(Exec(m_shards[shard].conn.get(), sql))) {
            m_failing = shard;
            return Fail(what);
        }
        return true;
    }

    bool OpenIndex(const std::vector<std::string>& targets) override {
        for (const std::string& target : targets) {
            for (const Shard& s : m_shards) {
                if (s.address == target) {
                    return Fail(RedactedAddress(target) + " is named twice");
                }
            }
            Shard shard;
            shard.address = target;
            std::string why;
            shard.conn = ConnectTo(target, &why);
            if (!shard.conn) {
                if (m_err) *m_err = why;
                return false;
            }
            int version = 0;
            switch (Inspect(shard.conn.get(), &version)) {
                case Holding::Empty:
                    shard.fresh = true;
                    break;
                case Holding::Ours:
                    if (version >= 1 && version < kPostgresFormatVersion) {
                        shard.rebuild = true;
                        break;
                    }
                    if (version == kPostgresFormatVersion) break;
                    if (m_err) {
                        *m_err = RedactedAddress(target) + ": index format " +
                                 std::to_string(version) + " is not supported (expected " +
                                 std::to_string(kPostgresFormatVersion) + "); not touched";
                    }
                    return false;
                case Holding::Foreign:
                    if (m_err) {
                        *m_err = RedactedAddress(target) +
                                 ": the database holds orvanta_ tables that are not an "
                                 "orvanta-searchd index; not touched";
                    }
                    return false;
                case Holding::Unreadable:
                    m_shards.push_back(std::move(shard));
                    m_failing = m_shards.size() - 1;
                    return Fail(RedactedAddress(target) + ": cannot read the database");
            }
            m_shards.push_back(std::move(shard));
        }
        return true;
    }

    bool Begin() override {
        for (std::size_t i = 0; i < m_shards.size(); ++i) {
            Shard& s = m_shards[i];
            if (!Do(i, "BEGIN", "cannot start the update")) return false;
            if (s.rebuild && !Do(i, kOldTables, "cannot replace the index of an earlier format"))
                return false;
            if (s.fresh || s.rebuild) {
                if (!Do(i, kSchema, "cannot create the index tables")) return false;
                const std::string format = "INSERT INTO orvanta_format(version) VALUES (" +
                                           std::to_string(kPostgresFormatVersion) + ")";
                if (!Do(i, format.c_str(), "cannot create the index tables")) return false;
            }
            // One indexing run at a time; queries go on reading meanwhile.
            if (!Do(i, "LOCK TABLE orvanta_format IN EXCLUSIVE MODE", "cannot lock the index"))
                return false;
            // Tables made or filled in this transaction have no statistics yet, and the
            // planner would scan the whole gram table for each batch of keys.
            if (!Do(i, "SET LOCAL enable_seqscan = off", "cannot start the update")) return false;
            Result r = Exec(s.conn.get(),
                            "SELECT max(next_doc), max(next_passage), max(next_seq) FROM "
                            "orvanta_format");
            if (!Ok(r) || PQntuples(r.get()) != 1) {
                m_failing = i;
                return Fail("cannot read the index");
            }
            // Ids run on over all shards, so that a passage's id says the same as in one
            // database (and ties rank alike).
            m_nextDoc = std::max<std::int64_t>(m_nextDoc, std::atoll(PQgetvalue(r.get(), 0, 0)));
            m_nextPassage =
                std::max<std::int64_t>(m_nextPassage, std::atoll(PQgetvalue(r.get(), 0, 1)));
            // Segment numbers are the shard's own.
            s.gramStore = std::make_unique<PgGramStore>(
                s.conn.get(), std::atoll(PQgetvalue(r.get(), 0, 2)), s.fresh || s.rebuild);
            std::string why;
            if (!s.gramStore->Prepare(&why)) return Fail(why);
            s.grams = std::make_unique<GramWriter>(s.gramStore.get());
        }
        return true;
    }

    bool Commit() override {
        // Each shard commits on its own; one that fails after others did is brought up to
        // date by the next run (its documents are then missing or old there).
        for (std::size_t i = 0; i < m_shards.size(); ++i) {
            if (!Do(i, "COMMIT", "cannot commit the update")) {
                if (i > 0 && m_err) {
                    *m_err += "; the shards before it are updated, run the indexing again";
                }
                return false;
            }
        }
        // Fresh statistics for the planner.
        for (Shard& s : m_shards) Exec(s.conn.get(), "ANALYZE");
        return true;
    }

    void Rollback() override {
        for (Shard& s : m_shards) {
            if (s.conn) Exec(s.conn.get(), "ROLLBACK");
        }
    }

    bool ReadKnown(std::map<std::string, KnownDoc>* known) override {
        for (std::size_t i = 0; i < m_shards.size(); ++i) {
            Result r =
                Exec(m_shards[i].conn.get(), "SELECT id, path, size, mtime, hash FROM orvanta_doc");
            if (!Ok(r)) {
                m_failing = i;
                return Fail("cannot read the index");
            }
            for (int row = 0; row < PQntuples(r.get()); ++row) {
                const std::string path = PQgetvalue(r.get(), row, 1);
                KnownDoc doc{std::atoll(PQgetvalue(r.get(), row, 0)),
                             std::atoll(PQgetvalue(r.get(), row, 2)),
                             std::atoll(PQgetvalue(r.get(), row, 3)), PQgetvalue(r.get(), row, 4)};
                m_shardOfDoc[doc.id] = i;
                const bool placed = ShardOfPath(path, m_shards.size()) == i;
                auto it = known->find(path);
                if (it != known->end()) {
                    // Kept twice (a run that failed halfway through a move): the copy on the
                    // wrong shard goes.
                    const bool keepNew = placed;
                    const std::int64_t drop = keepNew ? it->second.id : doc.id;
                    if (!DeleteDoc(drop)) return false;
                    if (!keepNew) continue;
                }
                if (!placed) {
                    // On a shard it does not hash to (a shard was added or removed): read
                    // again and moved to its place.
                    doc.size = -1;
                    doc.hash.clear();
                }
                (*known)[path] = doc;
            }
        }
        return true;
    }

    Shard* ShardOfDoc(std::int64_t id) {
        auto it = m_shardOfDoc.find(id);
        if (it == m_shardOfDoc.end()) return nullptr;
        m_failing = it->second;
        return &m_shards[it->second];
    }

    bool Touch(std::int64_t id, std::int64_t size, std::int64_t mtime) override {
        Shard* s = ShardOfDoc(id);
        if (!s || !Ok(ExecParams(
                      s->conn.get(), "UPDATE orvanta_doc SET size = $2, mtime = $3 WHERE id = $1",
                      {std::to_string(id), std::to_string(size), std::to_string(mtime)}))) {
            return Fail("index write failed");
        }
        return true;
    }

    bool DeleteDoc(std::int64_t id) override {
        Shard* s = ShardOfDoc(id);
        if (!s) return Fail("index write failed");
        const std::vector<std::string> p = {std::to_string(id)};
        // The passages' grams leave the gram lists with them.
        Result r =
            ExecParams(s->conn.get(), "SELECT id, body FROM orvanta_passage WHERE doc_id = $1", p);
        if (!Ok(r)) return Fail("cannot read the index");
        std::string why;
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            const auto passage = static_cast<std::uint32_t>(std::atoll(PQgetvalue(r.get(), i, 0)));
            const std::u32string body = DecodeUtf8(std::string_view(
                PQgetvalue(r.get(), i, 1), static_cast<std::size_t>(PQgetlength(r.get(), i, 1))));
            if (!s->grams->Removed(passage, body, &why)) return Fail(why);
        }
        if (!Ok(ExecParams(s->conn.get(), "DELETE FROM orvanta_passage WHERE doc_id = $1", p)) ||
            !Ok(ExecParams(s->conn.get(), "DELETE FROM orvanta_doc WHERE id = $1", p))) {
            return Fail("index write failed");
        }
        m_shardOfDoc.erase(id);
        return true;
    }

    bool InsertDoc(const DocRecord& doc, const std::vector<PassageRow>& passages) override {
        const std::size_t index = ShardOfPath(doc.path, m_shards.size());
        Shard& s = m_shards[index];
        m_failing = index;
        const std::int64_t docId = m_nextDoc++;
        if (!Ok(ExecParams(
                s.conn.get(),
                "INSERT INTO orvanta_doc(id, path, size, mtime, hash, title, url, "
                "encoding) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                {std::to_string(docId), doc.path, std::to_string(doc.size),
                 std::to_string(doc.mtime), doc.hash, doc.title, doc.url, doc.encoding}))) {
            return Fail("index write failed for " + doc.path);
        }
        m_shardOfDoc[docId] = index;
        if (passages.empty()) return true;
        if (m_nextPassage + static_cast<std::int64_t>(passages.size()) > 0xFFFFFFFFll) {
            return Fail("the index holds too many passages");
        }
        std::string data;
        std::string why;
        const std::string docField = std::to_string(docId);
        for (const PassageRow& row : passages) {
            const std::int64_t id = m_nextPassage++;
            data += std::to_string(id);
            data += '\t' + docField + '\t' + std::to_string(row.paragraph) + '\t' +
                    std::to_string(row.part) + '\t';
            AppendCopyField(data, EncodeUtf8(row.text));
            data += '\n';
            if (!s.grams->Added(static_cast<std::uint32_t>(id), row.text, &why)) return Fail(why);
        }
        if (!CopyIn(s.conn.get(), "COPY orvanta_passage(id, doc_id, para, part, body) FROM STDIN",
                    data)) {
            return Fail("index write failed for " + doc.path);
        }
        return true;
    }

    bool Finish(std::int64_t* total) override {
        *total = 0;
        for (std::size_t i = 0; i < m_shards.size(); ++i) {
            Shard& s = m_shards[i];
            m_failing = i;
            std::string why;
            if (!s.grams->Flush(&why) || !s.gramStore->JoinFresh(&why) ||
                !s.gramStore->Compact(&why)) {
                return Fail(why);
            }
            const std::string counters =
                "UPDATE orvanta_format SET next_doc = " + std::to_string(m_nextDoc) +
                ", next_passage = " + std::to_string(m_nextPassage) +
                ", next_seq = " + std::to_string(s.gramStore->NextSeq());
            if (!Do(i, counters.c_str(), "index write failed")) return false;
            Result r = Exec(s.conn.get(), "SELECT count(*) FROM orvanta_passage");
            if (!Ok(r) || PQntuples(r.get()) != 1) return Fail("cannot read the index");
            *total += std::atoll(PQgetvalue(r.get(), 0, 0));
        }
        return true;
    }

    std::vector<Shard> m_shards;
    std::unordered_map<std::int64_t, std::size_t> m_shardOfDoc;
    std::int64_t m_nextDoc = 1;
    std::int64_t m_nextPassage = 1;
    std::size_t m_failing = SIZE_MAX;  // the shard whose error Detail reports
};

// Five bytes a list entry at most: a prefix this long holds as many entries as a query reads.
constexpr int kListPrefixBytes = static_cast<int>(kPostingBudget * 5);

// One connection to each shard; a query's statements go to all of them at once (libpq's
// asynchronous calls) and are merged as if one database had answered.
class PgSource : public PassageSource, private GramLists {
public:
    PgSource(const std::vector<std::string>& addresses, ShardHealth* health) : m_health(health) {
        for (const std::string& a : addresses) m_shards.push_back(Shard{a, nullptr, {}});
        m_missing.assign(m_shards.size(), false);
    }

    bool ConnectAll(std::string* err) {
        for (std::size_t i = 0; i < m_shards.size(); ++i) {
            if (!Connect(i, err)) return false;
        }
        return true;
    }

    bool Candidates(std::u32string_view query, std::size_t cap, CandidateList* out,
                    std::string* err) override {
        // A query starts here: every shard is asked again, within one deadline.
        std::fill(m_missing.begin(), m_missing.end(), false);
        m_note.clear();
        m_deadline = std::chrono::steady_clock::now() + kQueryDeadline;
        return m_counter.Select(*this, query, cap, &out->ids, &out->mayHoldWhole, err);
    }

    bool Fetch(const std::vector<std::int64_t>& ids, std::vector<StoredPassage>* out,
               std::string* err) override {
        if (ids.empty()) return true;
        std::vector<Result> results;
        if (!AskAll("fetch", {ArrayLiteral(ids)}, 0, &results, err)) return false;
        std::unordered_map<std::int64_t, std::pair<const PGresult*, int>> rows;
        for (const Result& r : results) {
            if (!r) continue;
            for (int i = 0; i < PQntuples(r.get()); ++i)
                rows[std::atoll(PQgetvalue(r.get(), i, 0))] = {r.get(), i};
        }
        for (std::int64_t id : ids) {
            auto it = rows.find(id);
            if (it == rows.end()) continue;
            const PGresult* r = it->second.first;
            const int i = it->second.second;
            StoredPassage p;
            p.passageId = id;
            p.docId = std::atoll(PQgetvalue(r, i, 1));
            p.paragraph = std::atoi(PQgetvalue(r, i, 2));
            p.body = DecodeUtf8(std::string_view(PQgetvalue(r, i, 3),
                                                 static_cast<std::size_t>(PQgetlength(r, i, 3))));
            p.title = PQgetvalue(r, i, 4);
            p.url = PQgetvalue(r, i, 5);
            out->push_back(std::move(p));
        }
        return true;
    }

    std::string QueryNote() const override { return m_note; }

private:
    struct Shard {
        std::string address;
        Conn conn;
        std::chrono::steady_clock::time_point retryAt;
    };

    bool Connect(std::size_t index, std::string* err) {
        Shard& s = m_shards[index];
        s.conn = ConnectTo(s.address, err);
        if (!s.conn) return false;
        int version = 0;
        const Holding holding = Inspect(s.conn.get(), &version);
        if (holding != Holding::Ours || version != kPostgresFormatVersion) {
            *err = RedactedAddress(s.address) +
                   (holding != Holding::Ours
                        ? std::string(": the database holds no orvanta-searchd index")
                    : version < kPostgresFormatVersion
                        ? ": index format " + std::to_string(version) +
                              " is an earlier one; run 'orvanta-searchd index' over the corpus "
                              "again to bring it up to format " +
                              std::to_string(kPostgresFormatVersion)
                        : ": index format " + std::to_string(version) + " is not supported");
            s.conn.reset();
            return false;
        }
        const std::string settings = std::string("SET statement_timeout = ") + kStatementTimeoutMs;
        struct Prepared {
            const char* name;
            const char* sql;
        };
        const Prepared statements[] = {
            {"counts",
             "SELECT key, sum(df)::integer FROM orvanta_gram WHERE key = ANY($1::bigint[]) "
             "GROUP BY key"},
            // The segments up to the one that reaches the budget: the list's start.
            {"lists",
             "SELECT key, substring(postings from 1 for $2::integer) FROM (SELECT key, seq, "
             "postings, sum(df) OVER (PARTITION BY key ORDER BY seq) - df AS before FROM "
             "orvanta_gram WHERE key = ANY($1::bigint[])) AS s WHERE before < $3::integer "
             "ORDER BY key, seq"},
            {"fetch",
             "SELECT p.id, p.doc_id, p.para, p.body, d.title, d.url FROM orvanta_passage AS p "
             "JOIN orvanta_doc AS d ON d.id = p.doc_id WHERE p.id = ANY($1::bigint[])"},
        };
        bool ok = Ok(Exec(s.conn.get(), settings.c_str()));
        for (const Prepared& p : statements) {
            ok = ok && Ok(Result(PQprepare(s.conn.get(), p.name, p.sql, 0, nullptr)));
        }
        if (!ok) {
            *err = RedactedAddress(s.address) +
                   ": cannot prepare the queries: " + Trimmed(PQerrorMessage(s.conn.get()));
            s.conn.reset();
            return false;
        }
        return true;
    }

    void LeaveOut(std::size_t index, const std::string& reason) {
        Shard& s = m_shards[index];
        s.conn.reset();
        s.retryAt = std::chrono::steady_clock::now() + kReconnectPause;
        if (m_missing[index]) return;
        m_missing[index] = true;
        if (m_health) m_health->Down(index, reason);
        if (!m_note.empty()) m_note += "; ";
        m_note += "without shard " + std::to_string(index + 1) + " of " +
                  std::to_string(m_shards.size()) + " (" + RedactedAddress(s.address) +
                  "): " + reason;
    }

    // Runs a prepared statement on every shard of the query at once and waits for all of
    // them until the deadline. A shard that fails or is late is left out of the rest of the
    // query; false only when no shard answered. A connection that broke (the database
    // restarted) is made again and asked once more within the same call.
    bool AskAll(const char* name, const std::vector<std::string>& params, int format,
                std::vector<Result>* results, std::string* err) {
        results->clear();
        results->resize(m_shards.size());
        std::vector<const char*> values;
        for (const std::string& p : params) values.push_back(p.c_str());
        const auto start = std::chrono::steady_clock::now();
        // While some shard is up, one that is down is tried again only now and then; with
        // all of them down, every query tries.
        bool anyUp = false;
        for (const Shard& s : m_shards) anyUp = anyUp || s.conn || start >= s.retryAt;
        std::vector<std::size_t> ask;
        for (std::size_t i = 0; i < m_shards.size(); ++i) {
            if (!m_missing[i]) ask.push_back(i);
        }
        for (int round = 0; round < 2 && !ask.empty(); ++round) {
            std::vector<std::size_t> pending;
            std::vector<std::size_t> retry;
            std::vector<bool> made(m_shards.size(), false);
            for (std::size_t i : ask) {
                Shard& s = m_shards[i];
                if (!s.conn) {
                    if (round == 0 && anyUp && start < s.retryAt) {
                        LeaveOut(i, "unreachable a moment ago, tried again shortly");
                        continue;
                    }
                    std::string why;
                    if (!Connect(i, &why)) {
                        LeaveOut(i, why);
                        continue;
                    }
                    made[i] = true;
                }
                if (!PQsendQueryPrepared(s.conn.get(), name, static_cast<int>(values.size()),
                                         values.data(), nullptr, nullptr, format)) {
                    if (round == 0 && !made[i]) {
                        s.conn.reset();
                        retry.push_back(i);
                    } else {
                        LeaveOut(i, Trimmed(PQerrorMessage(s.conn.get())));
                    }
                    continue;
                }
                pending.push_back(i);
            }
            for (auto& [i, why] : Collect(pending, results)) {
                if (round == 0 && !made[i]) {
                    m_shards[i].conn.reset();
                    retry.push_back(i);
                } else {
                    LeaveOut(i, why);
                }
            }
            ask = std::move(retry);
        }
        bool any = false;
        for (std::size_t i = 0; i < m_shards.size(); ++i) {
            if ((*results)[i]) {
                any = true;
                if (m_health) m_health->Up(i);
            } else if (!m_missing[i]) {
                LeaveOut(i, "no answer");
            }
        }
        if (!any) {
            *err = "the database is unavailable (" + m_note + ")";
            return false;
        }
        return true;
    }

    // Waits for the answers of the `pending` shards until the deadline; gives the shards
    // whose connection broke, with the reason (they are not left out yet: they may be asked
    // again on a new connection).
    std::vector<std::pair<std::size_t, std::string>> Collect(
        const std::vector<std::size_t>& pending, std::vector<Result>* results) {
        std::vector<std::pair<std::size_t, std::string>> broken;
        std::vector<std::size_t> waiting = pending;
        std::vector<Result> last(m_shards.size());
        while (!waiting.empty()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= m_deadline) {
                for (std::size_t i : waiting) {
                    LeaveOut(i,
                             "no answer within " + std::to_string(kQueryDeadline.count()) + " ms");
                }
                break;
            }
            std::vector<pollfd> fds;
            for (std::size_t i : waiting) {
                // A socket is an int here and a SOCKET handle on Windows.
                fds.push_back({static_cast<decltype(pollfd::fd)>(PQsocket(m_shards[i].conn.get())),
                               POLLIN, 0});
            }
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - now).count();
            if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(1, wait))) <
                    0 &&
                errno != EINTR) {
                for (std::size_t i : waiting) LeaveOut(i, "cannot wait for the answer");
                break;
            }
            std::vector<std::size_t> still;
            for (std::size_t k = 0; k < waiting.size(); ++k) {
                const std::size_t i = waiting[k];
                PGconn* conn = m_shards[i].conn.get();
                if (fds[k].revents == 0) {
                    still.push_back(i);
                    continue;
                }
                bool done = false;
                const bool failed = !PQconsumeInput(conn);
                while (!failed && !PQisBusy(conn)) {
                    Result r(PQgetResult(conn));
                    if (!r) {
                        done = true;
                        break;
                    }
                    last[i] = std::move(r);
                }
                if (failed || (done && !Ok(last[i]))) {
                    const std::string why = Trimmed(PQerrorMessage(conn));
                    if (PQstatus(conn) != CONNECTION_OK) {
                        broken.emplace_back(i, why.empty() ? "the connection broke" : why);
                    } else {
                        LeaveOut(i, "index read failed: " + why);
                    }
                } else if (done) {
                    (*results)[i] = std::move(last[i]);
                } else {
                    still.push_back(i);
                }
            }
            waiting = std::move(still);
        }
        return broken;
    }

    bool Counts(const std::vector<GramKey>& keys, std::vector<std::int64_t>* counts,
                std::string* err) override {
        counts->assign(keys.size(), 0);
        if (keys.empty()) return true;
        std::vector<Result> results;
        if (!AskAll("counts", {ArrayLiteral(keys)}, 1, &results, err)) return false;
        std::unordered_map<GramKey, std::int64_t> sum;
        for (const Result& r : results) {
            if (!r) continue;
            for (int i = 0; i < PQntuples(r.get()); ++i) {
                sum[BigEndian(PQgetvalue(r.get(), i, 0), 8)] +=
                    BigEndian(PQgetvalue(r.get(), i, 1), 4);
            }
        }
        for (std::size_t k = 0; k < keys.size(); ++k) {
            auto it = sum.find(keys[k]);
            if (it != sum.end()) (*counts)[k] = it->second;
        }
        return true;
    }

    bool Lists(const std::vector<Read>& reads, std::vector<std::vector<std::uint32_t>>* lists,
               std::string* err) override {
        lists->assign(reads.size(), {});
        if (reads.empty()) return true;
        std::vector<GramKey> keys;
        for (const Read& r : reads) keys.push_back(r.key);
        std::vector<Result> results;
        if (!AskAll("lists",
                    {ArrayLiteral(keys), std::to_string(kListPrefixBytes),
                     std::to_string(kPostingBudget)},
                    1, &results, err)) {
            return false;
        }
        std::unordered_map<GramKey, std::size_t> position;
        for (std::size_t k = 0; k < reads.size(); ++k) position[reads[k].key] = k;
        std::vector<std::uint32_t> part;
        for (const Result& r : results) {
            if (!r) continue;
            for (int i = 0; i < PQntuples(r.get()); ++i) {
                auto it = position.find(BigEndian(PQgetvalue(r.get(), i, 0), 8));
                if (it == position.end()) continue;
                part.clear();
                const std::string_view bytes(PQgetvalue(r.get(), i, 1),
                                             static_cast<std::size_t>(PQgetlength(r.get(), i, 1)));
                // A prefix may end inside an entry; what was decoded before it is good.
                DecodePostings(bytes, reads[it->second].limit, &part);
                std::vector<std::uint32_t>& list = (*lists)[it->second];
                list.insert(list.end(), part.begin(), part.end());
            }
        }
        // Ids are unique over the shards: each list in id order is the one database's list,
        // and its first entries are the same ones.
        for (std::size_t k = 0; k < reads.size(); ++k) {
            std::vector<std::uint32_t>& list = (*lists)[k];
            std::sort(list.begin(), list.end());
            if (list.size() > reads[k].limit) list.resize(reads[k].limit);
        }
        return true;
    }

    std::vector<Shard> m_shards;
    ShardHealth* m_health;
    std::vector<bool> m_missing;
    std::string m_note;
    std::chrono::steady_clock::time_point m_deadline;
    CandidateCounter m_counter;
};

}  // namespace

std::string RedactedAddress(const std::string& address) {
    const std::size_t scheme = address.find("://");
    const std::size_t at = address.rfind('@');
    if (scheme == std::string::npos || at == std::string::npos || at < scheme) return address;
    const std::size_t colon = address.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at) return address;
    return address.substr(0, colon + 1) + "***" + address.substr(at);
}

std::size_t ShardOfPath(const std::string& path, std::size_t count) {
    if (count <= 1) return 0;
    // FNV-1a, 64 bits, over the path's bytes.
    return static_cast<std::size_t>(Fnv1a64(path) % count);
}

ShardHealth::ShardHealth(const std::vector<std::string>& addresses) {
    for (const std::string& a : addresses) {
        State s;
        s.address = RedactedAddress(a);
        s.since = std::chrono::system_clock::now();
        m_states.push_back(std::move(s));
    }
}

void ShardHealth::Up(std::size_t shard) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (shard >= m_states.size() || m_states[shard].up) return;
    m_states[shard].up = true;
    m_states[shard].reason.clear();
    m_states[shard].since = std::chrono::system_clock::now();
}

void ShardHealth::Down(std::size_t shard, const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (shard >= m_states.size()) return;
    State& s = m_states[shard];
    if (s.up) s.since = std::chrono::system_clock::now();
    s.up = false;
    s.reason = reason;
}

std::string ShardHealth::Report(bool* allDown) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t up = 0;
    for (const State& s : m_states) up += s.up ? 1 : 0;
    *allDown = up == 0 && !m_states.empty();
    std::string out = up == m_states.size() ? "ok" : up == 0 ? "down" : "degraded";
    out += '\n';
    const auto now = std::chrono::system_clock::now();
    for (std::size_t i = 0; i < m_states.size(); ++i) {
        const State& s = m_states[i];
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(now - s.since).count();
        out += "shard " + std::to_string(i + 1) + " " + s.address + ": ";
        out += s.up ? "up" : "down for " + std::to_string(seconds) + " s: " + s.reason;
        out += '\n';
    }
    return out;
}

std::unique_ptr<CorpusIndexer> MakePostgresIndexer(IndexStats* stats, std::string* err) {
    return std::make_unique<PgIndexer>(stats, err);
}

searchd::Result<std::unique_ptr<PassageSource>> OpenPostgresSource(
    const std::vector<std::string>& shards, ShardHealth* health) {
    auto source = std::make_unique<PgSource>(shards, health);
    std::string why;
    if (!source->ConnectAll(&why)) return Status::Failure(why);
    return std::unique_ptr<PassageSource>(std::move(source));
}

}  // namespace orvanta::searchd
