// The index in PostgreSQL (through libpq): documents and passages in tables of their own,
// the passages with a trigram GIN index (pg_trgm) for candidate retrieval. Any number of
// `serve` processes on any number of machines can answer from one database.
#pragma once

#include <memory>
#include <string>

#include "searchd/index_writer.h"
#include "searchd/retrieval.h"

namespace orvanta::searchd {

// Format of the tables, kept in orvanta_format; another value is refused.
inline constexpr int kPostgresFormatVersion = 1;

// The address with its password (if any) replaced by ***, for messages and logs.
std::string RedactedAddress(const std::string& address);

std::unique_ptr<CorpusIndexer> MakePostgresIndexer(IndexStats* stats, std::string* err);

// One connection answering queries; null with a message when the database cannot be reached
// or holds no index.
std::unique_ptr<PassageSource> OpenPostgresSource(const std::string& address, std::string* err);

}  // namespace orvanta::searchd
