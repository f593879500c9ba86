// A build without libpq (the Windows one): PostgreSQL addresses are refused with a message
// instead of an index.
#include "searchd/pg_store.h"

#include <map>

namespace orvanta::searchd {

namespace {

constexpr const char* kNoPostgres =
    "this build of orvanta-searchd has no PostgreSQL back end; use an SQLite index file";

// Fails at its first step, with the message.
class AbsentIndexer final : public CorpusIndexer {
public:
    using CorpusIndexer::CorpusIndexer;

protected:
    bool OpenIndex(const std::string&) override {
        if (m_err) *m_err = kNoPostgres;
        return false;
    }
    bool Begin() override { return false; }
    bool ReadKnown(std::map<std::string, KnownDoc>*) override { return false; }
    bool Touch(std::int64_t, std::int64_t, std::int64_t) override { return false; }
    bool DeleteDoc(std::int64_t) override { return false; }
    bool InsertDoc(const std::string&, std::int64_t, std::int64_t, const std::string&,
                   const std::string&, const std::string&,
                   const std::vector<PassageRow>&) override {
        return false;
    }
    bool Finish(std::int64_t*) override { return false; }
    bool Commit() override { return false; }
    void Rollback() override {}
};

}  // namespace

std::string RedactedAddress(const std::string& address) {
    // Nothing here reads the address; none of it is repeated, so no password can be.
    const std::size_t scheme = address.find("://");
    return scheme == std::string::npos ? std::string("***") : address.substr(0, scheme + 3) + "***";
}

std::unique_ptr<CorpusIndexer> MakePostgresIndexer(IndexStats* stats, std::string* err) {
    return std::make_unique<AbsentIndexer>(stats, err);
}

std::unique_ptr<PassageSource> OpenPostgresSource(const std::string&, std::string* err) {
    if (err) *err = kNoPostgres;
    return nullptr;
}

}  // namespace orvanta::searchd
