// Placeholder bodies until the service lands; every call reports that it is not available.
#include "searchd/search_service.h"

namespace orvanta::searchd {

class SearchServerImpl {};

bool BuildIndex(const std::string&, const std::string&, IndexStats*, std::string* err) {
    if (err) *err = "indexing is not available in this build yet";
    return false;
}

SearchServer::SearchServer(ServerOptions) {}
SearchServer::~SearchServer() = default;
bool SearchServer::Open(const std::string&, std::string* err) {
    if (err) *err = "the search service is not available in this build yet";
    return false;
}
bool SearchServer::Start(std::string* err) {
    if (err) *err = "the search service is not available in this build yet";
    return false;
}
bool SearchServer::WaitUntilReady(std::chrono::milliseconds) { return false; }
void SearchServer::Stop() {}
int SearchServer::Port() const { return 0; }
std::string SearchServer::BaseUrl() const { return {}; }
std::string SearchServer::VerifyHostName() const { return {}; }
std::string SearchServer::CodeForChallenge(const std::string&) const { return {}; }
std::int64_t SearchServer::QueriesServed() const { return 0; }

}  // namespace orvanta::searchd
