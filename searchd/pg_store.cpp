#include "searchd/pg_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "searchd/text_util.h"

namespace orvanta::searchd {

namespace {

// How similar (pg_trgm's word similarity) a passage's best stretch must be to the query to
// be a candidate when no passage holds the query whole.
constexpr const char* kWordSimilarity = "0.3";
// A query the database has not answered by then fails (and the page says to try again).
constexpr const char* kStatementTimeoutMs = "10000";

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
    Conn conn(PQconnectdb(address.c_str()));
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
        *err = "cannot connect to the database " + RedactedAddress(address) + ": " +
               Trimmed(conn ? PQerrorMessage(conn.get()) : "out of memory");
        return nullptr;
    }
    // The server's notices ("extension already exists, skipping") are not the user's concern.
    PQsetNoticeProcessor(conn.get(), IgnoreNotice, nullptr);
    return conn;
}

Result Exec(PGconn* conn, const char* sql) {
    return Result(PQexec(conn, sql));
}

Result ExecParams(PGconn* conn, const char* sql, const std::vector<std::string>& params) {
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    return Result(PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0));
}

bool Ok(const Result& r) {
    if (!r) return false;
    const ExecStatusType s = PQresultStatus(r.get());
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// What an address's database holds: our tables (with their format), nothing of ours, or
// tables of the same names that are not ours.
enum class Holding { Ours, Empty, Foreign, Unreadable };

Holding Inspect(PGconn* conn, int* version) {
    Result r = Exec(conn,
                    "SELECT to_regclass('orvanta_format') IS NOT NULL, "
                    "to_regclass('orvanta_doc') IS NOT NULL OR "
                    "to_regclass('orvanta_passage') IS NOT NULL");
    if (!Ok(r) || PQntuples(r.get()) != 1) return Holding::Unreadable;
    const bool format = PQgetvalue(r.get(), 0, 0)[0] == 't';
    const bool tables = PQgetvalue(r.get(), 0, 1)[0] == 't';
    if (!format) return tables ? Holding::Foreign : Holding::Empty;
    Result v = Exec(conn, "SELECT max(version) FROM orvanta_format");
    if (!Ok(v) || PQntuples(v.get()) != 1 || PQgetisnull(v.get(), 0, 0)) return Holding::Foreign;
    *version = std::atoi(PQgetvalue(v.get(), 0, 0));
    return Holding::Ours;
}

constexpr const char* kSchema = R"sql(
CREATE EXTENSION IF NOT EXISTS pg_trgm;
CREATE TABLE orvanta_format(version integer NOT NULL);
CREATE TABLE orvanta_doc(
  id bigserial PRIMARY KEY,
  path text NOT NULL UNIQUE,
  size bigint NOT NULL,
  mtime bigint NOT NULL,
  hash text NOT NULL,
  title text NOT NULL,
  url text NOT NULL
);
CREATE TABLE orvanta_passage(
  id bigserial PRIMARY KEY,
  doc_id bigint NOT NULL REFERENCES orvanta_doc(id),
  para integer NOT NULL,
  part integer NOT NULL,
  body text NOT NULL
);
CREATE INDEX orvanta_passage_doc ON orvanta_passage(doc_id);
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

class PgIndexer : public CorpusIndexer {
public:
    using CorpusIndexer::CorpusIndexer;

private:
    std::string Detail() const override {
        return m_conn ? Trimmed(PQerrorMessage(m_conn.get())) : std::string();
    }

    bool Do(const char* sql, const char* what) {
        if (!Ok(Exec(m_conn.get(), sql))) return Fail(what);
        return true;
    }

    bool OpenIndex(const std::string& target) override {
        std::string why;
        m_conn = ConnectTo(target, &why);
        if (!m_conn) {
            if (m_err) *m_err = why;
            return false;
        }
        int version = 0;
        switch (Inspect(m_conn.get(), &version)) {
            case Holding::Empty:
                m_fresh = true;
                return true;
            case Holding::Ours:
                if (version == kPostgresFormatVersion) return true;
                if (m_err) {
                    *m_err = RedactedAddress(target) + ": index format " + std::to_string(version) +
                             " is not supported (expected " +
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
                break;
        }
        return Fail(RedactedAddress(target) + ": cannot read the database");
    }

    bool Begin() override {
        if (!Do("BEGIN", "cannot start the update")) return false;
        if (m_fresh) {
            if (!Do(kSchema, "cannot create the index tables")) return false;
            const std::string format = "INSERT INTO orvanta_format(version) VALUES (" +
                                       std::to_string(kPostgresFormatVersion) + ")";
            if (!Do(format.c_str(), "cannot create the index tables")) return false;
        }
        // One indexing run at a time; queries go on reading meanwhile.
        return Do("LOCK TABLE orvanta_format IN EXCLUSIVE MODE", "cannot lock the index");
    }

    bool Commit() override {
        if (!Do("COMMIT", "cannot commit the update")) return false;
        // Fresh statistics, so that the planner uses the trigram index.
        Exec(m_conn.get(), "ANALYZE orvanta_passage");
        return true;
    }

    void Rollback() override {
        if (m_conn) Exec(m_conn.get(), "ROLLBACK");
    }

    bool ReadKnown(std::map<std::string, KnownDoc>* known) override {
        Result r = Exec(m_conn.get(), "SELECT id, path, size, mtime, hash FROM orvanta_doc");
        if (!Ok(r)) return Fail("cannot read the index");
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            (*known)[PQgetvalue(r.get(), i, 1)] = KnownDoc{
                std::atoll(PQgetvalue(r.get(), i, 0)), std::atoll(PQgetvalue(r.get(), i, 2)),
                std::atoll(PQgetvalue(r.get(), i, 3)), PQgetvalue(r.get(), i, 4)};
        }
        return true;
    }

    bool Touch(std::int64_t id, std::int64_t size, std::int64_t mtime) override {
        if (!Ok(ExecParams(m_conn.get(),
                           "UPDATE orvanta_doc SET size = $2, mtime = $3 WHERE id = $1",
                           {std::to_string(id), std::to_string(size), std::to_string(mtime)}))) {
            return Fail("index write failed");
        }
        return true;
    }

    bool DeleteDoc(std::int64_t id) override {
        const std::vector<std::string> p = {std::to_string(id)};
        if (!Ok(ExecParams(m_conn.get(), "DELETE FROM orvanta_passage WHERE doc_id = $1", p)) ||
            !Ok(ExecParams(m_conn.get(), "DELETE FROM orvanta_doc WHERE id = $1", p))) {
            return Fail("index write failed");
        }
        return true;
    }

    bool InsertDoc(const std::string& rel, std::int64_t size, std::int64_t mtime,
                   const std::string& hash, const std::string& title, const std::string& url,
                   const std::vector<PassageRow>& passages) override {
        Result r = ExecParams(m_conn.get(),
                              "INSERT INTO orvanta_doc(path, size, mtime, hash, title, url) "
                              "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
                              {rel, std::to_string(size), std::to_string(mtime), hash, title, url});
        if (!Ok(r) || PQntuples(r.get()) != 1) return Fail("index write failed for " + rel);
        const std::string docId = PQgetvalue(r.get(), 0, 0);
        if (passages.empty()) return true;
        Result copy =
            Exec(m_conn.get(), "COPY orvanta_passage(doc_id, para, part, body) FROM STDIN");
        if (!copy || PQresultStatus(copy.get()) != PGRES_COPY_IN) {
            return Fail("index write failed for " + rel);
        }
        std::string data;
        for (const PassageRow& row : passages) {
            data += docId;
            data += '\t' + std::to_string(row.paragraph) + '\t' + std::to_string(row.part) + '\t';
            AppendCopyField(data, EncodeUtf8(row.text));
            data += '\n';
            if (data.size() > (1u << 20)) {
                if (PQputCopyData(m_conn.get(), data.data(), static_cast<int>(data.size())) != 1)
                    return Fail("index write failed for " + rel);
                data.clear();
            }
        }
        if ((!data.empty() &&
             PQputCopyData(m_conn.get(), data.data(), static_cast<int>(data.size())) != 1) ||
            PQputCopyEnd(m_conn.get(), nullptr) != 1) {
            return Fail("index write failed for " + rel);
        }
        bool ok = true;
        while (Result end{PQgetResult(m_conn.get())}) ok = ok && Ok(end);
        if (!ok) return Fail("index write failed for " + rel);
        return true;
    }

    bool Finish(std::int64_t* total) override {
        // The trigram index is built once over a fresh table (faster than growing it row by
        // row); later runs keep it up to date as they write.
        if (m_fresh && !Do("CREATE INDEX orvanta_passage_trgm ON orvanta_passage USING gin (body "
                           "gin_trgm_ops)",
                           "cannot build the trigram index")) {
            return false;
        }
        Result r = Exec(m_conn.get(), "SELECT count(*) FROM orvanta_passage");
        if (!Ok(r) || PQntuples(r.get()) != 1) return Fail("cannot read the index");
        *total = std::atoll(PQgetvalue(r.get(), 0, 0));
        return true;
    }

    Conn m_conn;
    bool m_fresh = false;
};

// LIKE pattern for text anywhere: the wildcards and the escape character taken literally.
std::string ContainsPattern(std::string_view text) {
    std::string out = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out += "%";
    return out;
}

class PgSource : public PassageSource {
public:
    explicit PgSource(std::string address) : m_address(std::move(address)) {}

    bool Connect(std::string* err) {
        m_conn = ConnectTo(m_address, err);
        if (!m_conn) return false;
        int version = 0;
        const Holding holding = Inspect(m_conn.get(), &version);
        if (holding != Holding::Ours || version != kPostgresFormatVersion) {
            *err = RedactedAddress(m_address) +
                   (holding == Holding::Ours
                        ? ": index format " + std::to_string(version) + " is not supported"
                        : std::string(": the database holds no orvanta-searchd index"));
            m_conn.reset();
            return false;
        }
        const std::string settings = std::string("SET pg_trgm.word_similarity_threshold = ") +
                                     kWordSimilarity +
                                     "; SET statement_timeout = " + kStatementTimeoutMs;
        struct Prepared {
            const char* name;
            const char* sql;
        };
        const Prepared statements[] = {
            {"exact", "SELECT id FROM orvanta_passage WHERE body ILIKE $1 ORDER BY id LIMIT $2"},
            {"fuzzy",
             "SELECT id FROM orvanta_passage WHERE $1 <% body ORDER BY $1 <<-> body, id "
             "LIMIT $2"},
            {"fetch",
             "SELECT p.id, p.doc_id, p.para, p.body, d.title, d.url FROM orvanta_passage AS p "
             "JOIN orvanta_doc AS d ON d.id = p.doc_id WHERE p.id = ANY($1::bigint[])"},
        };
        bool ok = Ok(Exec(m_conn.get(), settings.c_str()));
        for (const Prepared& p : statements) {
            ok = ok && Ok(Result(PQprepare(m_conn.get(), p.name, p.sql, 0, nullptr)));
        }
        if (!ok) {
            *err = RedactedAddress(m_address) +
                   ": cannot prepare the queries: " + Trimmed(PQerrorMessage(m_conn.get()));
            m_conn.reset();
            return false;
        }
        return true;
    }

    bool Candidates(std::u32string_view query, std::size_t cap, CandidateList* out,
                    std::string* err) override {
        out->ids.clear();
        out->mayHoldWhole = 0;
        const std::string text = EncodeUtf8(query);
        const std::string limit = std::to_string(cap);
        Result r;
        if (!Query("exact", {ContainsPattern(text), limit}, &r, err)) return false;
        ReadIds(r, &out->ids);
        // Every passage found so holds the whole query (up to case).
        out->mayHoldWhole = out->ids.size();
        if (!out->ids.empty() || query.size() < kSubPhraseChars) return true;
        if (!Query("fuzzy", {text, limit}, &r, err)) return false;
        ReadIds(r, &out->ids);
        return true;
    }

    bool Fetch(const std::vector<std::int64_t>& ids, std::vector<StoredPassage>* out,
               std::string* err) override {
        if (ids.empty()) return true;
        std::string array = "{";
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (i) array += ',';
            array += std::to_string(ids[i]);
        }
        array += "}";
        Result r;
        if (!Query("fetch", {array}, &r, err)) return false;
        std::unordered_map<std::int64_t, int> row;
        for (int i = 0; i < PQntuples(r.get()); ++i) row[std::atoll(PQgetvalue(r.get(), i, 0))] = i;
        for (std::int64_t id : ids) {
            auto it = row.find(id);
            if (it == row.end()) continue;
            const int i = it->second;
            StoredPassage p;
            p.passageId = id;
            p.docId = std::atoll(PQgetvalue(r.get(), i, 1));
            p.paragraph = std::atoi(PQgetvalue(r.get(), i, 2));
            p.body = DecodeUtf8(std::string_view(
                PQgetvalue(r.get(), i, 3), static_cast<std::size_t>(PQgetlength(r.get(), i, 3))));
            p.title = PQgetvalue(r.get(), i, 4);
            p.url = PQgetvalue(r.get(), i, 5);
            out->push_back(std::move(p));
        }
        return true;
    }

private:
    static void ReadIds(const Result& r, std::vector<std::int64_t>* ids) {
        ids->clear();
        for (int i = 0; i < PQntuples(r.get()); ++i)
            ids->push_back(std::atoll(PQgetvalue(r.get(), i, 0)));
    }

    // Runs a prepared statement; a connection that broke (the database restarted, the
    // network went) is made again once, so that service resumes when the database is back.
    bool Query(const char* name, const std::vector<std::string>& params, Result* out,
               std::string* err) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!m_conn || PQstatus(m_conn.get()) != CONNECTION_OK) {
                std::string why;
                if (!Connect(&why)) {
                    *err = "the database is unavailable (" + why + ")";
                    return false;
                }
            }
            std::vector<const char*> values;
            for (const std::string& p : params) values.push_back(p.c_str());
            *out = Result(PQexecPrepared(m_conn.get(), name, static_cast<int>(values.size()),
                                         values.data(), nullptr, nullptr, 0));
            if (Ok(*out)) return true;
            if (PQstatus(m_conn.get()) == CONNECTION_OK) break;  // the query itself failed
            m_conn.reset();
        }
        *err = "index read failed: " +
               (m_conn ? Trimmed(PQerrorMessage(m_conn.get())) : std::string("no connection"));
        return false;
    }

    std::string m_address;
    Conn m_conn;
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

std::unique_ptr<CorpusIndexer> MakePostgresIndexer(IndexStats* stats, std::string* err) {
    return std::make_unique<PgIndexer>(stats, err);
}

std::unique_ptr<PassageSource> OpenPostgresSource(const std::string& address, std::string* err) {
    auto source = std::make_unique<PgSource>(address);
    if (!source->Connect(err)) return nullptr;
    return source;
}

}  // namespace orvanta::searchd
