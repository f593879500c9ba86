// The indexing run, independent of where the index is kept: the walk over the corpus folder,
// the reading of each document and the decision what to add, replace, keep or remove. A
// back end (the SQLite file, a PostgreSQL database) stores the result in one transaction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "searchd/search_service.h"

namespace orvanta::searchd {

struct KnownDoc {
    std::int64_t id = 0;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::string hash;
};

// A document as the index records it.
struct DocRecord {
    std::string path;  // relative to the corpus folder, with / separators
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::string hash;
    std::string title;
    std::string url;
    std::string encoding;  // how its bytes were read ("UTF-8", "GBK", ...)
};

struct PassageRow {
    int paragraph = 0;
    int part = 0;
    std::u32string text;
};

class CorpusIndexer {
public:
    CorpusIndexer(IndexStats* stats, std::string* err) : m_stats(stats), m_err(err) {}
    virtual ~CorpusIndexer() = default;
    bool Run(const std::string& corpusDir, const std::vector<std::string>& targets);

protected:
    // Opens (or creates) the index and checks it is one of ours; nothing is changed yet.
    // Several targets are the shards of one index (PostgreSQL only).
    virtual bool OpenIndex(const std::vector<std::string>& targets) = 0;
    // True for the index's own files when they lie inside the corpus folder.
    virtual bool IsIndexFile(const std::filesystem::path&) const { return false; }
    // Starts the one transaction of the update.
    virtual bool Begin() = 0;
    virtual bool ReadKnown(std::map<std::string, KnownDoc>* known) = 0;
    virtual bool Touch(std::int64_t id, std::int64_t size, std::int64_t mtime) = 0;
    virtual bool DeleteDoc(std::int64_t id) = 0;
    virtual bool InsertDoc(const DocRecord& doc, const std::vector<PassageRow>& passages) = 0;
    // Everything written; gives the passages in the index afterwards.
    virtual bool Finish(std::int64_t* passagesTotal) = 0;
    virtual bool Commit() = 0;
    virtual void Rollback() = 0;
    // The back end's own account of its last failure, appended to messages.
    virtual std::string Detail() const { return {}; }

    bool Fail(const std::string& what);
    IndexStats* m_stats;
    std::string* m_err;

private:
    bool Update(const std::vector<std::pair<std::string, std::filesystem::path>>& files);
    void Skip(const std::string& rel, const std::string& why);
    void Warn(const std::string& rel, const std::string& why);
};

// True for a PostgreSQL connection address (postgresql://... or postgres://...).
bool IsPostgresTarget(const std::string& target);

}  // namespace orvanta::searchd
