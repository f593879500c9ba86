// SearchServer: the exchanges served over HTTP with cpp-httplib.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "searchd/exchange.h"
#include "searchd/httplib_config.h"
#include "searchd/pages.h"
#include "searchd/search_service.h"

namespace orvanta::searchd {

class SearchServerImpl {
public:
    explicit SearchServerImpl(ServerOptions options) : m_options(std::move(options)) {}
    ~SearchServerImpl() { Stop(); }

    bool Open(const std::string& indexFile, std::string* err) {
        std::string why;
        if (!m_pool.Open(indexFile, std::max(1, m_options.threads), &why)) {
            if (err) *err = why;
            return false;
        }
        m_open = true;
        return true;
    }

    bool Start(std::string* err) {
        auto fail = [&](const std::string& why) {
            if (err) *err = why;
            return false;
        };
        if (!m_open) return fail("no index is open");
        if (m_thread.joinable()) return fail("the server is already running");
        const int threads = std::clamp(m_options.threads, 1, 256);
        m_server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        m_server.set_keep_alive_max_count(1000);
        m_server.set_keep_alive_timeout(5);
        m_server.set_read_timeout(5, 0);
        m_server.set_write_timeout(5, 0);
        m_server.set_payload_max_length(4096);
        m_server.set_tcp_nodelay(true);

        auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            const Answer a = m_exchange->Handle(req.target);
            res.status = a.status;
            res.set_content(a.body, a.contentType.c_str());
            if (a.noStore) res.set_header("Cache-Control", "no-store");
        };
        auto refuse = [](const httplib::Request&, httplib::Response& res) {
            res.status = 405;
            res.set_header("Allow", "GET, HEAD");
            res.set_content("method not allowed\n", "text/plain");
        };
        m_server.Get(".*", handle);
        m_server.Post(".*", refuse);
        m_server.Put(".*", refuse);
        m_server.Delete(".*", refuse);
        m_server.Patch(".*", refuse);
        m_server.Options(".*", refuse);
        m_server.set_exception_handler(
            [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
                res.status = 500;
                res.set_content("internal error\n", "text/plain");
            });

        if (m_options.listenHost.empty() || !IsSafeFormValue(m_options.listenHost)) {
            return fail("not a listening address: '" + m_options.listenHost + "'");
        }
        if (!m_options.verifyHost.empty()) {
            ExchangeOptions probe;
            probe.verifyHost = m_options.verifyHost;
            while (!probe.verifyHost.empty() && probe.verifyHost.back() == '/')
                probe.verifyHost.pop_back();
            probe.verifyHostName = "probe";
            probe.fixedCode = m_options.fixedCode;
            std::string why;
            if (!SearchExchange::CheckOptions(probe, &why)) return fail(why);
        }
        int port = m_options.port;
        if (port < 0 || port > 65535) return fail("the port must be between 0 and 65535");
        if (port == 0) {
            port = m_server.bind_to_any_port(m_options.listenHost);
            if (port <= 0) return fail("cannot listen on " + m_options.listenHost);
        } else if (!m_server.bind_to_port(m_options.listenHost, port)) {
            return fail("cannot listen on " + m_options.listenHost + ":" + std::to_string(port) +
                        " (in use, or not an address of this machine)");
        }
        m_port = port;
        const bool v6 = m_options.listenHost.find(':') != std::string::npos;
        m_baseUrl = "http://" + (v6 ? "[" + m_options.listenHost + "]" : m_options.listenHost) +
                    ":" + std::to_string(port);

        ExchangeOptions ex;
        ex.verifyEvery = m_options.verifyEvery;
        ex.verifyHost = m_options.verifyHost.empty() ? m_baseUrl : m_options.verifyHost;
        while (!ex.verifyHost.empty() && ex.verifyHost.back() == '/') ex.verifyHost.pop_back();
        const size_t scheme = ex.verifyHost.find("://");
        ex.verifyHostName =
            scheme == std::string::npos ? ex.verifyHost : ex.verifyHost.substr(scheme + 3);
        ex.fixedCode = m_options.fixedCode;
        ex.maxQueryChars = m_options.maxQueryChars;
        ex.maxResultsPerPage = m_options.maxResultsPerPage;
        std::string why;
        if (!SearchExchange::CheckOptions(ex, &why)) {
            m_server.stop();
            return fail(why);
        }
        m_verifyHostName = ex.verifyHostName;
        m_exchange = std::make_unique<SearchExchange>(&m_pool, ex);

        m_thread = std::thread([this] {
            m_server.listen_after_bind();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
            m_changed.notify_all();
        });
        return true;
    }

    bool WaitUntilReady(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // is_running() turns true once the accept loop runs; nothing signals it, so poll.
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_server.is_running()) return true;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (m_finished || !m_thread.joinable()) return false;
                m_changed.wait_for(lock, std::chrono::milliseconds(2));
            }
        }
        return m_server.is_running();
    }

    void Stop() {
        if (!m_thread.joinable()) return;
        // stop() may come before the accept loop has started; repeat until it has ended.
        while (true) {
            m_server.stop();
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_changed.wait_for(lock, std::chrono::milliseconds(20),
                                   [this] { return m_finished; })) {
                break;
            }
        }
        m_thread.join();
    }

    int Port() const { return m_port; }
    const std::string& BaseUrl() const { return m_baseUrl; }
    const std::string& VerifyHostName() const { return m_verifyHostName; }
    std::string CodeForChallenge(const std::string& vcode) const {
        return m_exchange ? m_exchange->CodeForChallenge(vcode) : std::string();
    }
    std::int64_t QueriesServed() const { return m_exchange ? m_exchange->QueriesServed() : 0; }

private:
    ServerOptions m_options;
    ConnectionPool m_pool;
    bool m_open = false;
    std::unique_ptr<SearchExchange> m_exchange;
    httplib::Server m_server;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_finished = false;
    int m_port = 0;
    std::string m_baseUrl;
    std::string m_verifyHostName;
};

SearchServer::SearchServer(ServerOptions options)
    : m_pImpl(std::make_unique<SearchServerImpl>(std::move(options))) {}
SearchServer::~SearchServer() = default;
bool SearchServer::Open(const std::string& indexFile, std::string* err) {
    return m_pImpl->Open(indexFile, err);
}
bool SearchServer::Start(std::string* err) {
    return m_pImpl->Start(err);
}
bool SearchServer::WaitUntilReady(std::chrono::milliseconds timeout) {
    return m_pImpl->WaitUntilReady(timeout);
}
void SearchServer::Stop() {
    m_pImpl->Stop();
}
int SearchServer::Port() const {
    return m_pImpl->Port();
}
std::string SearchServer::BaseUrl() const {
    return m_pImpl->BaseUrl();
}
std::string SearchServer::VerifyHostName() const {
    return m_pImpl->VerifyHostName();
}
std::string SearchServer::CodeForChallenge(const std::string& vcode) const {
    return m_pImpl->CodeForChallenge(vcode);
}
std::int64_t SearchServer::QueriesServed() const {
    return m_pImpl->QueriesServed();
}

}  // namespace orvanta::searchd
