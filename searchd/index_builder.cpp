// BuildIndex: walks the corpus folder and brings the index up to date in one transaction.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <system_error>

#include "common/hash.h"
#include "searchd/corpus_reader.h"
#include "searchd/gram_index.h"
#include "searchd/index_store.h"
#include "searchd/index_writer.h"
#include "searchd/pg_store.h"
#include "searchd/search_service.h"
#include "searchd/text_util.h"

namespace orvanta::searchd {

namespace fs = std::filesystem;

namespace {

std::string HashBytes(const std::string& bytes) {
    // FNV-1a over the content: enough to tell a changed file from a touched one.
    const std::uint64_t h = Fnv1a64(bytes);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llx-%zx", static_cast<unsigned long long>(h), bytes.size());
    return buf;
}

const char* DescribeType(fs::file_type type) {
    switch (type) {
        case fs::file_type::fifo:
            return DescribeNonRegular(S_IFIFO);
        case fs::file_type::socket:
            return DescribeNonRegular(S_IFSOCK);
        case fs::file_type::block:
        case fs::file_type::character:
            return DescribeNonRegular(S_IFCHR);
        default:
            return DescribeNonRegular(0);
    }
}

}  // namespace

bool IsPostgresTarget(const std::string& target) {
    return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

bool CorpusIndexer::Fail(const std::string& what) {
    if (m_err) {
        *m_err = what;
        const std::string detail = Detail();
        if (!detail.empty()) *m_err += ": " + detail;
    }
    return false;
}

void CorpusIndexer::Skip(const std::string& rel, const std::string& why) {
    if (!m_stats) return;
    ++m_stats->filesSkipped;
    m_stats->warnings.push_back(rel + ": " + why);
}

void CorpusIndexer::Warn(const std::string& rel, const std::string& why) {
    if (!m_stats) return;
    ++m_stats->filesFailed;
    m_stats->warnings.push_back(rel + ": " + why);
}

bool CorpusIndexer::Run(const std::string& corpusDir, const std::vector<std::string>& targets) {
    std::error_code ec;
    const fs::path root = fs::path(corpusDir);
    if (!fs::is_directory(root, ec)) {
        return Fail("the corpus folder " + corpusDir + " does not exist or is not a folder");
    }
    if (!OpenIndex(targets)) return false;
    std::vector<std::pair<std::string, fs::path>> files;
    auto it =
        fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) return Fail("cannot read the corpus folder " + corpusDir + ": " + ec.message());
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            return Fail("cannot read the corpus folder " + corpusDir + ": " + ec.message());
        }
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        // Lexically: a link is named by where it lies, not by where it points.
        const std::string rel = p.lexically_relative(root).generic_string();
        if (rel.empty() || rel == ".") continue;
        // Every entry that is not indexed says why, except the index's own files.
        const fs::file_status st = it->symlink_status(ec);
        if (ec) {
            Skip(rel, "cannot be examined: " + ec.message());
            ec.clear();
            continue;
        }
        const bool folder = fs::is_directory(st);
        if (!name.empty() && name[0] == '.') {
            if (folder) it.disable_recursion_pending();
            Skip(rel, folder ? "a hidden folder, not indexed" : "a hidden file, not indexed");
            continue;
        }
        // Symbolic links are not followed: the index holds only what lies in the folder.
        if (fs::is_symlink(st)) {
            Skip(rel, "a symbolic link, not followed");
            continue;
        }
        if (folder) {
            std::error_code open;
            fs::directory_iterator probe(p, open);
            if (open) {
                it.disable_recursion_pending();
                Skip(rel, "a folder that cannot be read: " + open.message());
            }
            continue;
        }
        if (IsIndexFile(p)) continue;
        if (!fs::is_regular_file(st)) {
            Skip(rel, DescribeType(st.type()));
            continue;
        }
        if (FormatForPath(name) == DocumentFormat::Unknown) {
            Skip(rel, "not a kind of document the index reads (.txt, .md, .html, .docx)");
            continue;
        }
        files.emplace_back(rel, p);
    }
    std::sort(files.begin(), files.end());

    if (!Begin()) return false;
    if (!Update(files) || !Commit()) {
        Rollback();
        return false;
    }
    return true;
}

bool CorpusIndexer::Update(const std::vector<std::pair<std::string, fs::path>>& files) {
    std::map<std::string, KnownDoc> known;
    if (!ReadKnown(&known)) return false;
    std::set<std::string> present;
    for (const auto& [rel, path] : files) {
        present.insert(rel);
        if (m_stats) ++m_stats->filesSeen;
        std::error_code ec;
        const auto size = static_cast<std::int64_t>(fs::file_size(path, ec));
        const auto mtime = ec ? 0
                              : static_cast<std::int64_t>(
                                    fs::last_write_time(path, ec).time_since_epoch().count());
        if (ec) {
            Warn(rel, "cannot read the file");
            continue;
        }
        auto found = known.find(rel);
        if (found != known.end() && found->second.size == size && found->second.mtime == mtime) {
            if (m_stats) ++m_stats->filesUnchanged;
            continue;
        }
        std::string bytes;
        std::string why;
        if (!ReadCorpusFile(path.string(), &bytes, &why)) {
            Warn(rel, why);
            continue;
        }
        const std::string hash = HashBytes(bytes);
        if (found != known.end() && found->second.hash == hash) {
            if (!Touch(found->second.id, size, mtime)) return false;
            if (m_stats) ++m_stats->filesUnchanged;
            continue;
        }
        CorpusDocument doc;
        try {
            doc = ParseCorpusDocument(FormatForPath(rel), bytes);
        } catch (const std::bad_alloc&) {
            // Not enough memory for this one file: the run goes on without it.
            doc = CorpusDocument{};
            doc.error = "not enough memory to read it; not indexed";
        }
        if (!doc.ok) {
            // A file that cannot be read now keeps what an earlier run indexed of it.
            Warn(rel, doc.error);
            continue;
        }
        if (doc.title.empty()) doc.title = path.stem().string();
        if (m_stats && !doc.note.empty()) m_stats->readNotes.push_back(rel + ": " + doc.note);
        if (found != known.end()) {
            if (!DeleteDoc(found->second.id)) return false;
            if (m_stats) ++m_stats->filesUpdated;
        } else if (m_stats) {
            ++m_stats->filesAdded;
        }
        // The address a document declares when it is a web address, else its place in the
        // corpus folder.
        std::string url = DeclaredWebAddress(doc.address);
        if (url.empty()) url = rel;
        std::vector<PassageRow> rows;
        int para = 0;
        for (const std::u32string& paragraph : doc.paragraphs) {
            int part = 0;
            for (std::u32string& passage : SplitIntoPassages(paragraph)) {
                if (m_stats) {
                    ++m_stats->passagesWritten;
                    m_stats->charsWritten += static_cast<std::int64_t>(passage.size());
                }
                rows.push_back({para, part++, std::move(passage)});
            }
            ++para;
        }
        DocRecord record{rel, size, mtime, hash, doc.title, url, doc.encoding};
        if (!InsertDoc(record, rows)) return false;
    }
    for (const auto& [rel, k] : known) {
        if (present.count(rel)) continue;
        if (!DeleteDoc(k.id)) return false;
        if (m_stats) ++m_stats->filesRemoved;
    }
    std::int64_t total = 0;
    if (!Finish(&total)) return false;
    if (m_stats) m_stats->passagesTotal = total;
    return true;
}

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE doc(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  hash TEXT NOT NULL,
  title TEXT NOT NULL,
  url TEXT NOT NULL,
  encoding TEXT NOT NULL
);
CREATE TABLE passage(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  doc_id INTEGER NOT NULL REFERENCES doc(id),
  para INTEGER NOT NULL,
  part INTEGER NOT NULL,
  body TEXT NOT NULL
);
CREATE INDEX passage_by_doc ON passage(doc_id);
CREATE TABLE gram(
  key INTEGER PRIMARY KEY,
  df INTEGER NOT NULL,
  postings BLOB NOT NULL
);
)sql";

// What an index of an earlier format may hold; it is dropped and built again.
constexpr const char* kOldObjects = R"sql(
DROP TABLE IF EXISTS passage_text;
DROP TABLE IF EXISTS gram;
DROP TABLE IF EXISTS passage;
DROP TABLE IF EXISTS doc;
)sql";

// The index as one SQLite file.
class SqliteIndexer : public CorpusIndexer {
public:
    using CorpusIndexer::CorpusIndexer;

private:
    std::string Detail() const override {
        if (!m_db) return {};
        const char* detail = sqlite3_errmsg(m_db.get());
        if (!detail || !*detail || std::string(detail) == "not an error") return {};
        return detail;
    }

    bool Exec(const char* sql) {
        char* msg = nullptr;
        if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, &msg) != SQLITE_OK) {
            std::string text = msg ? msg : "unknown error";
            sqlite3_free(msg);
            if (m_err) *m_err = std::string("index write failed: ") + text;
            return false;
        }
        return true;
    }

    Statement Prepare(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db.get(), sql, -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
        return Statement(stmt);
    }

    bool OpenIndex(const std::vector<std::string>& targets) override {
        if (targets.size() != 1) return Fail("an SQLite index is one file");
        const std::string& indexFile = targets.front();
        PrepareSqlite();
        std::error_code ec;
        m_indexPath = fs::weakly_canonical(fs::absolute(indexFile, ec), ec).string();
        m_indexName = fs::path(m_indexPath).filename().string();
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(indexFile.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        m_db.reset(raw);
        if (rc != SQLITE_OK) return Fail("cannot open the index file " + indexFile);
        sqlite3_busy_timeout(m_db.get(), 10000);
        sqlite3_extended_result_codes(m_db.get(), 1);

        // An empty database becomes a new index; anything else must be one of ours.
        int tables = 0;
        {
            Statement stmt = Prepare("SELECT count(*) FROM sqlite_master");
            if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) {
                if (m_err) {
                    *m_err = indexFile + ": not an orvanta-searchd index (" +
                             sqlite3_errmsg(m_db.get()) + "); not touched";
                }
                return false;
            }
            tables = sqlite3_column_int(stmt.get(), 0);
        }
        if (tables == 0) {
            if (!Exec("PRAGMA page_size = 8192")) return false;
            if (!Exec("BEGIN IMMEDIATE")) return false;
            std::string pragmas = "PRAGMA application_id = " + std::to_string(kIndexApplicationId) +
                                  "; PRAGMA user_version = " + std::to_string(kIndexFormatVersion);
            if (!Exec(pragmas.c_str()) || !Exec(kSchema) || !Exec("COMMIT")) {
                Exec("ROLLBACK");
                return false;
            }
        } else {
            // An index of an earlier format is built again from the corpus, in the same
            // transaction as the update, so a failure leaves the old one as it was.
            std::int64_t version = 0;
            std::string why;
            if (IsOurIndex(m_db.get(), &version) && version >= 1 && version < kIndexFormatVersion) {
                m_rebuild = true;
            } else if (!CheckIndexFormat(m_db.get(), &why)) {
                if (m_err) *m_err = indexFile + ": " + why + "; not touched";
                return false;
            }
        }
        return true;
    }

    bool IsIndexFile(const fs::path& p) const override {
        // The walk has left out symbolic links, so only a file of the index's own name (or a
        // companion's) can resolve to it: the others need no look at every folder above them.
        const std::string name = p.filename().string();
        if (name.compare(0, m_indexName.size(), m_indexName) != 0) return false;
        std::error_code e;
        const std::string full = fs::weakly_canonical(fs::absolute(p, e), e).string();
        return full == m_indexPath || full == m_indexPath + "-journal" ||
               full == m_indexPath + "-wal" || full == m_indexPath + "-shm";
    }

    bool Rebuild() {
        const std::string pragmas = "PRAGMA user_version = " + std::to_string(kIndexFormatVersion);
        return Exec(kOldObjects) && Exec(kSchema) && Exec(pragmas.c_str());
    }

    bool Begin() override {
        return Exec("BEGIN IMMEDIATE") && (!m_rebuild || Rebuild()) && Prepared();
    }
    bool Commit() override { return Exec("COMMIT"); }
    void Rollback() override { Exec("ROLLBACK"); }

    bool Prepared() {
        m_insertDoc = Prepare(
            "INSERT INTO doc(path, size, mtime, hash, title, url, encoding) "
            "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        m_touchDoc = Prepare("UPDATE doc SET size = ?2, mtime = ?3 WHERE id = ?1");
        m_insertPassage =
            Prepare("INSERT INTO passage(doc_id, para, part, body) VALUES(?1, ?2, ?3, ?4)");
        m_docPassages = Prepare("SELECT id, body FROM passage WHERE doc_id = ?1");
        m_deletePassages = Prepare("DELETE FROM passage WHERE doc_id = ?1");
        m_deleteDoc = Prepare("DELETE FROM doc WHERE id = ?1");
        if (!m_insertDoc || !m_touchDoc || !m_insertPassage || !m_docPassages ||
            !m_deletePassages || !m_deleteDoc) {
            return Fail("cannot prepare the index update");
        }
        m_gramStore = MakeSqliteGramStore(m_db.get());
        m_grams = std::make_unique<GramWriter>(m_gramStore.get());
        return true;
    }

    bool ReadKnown(std::map<std::string, KnownDoc>* known) override {
        Statement stmt = Prepare("SELECT id, path, size, mtime, hash FROM doc");
        if (!stmt) return Fail("cannot read the index");
        int rc;
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            (*known)[reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 1))] =
                KnownDoc{sqlite3_column_int64(stmt.get(), 0), sqlite3_column_int64(stmt.get(), 2),
                         sqlite3_column_int64(stmt.get(), 3),
                         reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 4))};
        }
        if (rc != SQLITE_DONE) return Fail("cannot read the index");
        return true;
    }

    bool Finish(std::int64_t* total) override {
        *total = 0;
        Statement stmt = Prepare("SELECT count(*) FROM passage");
        if (stmt && sqlite3_step(stmt.get()) == SQLITE_ROW)
            *total = sqlite3_column_int64(stmt.get(), 0);
        std::string why;
        if (!m_grams->Flush(&why)) return Fail(why);
        return true;
    }

    bool StepDone(sqlite3_stmt* stmt) {
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        return rc == SQLITE_DONE;
    }

    bool Touch(std::int64_t id, std::int64_t size, std::int64_t mtime) override {
        sqlite3_bind_int64(m_touchDoc.get(), 1, id);
        sqlite3_bind_int64(m_touchDoc.get(), 2, size);
        sqlite3_bind_int64(m_touchDoc.get(), 3, mtime);
        if (!StepDone(m_touchDoc.get())) return Fail("index write failed");
        return true;
    }

    bool DeleteDoc(std::int64_t id) override {
        // The passages' grams leave the gram index with them.
        sqlite3_stmt* list = m_docPassages.get();
        sqlite3_bind_int64(list, 1, id);
        int rc;
        std::string why;
        while ((rc = sqlite3_step(list)) == SQLITE_ROW) {
            const auto passageId = static_cast<std::uint32_t>(sqlite3_column_int64(list, 0));
            const auto* body = reinterpret_cast<const char*>(sqlite3_column_text(list, 1));
            const int bytes = sqlite3_column_bytes(list, 1);
            const std::u32string text = DecodeUtf8(
                std::string_view(body ? body : "", body ? static_cast<size_t>(bytes) : 0));
            if (!m_grams->Removed(passageId, text, &why)) {
                sqlite3_reset(list);
                return Fail(why);
            }
        }
        sqlite3_reset(list);
        if (rc != SQLITE_DONE) return Fail("cannot read the index");
        for (sqlite3_stmt* stmt : {m_deletePassages.get(), m_deleteDoc.get()}) {
            sqlite3_bind_int64(stmt, 1, id);
            if (!StepDone(stmt)) return Fail("index write failed");
        }
        return true;
    }

    bool InsertDoc(const DocRecord& doc, const std::vector<PassageRow>& passages) override {
        const std::string& rel = doc.path;
        sqlite3_stmt* d = m_insertDoc.get();
        const std::pair<int, const std::string*> texts[] = {
            {1, &doc.path}, {4, &doc.hash}, {5, &doc.title}, {6, &doc.url}, {7, &doc.encoding}};
        for (const auto& [column, text] : texts) {
            sqlite3_bind_text(d, column, text->data(), static_cast<int>(text->size()),
                              SQLITE_TRANSIENT);
        }
        sqlite3_bind_int64(d, 2, doc.size);
        sqlite3_bind_int64(d, 3, doc.mtime);
        if (!StepDone(d)) return Fail("index write failed for " + rel);
        const std::int64_t docId = sqlite3_last_insert_rowid(m_db.get());
        std::string why;
        for (const PassageRow& row : passages) {
            const std::string body = EncodeUtf8(row.text);
            sqlite3_stmt* p = m_insertPassage.get();
            sqlite3_bind_int64(p, 1, docId);
            sqlite3_bind_int(p, 2, row.paragraph);
            sqlite3_bind_int(p, 3, row.part);
            sqlite3_bind_text(p, 4, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
            if (!StepDone(p)) return Fail("index write failed for " + rel);
            const std::int64_t passageId = sqlite3_last_insert_rowid(m_db.get());
            if (passageId <= 0 || passageId > 0xFFFFFFFFll) {
                return Fail("the index holds too many passages");
            }
            if (!m_grams->Added(static_cast<std::uint32_t>(passageId), row.text, &why)) {
                return Fail(why);
            }
        }
        return true;
    }

    SqliteHandle m_db;
    std::string m_indexPath;
    std::string m_indexName;  // the last part of m_indexPath
    Statement m_insertDoc, m_touchDoc, m_insertPassage, m_docPassages, m_deletePassages,
        m_deleteDoc;
    std::unique_ptr<GramStore> m_gramStore;
    std::unique_ptr<GramWriter> m_grams;
    bool m_rebuild = false;
};

}  // namespace

bool BuildIndex(const std::string& corpusDir, const std::string& indexFile, IndexStats* stats,
                std::string* err) {
    return BuildIndex(corpusDir, std::vector<std::string>{indexFile}, stats, err);
}

bool BuildIndex(const std::string& corpusDir, const std::vector<std::string>& targets,
                IndexStats* stats, std::string* err) {
    IndexStats local;
    IndexStats* s = stats ? stats : &local;
    *s = IndexStats{};
    std::unique_ptr<CorpusIndexer> indexer;
    const bool postgres =
        !targets.empty() && std::all_of(targets.begin(), targets.end(), IsPostgresTarget);
    if (targets.empty() || (targets.size() > 1 && !postgres)) {
        if (err) *err = "several indexes are PostgreSQL shards: every address is postgresql://";
        return false;
    }
    if (postgres)
        indexer = MakePostgresIndexer(s, err);
    else
        indexer = std::make_unique<SqliteIndexer>(s, err);
    const bool ok = indexer->Run(corpusDir, targets);
    if (!ok) {
        // Counts of a rolled-back run would describe changes that did not happen.
        std::vector<std::string> warnings = std::move(s->warnings);
        *s = IndexStats{};
        s->warnings = std::move(warnings);
    }
    return ok;
}

}  // namespace orvanta::searchd
