// HTTP client over libcurl, shared by the check engine and the updater.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvanta::net {

struct HttpRequest {
    std::string url;
    std::string userAgent = "Application";
    bool followRedirects = true;
    long connectTimeoutSeconds = 10;
    // A transfer slower than lowSpeedBytes per second for lowSpeedSeconds is given up, so a
    // stalled or dripping server cannot hold a caller for ever.
    long lowSpeedBytes = 64;
    long lowSpeedSeconds = 15;
    long totalTimeoutSeconds = 0;  // 0: no overall limit
    // Body bytes delivered to the sink in pieces of at most this size (0: as they arrive).
    std::size_t chunkSize = 0;
    // Transfers past this many body bytes are ended (0: no cap).
    std::int64_t maxBytes = 0;
    // Called once the final response's headers are in (redirects and 1xx answers skipped),
    // with its status and announced length, before any of its body; return false to end the
    // transfer there (stoppedBySink is then set). The updater decides from them whether to read.
    std::function<bool(long status, std::optional<std::int64_t> contentLength)> onHeaders;
    // When set (and followRedirects is true), each redirect target, as an absolute URL, is
    // put to it before anything is sent there; a refused target ends the exchange with the
    // redirect as the final response (its body is not delivered).
    std::function<bool(const std::string& url)> allowRedirect;
};

struct HttpResult {
    bool transferred = false;    // the exchange completed (any status); false on network trouble
    bool stoppedBySink = false;  // the sink asked to end the transfer
    bool tooLarge = false;       // maxBytes was reached
    // The address, or a redirect's target, is malformed or names a scheme that is not
    // fetched (file:, ftp:): no later attempt can do better.
    bool refusedAddress = false;
    long status = 0;                            // last HTTP status, 0 when none arrived
    std::optional<std::int64_t> contentLength;  // of the final response, when announced
    std::optional<long> retryAfterSeconds;      // Retry-After in seconds, when given
    std::int64_t bodyBytes = 0;
    std::string error;  // readable cause when !transferred
};

// Scheme, host and port of an absolute URL as libcurl's own parser reads it (the parser every
// transfer goes through): scheme and host in lower case, IPv6 hosts in brackets, the port
// filled in from the scheme when absent. userInfo is set when the URL names a user or password.
// This is the one reading of a URL in the programs: the hosts of the settings, the fetcher's
// verification marker, the pinning of the typed code and the search service all use it.
struct UrlOrigin {
    std::string scheme;
    std::string host;
    long port = 0;
    bool userInfo = false;
    // Host and port as the URL writes them ("verify.example:8080", "[::1]:80"): the port only
    // when given, no user info, no path. Not part of the comparison.
    std::string authority;
    bool operator==(const UrlOrigin& other) const {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
};
// Nothing when curl does not read `url` as an absolute http or https URL.
std::optional<UrlOrigin> ParseOrigin(const std::string& url);
// The authority of a host setting; one written without a scheme is read as http, as a
// transfer reads it. Empty when curl cannot read it.
std::string HostAuthority(const std::string& url);

// Receives the body; return false to end the transfer early (then stoppedBySink is set).
using BodySink = std::function<bool(const char* data, std::size_t size)>;
// Called with (bytes so far, total expected or -1); return false to abort.
using ProgressSink = std::function<bool(std::int64_t now, std::int64_t total)>;

// One GET. Thread-safe: each call uses its own easy handle; global set-up happens once.
HttpResult HttpGet(const HttpRequest& request, const BodySink& body,
                   const ProgressSink& progress = {});

// One GET at a time on the calling thread, started and finished apart: Start sends the request
// as far as the connection takes it without waiting, so the caller can do its own work while
// the server answers, and Finish waits for the rest. The connection stays open from one
// transfer to the next. Otherwise as HttpGet.
class HttpTransfer {
public:
    // busyWait: how long Finish asks for the answer without sleeping before it waits in the
    // kernel, for a caller that expects answers within microseconds (a service on the same
    // machine) and would lose more to being put to sleep and woken than it spends asking.
    explicit HttpTransfer(std::chrono::microseconds busyWait = std::chrono::microseconds(0));
    ~HttpTransfer();  // a transfer still running is ended, its answer unread
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // A transfer still running is cancelled first. The sinks are called from Finish only.
    void Start(HttpRequest request, BodySink body, ProgressSink progress = {});
    // Start ran and Finish has not.
    bool Started() const;
    // The outcome of the started transfer; an error when none was started.
    HttpResult Finish();
    // Ends a started transfer without its answer; its connection is closed.
    void Cancel();

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::chrono::microseconds m_busyWait;
    bool m_failed = false;  // Start could not set up the client: Finish reports it
};

}  // namespace orvanta::net
