// SearchServer: the exchanges served over HTTP by the event-driven front.
#include <algorithm>
#include <atomic>

#include "common/net.h"
#include "searchd/exchange.h"
#include "searchd/http_front.h"
#include "searchd/pages.h"
#include "searchd/search_service.h"

namespace orvanta::searchd {

class SearchServerImpl {
public:
    explicit SearchServerImpl(ServerOptions options) : m_options(std::move(options)) {}
    ~SearchServerImpl() { Stop(); }

    Status Open(const std::vector<std::string>& targets) {
        if (Status opened = m_pool.Open(targets, std::clamp(m_options.threads, 1, 256)); !opened)
            return opened;
        m_open = true;
        return {};
    }

    Status Start() {
        auto fail = [](const std::string& why) { return Status::Failure(why); };
        if (!m_open) return fail("no index is open");
        if (m_front.Running()) return fail("the server is already running");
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
            if (const Status checked = SearchExchange::CheckOptions(probe); !checked)
                return fail(checked.message());
        }
        // Checked before anything listens; the own address is only known once bound, so the
        // exchange itself is made afterwards and requests wait for it.
        {
            ExchangeOptions probe;
            probe.verifyHost = "http://probe";
            probe.verifyHostName = "probe";
            probe.fixedCode = m_options.fixedCode;
            if (const Status checked = SearchExchange::CheckOptions(probe); !checked)
                return fail(checked.message());
        }

        FrontOptions front;
        front.host = m_options.listenHost;
        front.port = m_options.port;
        front.workers = std::clamp(m_options.threads, 1, 256);
        front.maxConnections = m_options.maxConnections;
        front.maxConnectionsPerClient = m_options.maxConnectionsPerClient;
        front.requestTimeout = m_options.requestTimeout;
        front.keepAliveTimeout = m_options.keepAliveTimeout;
        const Status started = m_front.Start(front, [this](std::string_view target) {
            SearchExchange* exchange = m_exchange.load();
            if (!exchange) {
                Answer a;
                a.status = 503;
                a.contentType = "text/plain; charset=utf-8";
                a.body = "starting\n";
                return a;
            }
            return exchange->Handle(target);
        });
        if (!started) return fail(started.message());
        const int port = m_front.Port();
        m_port = port;
        const bool v6 = m_options.listenHost.find(':') != std::string::npos;
        m_baseUrl = "http://" + (v6 ? "[" + m_options.listenHost + "]" : m_options.listenHost) +
                    ":" + std::to_string(port);

        ExchangeOptions ex;
        ex.verifyEvery = m_options.verifyEvery;
        ex.verifyHost = m_options.verifyHost.empty() ? m_baseUrl : m_options.verifyHost;
        while (!ex.verifyHost.empty() && ex.verifyHost.back() == '/') ex.verifyHost.pop_back();
        ex.verifyHostName = net::HostAuthority(ex.verifyHost);
        ex.fixedCode = m_options.fixedCode;
        ex.maxQueryChars = m_options.maxQueryChars;
        ex.maxResultsPerPage = m_options.maxResultsPerPage;
        if (const Status checked = SearchExchange::CheckOptions(ex); !checked) {
            m_front.Stop();
            return fail(checked.message());
        }
        m_verifyHostName = ex.verifyHostName;
        m_exchangeOwner = std::make_unique<SearchExchange>(&m_pool, ex);
        m_exchange.store(m_exchangeOwner.get());
        return {};
    }

    // The front listens as soon as Start returns; nothing is left to wait for but the stop.
    bool WaitUntilReady(std::chrono::milliseconds) {
        return m_front.Running() && m_exchange.load() != nullptr;
    }

    void Stop() { m_front.Stop(); }

    int Port() const { return m_port; }
    const std::string& BaseUrl() const { return m_baseUrl; }
    const std::string& VerifyHostName() const { return m_verifyHostName; }
    std::string CodeForChallenge(const std::string& vcode) const {
        SearchExchange* exchange = m_exchange.load();
        return exchange ? exchange->CodeForChallenge(vcode) : std::string();
    }
    std::int64_t QueriesServed() const {
        SearchExchange* exchange = m_exchange.load();
        return exchange ? exchange->QueriesServed() : 0;
    }

    ConnectionCounts Connections() const {
        const FrontStats f = m_front.Stats();
        ConnectionCounts c;
        c.accepted = f.accepted;
        c.refused = f.refused;
        c.timedOut = f.timedOut;
        return c;
    }

private:
    ServerOptions m_options;
    ConnectionPool m_pool;
    bool m_open = false;
    std::unique_ptr<SearchExchange> m_exchangeOwner;
    std::atomic<SearchExchange*> m_exchange{nullptr};
    int m_port = 0;
    std::string m_baseUrl;
    std::string m_verifyHostName;
    // Declared last so it stops (and its workers end) before the exchange and the pool go.
    HttpFront m_front;
};

SearchServer::SearchServer(ServerOptions options)
    : m_impl(std::make_unique<SearchServerImpl>(std::move(options))) {}
SearchServer::~SearchServer() = default;
Status SearchServer::Open(const std::string& indexFile) {
    return m_impl->Open({indexFile});
}
Status SearchServer::Open(const std::vector<std::string>& shards) {
    return m_impl->Open(shards);
}
Status SearchServer::Start() {
    return m_impl->Start();
}
bool SearchServer::WaitUntilReady(std::chrono::milliseconds timeout) {
    return m_impl->WaitUntilReady(timeout);
}
void SearchServer::Stop() {
    m_impl->Stop();
}
int SearchServer::Port() const {
    return m_impl->Port();
}
std::string SearchServer::BaseUrl() const {
    return m_impl->BaseUrl();
}
std::string SearchServer::VerifyHostName() const {
    return m_impl->VerifyHostName();
}
std::string SearchServer::CodeForChallenge(const std::string& vcode) const {
    return m_impl->CodeForChallenge(vcode);
}
std::int64_t SearchServer::QueriesServed() const {
    return m_impl->QueriesServed();
}
ConnectionCounts SearchServer::Connections() const {
    return m_impl->Connections();
}

}  // namespace orvanta::searchd
