#include "common/net.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "common/text.h"

namespace orvanta::net {
namespace {

void GlobalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Easy handles kept for reuse, so connections stay alive between queries: one per request in
// flight, so as many as requests ever ran at once. Not thread_local: a thread-local object's
// destructor at thread exit is not safe with every C++ runtime (MinGW's frees its storage
// first). The pool lives until the process ends, with the handles and their connections.
struct EasyHandle {
    CURL* curl = nullptr;
    // The options the handle was last set up with (HttpGet's OptionKey): a request with the
    // same ones sets only its address and its own callbacks' data.
    std::string options;
};

class HandlePool {
public:
    EasyHandle* Take() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_idle.empty()) {
                EasyHandle* handle = m_idle.back();
                m_idle.pop_back();
                return handle;
            }
        }
        GlobalInitOnce();
        CURL* curl = curl_easy_init();
        if (curl == nullptr) return nullptr;
        auto* handle = new EasyHandle;
        handle->curl = curl;
        return handle;
    }
    void Give(EasyHandle* handle) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_idle.push_back(handle);
    }

private:
    std::mutex m_mutex;
    std::vector<EasyHandle*> m_idle;
};

HandlePool& Pool() {
    static HandlePool* pool = new HandlePool();
    return *pool;
}

// A handle from the pool for one request, given back when the request is done.
struct PooledHandle {
    EasyHandle* handle = Pool().Take();
    PooledHandle() = default;
    PooledHandle(const PooledHandle&) = delete;
    PooledHandle& operator=(const PooledHandle&) = delete;
    ~PooledHandle() {
        if (handle != nullptr) Pool().Give(handle);
    }
};

struct UrlHandle {
    CURLU* url = curl_url();
    ~UrlHandle() { curl_url_cleanup(url); }
    std::optional<std::string> Get(CURLUPart part, unsigned flags = 0) const {
        char* value = nullptr;
        if (url == nullptr || curl_url_get(url, part, &value, flags) != CURLUE_OK) return {};
        std::string text = value != nullptr ? value : "";
        curl_free(value);
        return text;
    }
};

struct Transfer {
    const HttpRequest* request = nullptr;
    const BodySink* body = nullptr;
    const ProgressSink* progress = nullptr;
    HttpResult* result = nullptr;
    CURL* curl = nullptr;
    bool sawLocation = false;  // the current response names a redirect target
    bool discarding = false;   // the current response is a redirect checked by hand
    std::string pending;       // bytes held back until a whole chunk is ready
    bool sinkStopped = false;
    bool capped = false;

    bool Deliver(const char* data, std::size_t size) {
        if (!*body) return true;
        return (*body)(data, size);
    }
};

std::size_t OnBody(char* data, std::size_t one, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t size = one * count;
    if (t->discarding) return size;
    const HttpRequest& req = *t->request;
    std::size_t accepted = size;
    if (req.maxBytes > 0 && t->result->bodyBytes + static_cast<std::int64_t>(size) > req.maxBytes) {
        accepted = static_cast<std::size_t>(
            std::max<std::int64_t>(0, req.maxBytes - t->result->bodyBytes));
        t->capped = true;
    }
    t->result->bodyBytes += static_cast<std::int64_t>(accepted);
    if (req.chunkSize == 0) {
        if (accepted > 0 && !t->Deliver(data, accepted)) {
            t->sinkStopped = true;
            return 0;
        }
    } else {
        t->pending.append(data, accepted);
        std::size_t offset = 0;
        while (t->pending.size() - offset >= req.chunkSize) {
            if (!t->Deliver(t->pending.data() + offset, req.chunkSize)) {
                t->sinkStopped = true;
                return 0;
            }
            offset += req.chunkSize;
        }
        t->pending.erase(0, offset);
    }
    return t->capped ? 0 : size;
}

std::string_view TrimAscii(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::size_t OnHeader(char* data, std::size_t one, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t size = one * count;
    std::string_view line(data, size);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (after a redirect or a 100): forget the previous one's headers.
        t->result->contentLength.reset();
        t->result->retryAfterSeconds.reset();
        t->sawLocation = false;
        t->discarding = false;
        return size;
    }
    if (line == "\r\n" || line == "\n") {
        const HttpRequest& req = *t->request;
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        bool interim = status / 100 == 1;
        bool redirect = req.followRedirects && status / 100 == 3 && t->sawLocation;
        // A redirect followed by hand: its body is never the answer.
        if (redirect && req.allowRedirect) t->discarding = true;
        if (!req.onHeaders) return size;
        if (interim || redirect) return size;
        if (!req.onHeaders(status, t->result->contentLength)) {
            t->sinkStopped = true;
            return 0;
        }
        return size;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size;
    const std::string name = AsciiLower(line.substr(0, colon));
    std::string value(TrimAscii(line.substr(colon + 1)));
    char* end = nullptr;
    if (name == "content-length") {
        // The leading digits count, as HTTP clients have always read the length.
        long long n = std::strtoll(value.c_str(), &end, 10);
        if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0])) &&
            end != value.c_str())
            t->result->contentLength = n;
    } else if (name == "location") {
        t->sawLocation = true;
    } else if (name == "retry-after") {
        long n = std::strtol(value.c_str(), &end, 10);
        if (end != value.c_str() && *end == '\0' && n >= 0) t->result->retryAfterSeconds = n;
    }
    return size;
}

int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->progress != nullptr && *t->progress) {
        std::int64_t total = dltotal > 0 ? static_cast<std::int64_t>(dltotal) : -1;
        if (!(*t->progress)(static_cast<std::int64_t>(dlnow), total)) return 1;
    }
    return 0;
}

}  // namespace

namespace {

// The one URL parser: curl's, so that what is read is where a transfer would go.
std::optional<UrlOrigin> ReadUrl(const std::string& url, unsigned flags) {
    GlobalInitOnce();
    UrlHandle handle;
    if (handle.url == nullptr ||
        curl_url_set(handle.url, CURLUPART_URL, url.c_str(), flags) != CURLUE_OK)
        return std::nullopt;
    std::optional<std::string> scheme = handle.Get(CURLUPART_SCHEME);
    std::optional<std::string> host = handle.Get(CURLUPART_HOST);
    std::optional<std::string> port = handle.Get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port || host->empty()) return std::nullopt;
    UrlOrigin origin;
    origin.scheme = AsciiLower(*scheme);
    origin.host = AsciiLower(*host);
    origin.authority = *host;
    if (std::optional<std::string> explicitPort = handle.Get(CURLUPART_PORT))
        origin.authority += ":" + *explicitPort;
    if (std::optional<std::string> zone = handle.Get(CURLUPART_ZONEID)) origin.host += "%" + *zone;
    char* end = nullptr;
    origin.port = std::strtol(port->c_str(), &end, 10);
    if (end == port->c_str() || *end != '\0') return std::nullopt;
    origin.userInfo = handle.Get(CURLUPART_USER).has_value() ||
                      handle.Get(CURLUPART_PASSWORD).has_value() ||
                      handle.Get(CURLUPART_OPTIONS).has_value();
    return origin;
}

}  // namespace

std::optional<UrlOrigin> ParseOrigin(const std::string& url) {
    std::optional<UrlOrigin> origin = ReadUrl(url, 0);
    if (!origin || (origin->scheme != "http" && origin->scheme != "https")) return std::nullopt;
    return origin;
}

std::string HostAuthority(const std::string& url) {
    const std::optional<UrlOrigin> origin = ReadUrl(url, CURLU_DEFAULT_SCHEME);
    return origin ? origin->authority : std::string();
}

namespace {

// Everything of a request that becomes a handle option, but its address and callbacks' data.
std::string OptionKey(const HttpRequest& request, bool checkedRedirects, bool withProgress) {
    std::string key = request.userAgent;
    key += '\0';
    for (long v : {static_cast<long>(request.followRedirects), static_cast<long>(checkedRedirects),
                   static_cast<long>(withProgress), request.connectTimeoutSeconds,
                   request.lowSpeedBytes, request.lowSpeedSeconds, request.totalTimeoutSeconds}) {
        key += std::to_string(v);
        key += ' ';
    }
    return key;
}

}  // namespace

namespace {

// Sets the handle up for one request: everything of the request that becomes an option, unless
// the handle was last set up with the same ones, then the address and the callbacks' data.
void Prepare(EasyHandle& handle, Transfer& t) {
    const HttpRequest& request = *t.request;
    CURL* curl = handle.curl;
    // Redirects that must be judged are followed by hand, one checked hop at a time.
    const bool checkedRedirects = request.followRedirects && bool(request.allowRedirect);
    const bool withProgress = bool(*t.progress);
    std::string options = OptionKey(request, checkedRedirects, withProgress);
    // Setting a handle up afresh costs more than a local service's answer: a handle last used
    // with the same options keeps them, and only what changes per request is set.
    if (options != handle.options) {
        curl_easy_reset(curl);
        handle.options.clear();
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION,
                         request.followRedirects && !checkedRedirects ? 1L : 0L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
        if (request.lowSpeedSeconds > 0) {
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, request.lowSpeedBytes);
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.lowSpeedSeconds);
        }
        if (request.totalTimeoutSeconds > 0)
            curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.totalTimeoutSeconds);
        // No request headers beyond the agent name: the services are spoken to as the desktop
        // program always has. There is no local cache here, so every request reaches the
        // server.
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
        // A proxy's answer to CONNECT is not the server's: keep it out of the header callback,
        // where it would pass for the final response's status and length.
        curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
        // The progress callback, called on every turn of the transfer loop, only where
        // someone follows the progress.
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, withProgress ? 0L : 1L);
        handle.options = std::move(options);
    }
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
}

// After the first exchange (code): the redirects judged by hand, each hop run by perform.
template <typename Perform>
CURLcode FollowCheckedRedirects(Transfer& t, CURLcode code, Perform perform) {
    const HttpRequest& request = *t.request;
    const bool checkedRedirects = request.followRedirects && bool(request.allowRedirect);
    for (int hops = 0; checkedRedirects && code == CURLE_OK && t.discarding && hops < 10; ++hops) {
        char* next = nullptr;
        if (curl_easy_getinfo(t.curl, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr)
            break;
        const std::string target = next;
        if (!request.allowRedirect(target)) break;
        t.discarding = false;
        curl_easy_setopt(t.curl, CURLOPT_URL, target.c_str());
        code = perform();
    }
    return code;
}

// The result of the whole exchange, once curl is done with it.
void Conclude(Transfer& t, CURLcode code) {
    HttpResult& result = *t.result;
    if (code == CURLE_OK && !t.pending.empty() && !t.sinkStopped) {
        if (!t.Deliver(t.pending.data(), t.pending.size())) t.sinkStopped = true;
        t.pending.clear();
    }
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    result.status = status;
    result.stoppedBySink = t.sinkStopped;
    result.tooLarge = t.capped;
    if (code == CURLE_OK) {
        result.transferred = true;
    } else if (code == CURLE_WRITE_ERROR && (t.sinkStopped || t.capped)) {
        result.transferred = !t.capped;
        if (t.capped) result.error = "the response is larger than allowed";
    } else {
        result.error = curl_easy_strerror(code);
        result.refusedAddress = code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT;
    }
}

}  // namespace

HttpResult HttpGet(const HttpRequest& request, const BodySink& body, const ProgressSink& progress) {
    PooledHandle pooled;
    HttpResult result;
    if (pooled.handle == nullptr) {
        result.error = "the HTTP client could not be initialised";
        return result;
    }
    Transfer t;
    t.request = &request;
    t.body = &body;
    t.progress = &progress;
    t.result = &result;
    t.curl = pooled.handle->curl;
    Prepare(*pooled.handle, t);
    CURLcode code = curl_easy_perform(t.curl);
    code = FollowCheckedRedirects(t, code, [&] { return curl_easy_perform(t.curl); });
    Conclude(t, code);
    return result;
}

struct HttpTransfer::State {
    CURLM* multi = nullptr;
    EasyHandle easy;
    HttpRequest request;
    BodySink body;
    ProgressSink progress;
    HttpResult result;
    Transfer t;
    bool added = false;    // the easy handle is in the multi handle
    bool started = false;  // Start ran and Finish has not
    std::chrono::microseconds busyWait{0};

    ~State() {
        if (added) curl_multi_remove_handle(multi, easy.curl);
        if (easy.curl != nullptr) curl_easy_cleanup(easy.curl);
        if (multi != nullptr) curl_multi_cleanup(multi);
    }
    bool Add() {
        added = curl_multi_add_handle(multi, easy.curl) == CURLM_OK;
        return added;
    }
    // Waits for the connection or a timer of curl's: first by asking without sleeping, for up
    // to busyWait, since a thread put to sleep and woken again takes longer than a service on
    // the same machine takes to answer; then in the kernel, a second at most. With a single
    // processor the asking would only keep that service from answering.
    CURLMcode Wait() {
        static const bool severalProcessors = std::thread::hardware_concurrency() > 1;
        long timeout = -1;
        if (busyWait.count() > 0 && severalProcessors &&
            curl_multi_timeout(multi, &timeout) == CURLM_OK && timeout != 0) {
            const auto until = std::chrono::steady_clock::now() + busyWait;
            do {
                // curl_multi_wait, unlike curl_multi_poll, adds no wake-up pipe to each look.
                int ready = 0;
                const CURLMcode mcode = curl_multi_wait(multi, nullptr, 0, 0, &ready);
                if (mcode != CURLM_OK || ready > 0) return mcode;
            } while (std::chrono::steady_clock::now() < until);
        }
        return curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Runs the exchange in the multi handle to its end, as curl_easy_perform runs its own: a
    // wait of at most a second between turns, so the progress callback is asked at least
    // that often.
    CURLcode Run() {
        CURLcode code = CURLE_OK;
        CURLMcode mcode = CURLM_OK;
        for (bool done = false; !done && mcode == CURLM_OK;) {
            int running = 0;
            mcode = curl_multi_perform(multi, &running);
            if (mcode == CURLM_OK && running == 0) {
                int left = 0;
                if (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                    code = msg->data.result;
                    done = true;
                }
            }
            if (!done && mcode == CURLM_OK) mcode = Wait();
        }
        if (added) {
            curl_multi_remove_handle(multi, easy.curl);
            added = false;
        }
        if (mcode != CURLM_OK)
            code = mcode == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
        return code;
    }
};

HttpTransfer::HttpTransfer(std::chrono::microseconds busyWait) : m_busyWait(busyWait) {}
HttpTransfer::~HttpTransfer() = default;

void HttpTransfer::Start(HttpRequest request, BodySink body, ProgressSink progress) {
    Cancel();
    if (!m_state) {
        GlobalInitOnce();
        auto state = std::make_unique<State>();
        state->multi = curl_multi_init();
        state->easy.curl = curl_easy_init();
        state->busyWait = m_busyWait;
        if (state->multi != nullptr && state->easy.curl != nullptr) m_state = std::move(state);
    }
    m_failed = !m_state;
    if (m_failed) return;
    State& s = *m_state;
    s.request = std::move(request);
    s.body = std::move(body);
    s.progress = std::move(progress);
    s.result = HttpResult();
    s.t = Transfer();
    s.t.request = &s.request;
    s.t.body = &s.body;
    s.t.progress = &s.progress;
    s.t.result = &s.result;
    s.t.curl = s.easy.curl;
    Prepare(s.easy, s.t);
    s.started = true;
    // On a connection kept from the last transfer one turn sends the request; a new one is
    // waited for until it can take the request. The answer is read in Finish.
    if (!s.Add()) return;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(s.multi, &running) != CURLM_OK || running == 0) break;
        long sent = 0;
        if (curl_easy_getinfo(s.easy.curl, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > 0)
            break;
        if (curl_multi_poll(s.multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
}

bool HttpTransfer::Started() const {
    return m_failed || (m_state && m_state->started);
}

HttpResult HttpTransfer::Finish() {
    HttpResult result;
    if (m_failed || !m_state || !m_state->started) {
        m_failed = false;
        result.error =
            m_state ? "no transfer was started" : "the HTTP client could not be initialised";
        return result;
    }
    State& s = *m_state;
    s.started = false;
    CURLcode code = s.added ? s.Run() : CURLE_OUT_OF_MEMORY;
    code =
        FollowCheckedRedirects(s.t, code, [&] { return s.Add() ? s.Run() : CURLE_OUT_OF_MEMORY; });
    Conclude(s.t, code);
    return std::move(s.result);
}

void HttpTransfer::Cancel() {
    m_failed = false;
    if (!m_state) return;
    if (m_state->added) {
        curl_multi_remove_handle(m_state->multi, m_state->easy.curl);
        m_state->added = false;
    }
    m_state->started = false;
}

}  // namespace orvanta::net
