// The index in PostgreSQL (through libpq): the same documents, passages and gram lists as the
// SQLite file, in plain tables with B-tree keys, searched by the same candidate search and
// ranking, so both answer every query alike. The index may be spread over several databases
// (shards): each document lives on the shard its path hashes to, every query asks all of
// them in parallel and merges their gram lists as one database would hold them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "searchd/index_writer.h"
#include "searchd/retrieval.h"
#include "searchd/status.h"

namespace orvanta::searchd {

// Format of the tables, kept in orvanta_format; an earlier one is built again by `index`.
// 2: the gram lists of the SQLite index, ids given by the indexer (global over shards).
// 3: gram lists kept in segments, appended to by each run.
inline constexpr int kPostgresFormatVersion = 3;

// The address with its password (if any) replaced by ***, for messages and logs.
std::string RedactedAddress(const std::string& address);

// The shard (0..count-1) that keeps the document at `path`: a hash of its bytes that does not
// change between runs, machines or versions.
std::size_t ShardOfPath(const std::string& path, std::size_t count);

std::unique_ptr<CorpusIndexer> MakePostgresIndexer(IndexStats* stats, std::string* err);

// What the serving connections last saw of each shard, for the health output.
class ShardHealth {
public:
    explicit ShardHealth(const std::vector<std::string>& addresses);
    void Up(std::size_t shard);
    void Down(std::size_t shard, const std::string& reason);
    // "ok", "degraded" or "down", then one line per shard.
    std::string Report(bool* allDown) const;

private:
    struct State {
        std::string address;  // redacted
        bool up = true;
        std::string reason;
        std::chrono::system_clock::time_point since;
    };
    mutable std::mutex m_mutex;
    std::vector<State> m_states;
};

// One connection to every shard, answering queries; a failure says which shard cannot be
// reached or holds no index. `health` may be null and must outlive the source.
Result<std::unique_ptr<PassageSource>> OpenPostgresSource(const std::vector<std::string>& shards,
                                                          ShardHealth* health);

}  // namespace orvanta::searchd
