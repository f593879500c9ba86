// The exchanges of the service, independent of the HTTP server: a request target in, a
// status, content type and body out. The HTTP layer, the tests and the fuzz target all go
// through SearchExchange::Handle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>

#include "searchd/index_store.h"
#include "searchd/status.h"

namespace orvanta::searchd {

struct ExchangeOptions {
    int verifyEvery = 0;
    std::string verifyHost;      // with scheme, no trailing slash: form action and image base
    std::string verifyHostName;  // shown on the verification page
    std::string fixedCode;
    int maxQueryChars = 38;
    int maxResultsPerPage = 50;
};

struct Answer {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::string body;
    bool noStore = false;  // verification pages and images must not be cached
};

// Longest request target answered (the HTTP layer refuses longer request lines too); a
// 56-character query needs about 600 bytes, so any query a client sends fits.
inline constexpr std::size_t kMaxTargetBytes = 8192;
// Query length (bytes of the decoded wd value) beyond which the rest is not even looked at.
inline constexpr std::size_t kMaxQueryBytes = 2048;
// Results ranked per query; pages past this are empty.
inline constexpr int kMaxRankedResults = 200;
// Outstanding challenges kept; the oldest goes first.
inline constexpr std::size_t kMaxChallenges = 4096;
inline constexpr std::chrono::minutes kChallengeLifetime{10};

class SearchExchange {
public:
    // pool must outlive the exchange.
    SearchExchange(ConnectionPool* pool, ExchangeOptions options);

    // `target` is the request target as sent: path, optionally '?' and the raw query.
    Answer Handle(std::string_view target);

    std::string CodeForChallenge(const std::string& vcode);
    std::int64_t QueriesServed() const { return m_queries.load(); }

    // Options are checked before a server starts: the verification host must be a plain
    // http(s) address whose text needs no escaping in a page or an address.
    static Status CheckOptions(const ExchangeOptions& options);

private:
    struct Challenge {
        std::string code;
        std::string id;
        std::string di;
        std::string wd;
        int rn = 10;
        int pn = 0;
        std::chrono::steady_clock::time_point created;
    };

    Answer Search(const std::string& wd, int rn, int pn);
    Answer Ordinary(std::string page, bool results) const;  // a result or no-result page
    Answer SearchPage(const std::string* wd, const std::string* rn, const std::string* pn,
                      bool counted);
    Answer Image(std::string_view vcode);
    Answer Verify(std::string_view rawQuery);
    Answer IssueChallenge(const std::string& wd, int rn, int pn, bool retry);
    std::string RandomHex(std::size_t digits);  // m_mutex held
    void DropExpired();                         // m_mutex held

    ConnectionPool* m_pool;
    ExchangeOptions m_options;
    std::atomic<std::int64_t> m_queries{0};
    std::mutex m_mutex;
    std::mt19937_64 m_random;
    std::unordered_map<std::string, Challenge> m_challenges;
    std::deque<std::string> m_order;
};

}  // namespace orvanta::searchd
