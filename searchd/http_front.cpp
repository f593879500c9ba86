#include "searchd/http_front.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace orvanta::searchd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Request line and headers together. Targets over kMaxTargetBytes are answered 414, so the
// header room must be larger than that for the 414 to be seen at all.
constexpr std::uint32_t kMaxHeaderBytes = 64 * 1024;
constexpr std::uint64_t kMaxBodyBytes = 4096;
// After an answer that closes the connection, what the client still sends is read and dropped
// for this long, so that the close does not reset the connection before the answer is read.
constexpr std::chrono::milliseconds kLingerTime{1000};
// Connections over the cap being answered 503 at the same time; beyond this they are closed
// at once, so a flood of connections cannot turn the refusals into a cost of their own.
constexpr int kMaxRefusing = 64;
// A client address may hold a quarter of the connection cap, but never fewer than this.
constexpr int kMinPerClient = 16;

constexpr std::string_view kBusyText =
    "The search service is busy: too many open connections. Try again shortly.\n";

Answer PlainAnswer(int status, std::string body) {
    Answer a;
    a.status = status;
    a.contentType = "text/plain; charset=utf-8";
    a.body = std::move(body);
    return a;
}

constexpr std::size_t kSendFailed = static_cast<std::size_t>(-1);

// The answer as it goes on the wire. The header set is small and fixed, so it is written
// here rather than through a serializer, which lets a worker write it without the strand.
std::string Serialize(const Answer& a, unsigned version, bool head, bool close,
                      std::string_view extraName, std::string_view extraValue) {
    std::string out;
    out.reserve(160 + (head ? 0 : a.body.size()));
    const beast::string_view reason = http::obsolete_reason(static_cast<http::status>(a.status));
    out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    out += std::to_string(a.status);
    out += ' ';
    out.append(reason.data(), reason.size());
    out += "\r\nContent-Type: ";
    out += a.contentType;
    out += "\r\nContent-Length: ";
    out += std::to_string(a.body.size());  // a HEAD gets what a GET would carry
    out += "\r\n";
    if (a.noStore) out += "Cache-Control: no-store\r\n";
    if (!extraName.empty()) {
        out.append(extraName);
        out += ": ";
        out.append(extraValue);
        out += "\r\n";
    }
    if (close && version != 10) out += "Connection: close\r\n";
    if (!close && version == 10) out += "Connection: keep-alive\r\n";
    out += "\r\n";
    if (!head) out += a.body;
    return out;
}

// Writes what the socket takes now without waiting: the count written, or kSendFailed.
std::size_t TrySend(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            return kSendFailed;
        }
    }
    return sent;
}

}  // namespace

class Session;

class HttpFrontImpl {
public:
    HttpFrontImpl()
        : m_acceptor(asio::make_strand(m_io)), m_acceptRetry(m_acceptor.get_executor()) {}
    ~HttpFrontImpl() { Stop(); }

    Status Start(const FrontOptions& options, FrontHandler handler);
    void Stop();

    bool Running() const { return m_running.load(); }
    int Port() const { return m_port; }
    FrontStats Stats() const {
        FrontStats s;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            s.open = static_cast<std::int64_t>(m_sessions.size());
        }
        s.accepted = m_accepted.load();
        s.refused = m_refused.load();
        s.timedOut = m_timedOut.load();
        s.requests = m_requests.load();
        return s;
    }

    // For the sessions.
    const FrontOptions& Options() const { return m_options; }
    const FrontHandler& Handler() const { return m_handler; }
    asio::thread_pool& Workers() { return *m_workers; }
    bool Stopping() const { return m_stopping.load(); }
    void CountTimeout() { ++m_timedOut; }
    void CountRequest() { ++m_requests; }
    void Forget(Session* session, bool refusal, const asio::ip::address& peer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (refusal) {
            --m_refusing;
        } else {
            m_sessions.erase(session);
            auto it = m_perPeer.find(peer);
            if (it != m_perPeer.end() && --it->second == 0) m_perPeer.erase(it);
        }
        m_changed.notify_all();
    }

private:
    void Accept();
    void OnAccept(beast::error_code ec, tcp::socket socket);

    FrontOptions m_options;
    FrontHandler m_handler;
    // Declared before the I/O context: handlers it still holds when it is destroyed end
    // sessions, which unregister here.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unordered_map<Session*, std::weak_ptr<Session>> m_sessions;
    // Open connections per client address, so that one address cannot take them all.
    std::map<asio::ip::address, int> m_perPeer;
    int m_perPeerCap = 0;
    int m_refusing = 0;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<std::int64_t> m_accepted{0};
    std::atomic<std::int64_t> m_refused{0};
    std::atomic<std::int64_t> m_timedOut{0};
    std::atomic<std::int64_t> m_requests{0};
    int m_port = 0;

    asio::io_context m_io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_keepRunning;
    std::optional<asio::thread_pool> m_workers;
    tcp::acceptor m_acceptor;
    asio::steady_timer m_acceptRetry;
    std::vector<std::thread> m_threads;
};

// One connection. Every member is touched only on the connection's strand, except what the
// worker reads from the request it was handed.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(HttpFrontImpl* front, tcp::socket socket, bool refusal, asio::ip::address peer)
        : m_front(front),
          m_stream(std::move(socket)),
          m_buffer(kMaxHeaderBytes + kMaxBodyBytes),
          m_refusal(refusal),
          m_peer(std::move(peer)) {}
    ~Session() { m_front->Forget(this, m_refusal, m_peer); }

    asio::any_io_executor Executor() { return m_stream.get_executor(); }

    void Start() {
        if (m_refusal) {
            Answer a = PlainAnswer(503, std::string(kBusyText));
            Send(std::move(a), true, "Retry-After", "1", std::chrono::milliseconds(1000));
        } else {
            WaitForRequest();
        }
    }

    // The server stops: a connection waiting for a request closes now, one whose request is
    // being answered closes after the answer.
    void Shutdown() {
        if (!m_busy) Close();
    }

private:
    void WaitForRequest() {
        if (m_front->Stopping()) return Close();
        if (m_buffer.size() > 0) return ReadRequest();  // the next request is already here
        m_stream.expires_after(m_front->Options().keepAliveTimeout);
        m_stream.async_read_some(m_buffer.prepare(4096),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                     if (ec) {
                                         if (ec == beast::error::timeout)
                                             self->m_front->CountTimeout();
                                         return self->Close();
                                     }
                                     self->m_buffer.commit(n);
                                     self->ReadRequest();
                                 });
    }

    // The read deadline is set once, at the request's first byte; the parser's many reads
    // all run under it.
    void ReadRequest() {
        m_parser.emplace();
        m_parser->header_limit(kMaxHeaderBytes);
        m_parser->body_limit(kMaxBodyBytes);
        m_stream.expires_after(m_front->Options().requestTimeout);
        http::async_read(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
    }

    void OnRead(beast::error_code ec) {
        m_head = false;  // an answer to a request that did not parse carries its body
        if (ec == beast::error::timeout) {
            m_front->CountTimeout();
            return Close();  // the stream has closed the socket already
        }
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            return Send(PlainAnswer(RequestLineDone() ? 431 : 414, "request too long\n"), true);
        }
        if (ec == http::error::body_limit) {
            return Send(PlainAnswer(413, "request body too long\n"), true);
        }
        if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message) {
            return Send(PlainAnswer(400, "bad request\n"), true);
        }
        if (ec) return Close();  // the client went away or the server stops

        const auto& req = m_parser->get();
        m_version = req.version();
        m_head = req.method() == http::verb::head;
        m_keepAlive = req.keep_alive() && ++m_served < m_front->Options().maxRequestsPerConnection;
        if (req.method() != http::verb::get && !m_head) {
            return Send(PlainAnswer(405, "method not allowed\n"), !m_keepAlive, "Allow",
                        "GET, HEAD");
        }
        if (req.target().size() > kMaxTargetBytes) {
            return Send(PlainAnswer(414, "request target too long\n"), true);
        }

        // The query runs on a worker; meanwhile the connection only waits.
        m_busy = true;
        m_stream.expires_never();
        // The worker also writes the answer, straight to the socket, which nothing else
        // touches while the connection is busy; only what does not fit in the socket's buffer
        // is left to the I/O threads.
        asio::post(
            m_front->Workers(), [self = shared_from_this(), target = std::string(req.target()),
                                 fd = m_stream.socket().native_handle(), version = m_version,
                                 head = m_head, close = !m_keepAlive]() mutable {
                Answer a;
                try {
                    a = self->m_front->Handler()(target);
                } catch (...) {
                    a = PlainAnswer(500, "internal error\n");
                }
                close = close || self->m_front->Stopping();
                self->m_front->CountRequest();
                std::string bytes = Serialize(a, version, head, close, {}, {});
                const std::size_t sent = TrySend(fd, bytes);
                const asio::any_io_executor ex = self->Executor();
                asio::post(
                    ex, [self = std::move(self), bytes = std::move(bytes), sent, close]() mutable {
                        self->m_busy = false;
                        self->Continue(std::move(bytes), sent, close);
                    });
            });
    }

    // True when the buffered bytes hold a whole request line, i.e. it is the headers and not
    // the target that are too long.
    bool RequestLineDone() const {
        // The parser takes what it has parsed out of the buffer: once it has the start line,
        // the target is known.
        if (m_parser && !m_parser->get().target().empty()) return true;
        const auto data = m_buffer.cdata();
        const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
        const size_t eol = bytes.find("\r\n");
        return eol != std::string_view::npos && eol <= kMaxTargetBytes + 64;
    }

    void Send(Answer a, bool close, std::string_view extraName = {},
              std::string_view extraValue = {},
              std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        close = close || m_front->Stopping();
        if (!m_refusal) m_front->CountRequest();
        std::string bytes = Serialize(a, m_version, m_head, close, extraName, extraValue);
        const std::size_t sent = TrySend(m_stream.socket().native_handle(), bytes);
        Continue(std::move(bytes), sent, close, timeout);
    }

    // What the first try did not write goes out under the write deadline; then the
    // connection waits for its next request, or closes.
    void Continue(std::string bytes, std::size_t sent, bool close,
                  std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        if (sent == kSendFailed) return Close();
        if (sent == bytes.size()) return close ? Linger() : WaitForRequest();
        m_out = std::move(bytes);
        m_stream.expires_after(timeout ? *timeout : m_front->Options().writeTimeout);
        asio::async_write(m_stream, asio::buffer(m_out.data() + sent, m_out.size() - sent),
                          [self = shared_from_this(), close](beast::error_code ec, std::size_t) {
                              self->m_out.clear();
                              if (ec) {
                                  if (ec == beast::error::timeout) self->m_front->CountTimeout();
                                  return self->Close();
                              }
                              if (close) return self->Linger();
                              self->WaitForRequest();
                          });
    }

    void Linger() {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_stream.expires_after(kLingerTime);
        DrainUntilClosed();
    }

    void DrainUntilClosed() {
        m_stream.async_read_some(asio::buffer(m_discard),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     if (ec) return self->Close();
                                     self->DrainUntilClosed();
                                 });
    }

    void Close() {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
    }

    HttpFrontImpl* m_front;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::array<char, 1024> m_discard{};
    std::string m_out;  // the unwritten rest of an answer
    const bool m_refusal;
    const asio::ip::address m_peer;
    bool m_busy = false;
    bool m_head = false;
    bool m_keepAlive = false;
    unsigned m_version = 11;
    int m_served = 0;
};

Status HttpFrontImpl::Start(const FrontOptions& options, FrontHandler handler) {
    auto fail = [&](const std::string& why) {
        beast::error_code ignored;
        m_acceptor.close(ignored);
        return Status::Failure(why);
    };
    if (m_running.load() || m_stopping.load()) return fail("the server is already running");
    m_options = options;
    m_options.workers = std::clamp(m_options.workers, 1, 256);
    m_options.ioThreads = std::clamp(m_options.ioThreads, 1, 64);
    m_options.maxConnections = std::max(1, m_options.maxConnections);
    m_perPeerCap = m_options.maxConnectionsPerClient > 0
                       ? m_options.maxConnectionsPerClient
                       : std::max(kMinPerClient, m_options.maxConnections / 4);
    m_perPeerCap = std::min(m_perPeerCap, m_options.maxConnections);
    m_options.maxRequestsPerConnection = std::max(1, m_options.maxRequestsPerConnection);
    m_handler = std::move(handler);

    if (options.port < 0 || options.port > 65535)
        return fail("the port must be between 0 and 65535");
    const std::string where =
        options.port == 0 ? options.host : options.host + ":" + std::to_string(options.port);
    beast::error_code ec;
    tcp::resolver resolver(m_io);
    const auto found =
        resolver.resolve(options.host, std::to_string(options.port),
                         tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || found.empty()) return fail("cannot listen on " + where + " (not an address)");
    const tcp::endpoint endpoint = found.begin()->endpoint();
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec) m_acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) m_acceptor.bind(endpoint, ec);
    if (!ec) m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        return fail("cannot listen on " + where + " (in use, or not an address of this machine)");
    }
    m_port = m_acceptor.local_endpoint(ec).port();

    m_workers.emplace(static_cast<std::size_t>(m_options.workers));
    m_keepRunning.emplace(m_io.get_executor());
    asio::post(m_acceptor.get_executor(), [this] { Accept(); });
    for (int i = 0; i < m_options.ioThreads; ++i) {
        m_threads.emplace_back([this] {
            while (true) {
                try {
                    m_io.run();
                    return;
                } catch (...) {
                    // A handler's failure ends that connection, not the thread.
                }
            }
        });
    }
    m_running = true;
    return {};
}

void HttpFrontImpl::Accept() {
    m_acceptor.async_accept(
        asio::make_strand(m_io),
        [this](beast::error_code ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
}

void HttpFrontImpl::OnAccept(beast::error_code ec, tcp::socket socket) {
    if (m_stopping.load() || ec == asio::error::operation_aborted) return;
    if (ec) {
        // Out of file descriptors and the like: try again shortly instead of spinning.
        m_acceptRetry.expires_after(std::chrono::milliseconds(50));
        m_acceptRetry.async_wait([this](beast::error_code waited) {
            if (!waited && !m_stopping.load()) Accept();
        });
        return;
    }
    ++m_accepted;
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const tcp::endpoint remote = socket.remote_endpoint(ignored);
    // An IPv4 client reaching an IPv6 socket is the same client as over IPv4.
    asio::ip::address peer = remote.address();
    if (peer.is_v6() && peer.to_v6().is_v4_mapped())
        peer = asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6());
    std::shared_ptr<Session> session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto known = m_perPeer.find(peer);
        const int fromPeer = known == m_perPeer.end() ? 0 : known->second;
        const bool over = static_cast<int>(m_sessions.size()) >= m_options.maxConnections ||
                          fromPeer >= m_perPeerCap;
        if (over) ++m_refused;
        if (!over) {
            ++m_perPeer[peer];
            session = std::make_shared<Session>(this, std::move(socket), false, peer);
            m_sessions.emplace(session.get(), session);
        } else if (m_refusing < kMaxRefusing) {
            ++m_refusing;
            session = std::make_shared<Session>(this, std::move(socket), true, peer);
        } else {
            socket.close(ignored);
        }
    }
    if (session) {
        const asio::any_io_executor ex = session->Executor();
        asio::post(ex, [session = std::move(session)] { session->Start(); });
    }
    Accept();
}

void HttpFrontImpl::Stop() {
    if (!m_running.exchange(false)) return;
    m_stopping = true;
    asio::post(m_acceptor.get_executor(), [this] {
        beast::error_code ignored;
        m_acceptor.close(ignored);
        m_acceptRetry.cancel();
    });
    std::vector<std::shared_ptr<Session>> open;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [raw, weak] : m_sessions) {
            if (auto s = weak.lock()) open.push_back(std::move(s));
        }
    }
    for (auto& s : open) {
        const asio::any_io_executor ex = s->Executor();
        asio::post(ex, [s = std::move(s)] { s->Shutdown(); });
    }
    open.clear();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(3),
                           [this] { return m_sessions.empty() && m_refusing == 0; });
    }
    m_workers->join();
    m_keepRunning.reset();
    m_io.stop();
    for (auto& t : m_threads) t.join();
    m_threads.clear();
}

HttpFront::HttpFront() : m_impl(std::make_unique<HttpFrontImpl>()) {}
HttpFront::~HttpFront() = default;
Status HttpFront::Start(const FrontOptions& options, FrontHandler handler) {
    return m_impl->Start(options, std::move(handler));
}
void HttpFront::Stop() {
    m_impl->Stop();
}
bool HttpFront::Running() const {
    return m_impl->Running();
}
int HttpFront::Port() const {
    return m_impl->Port();
}
FrontStats HttpFront::Stats() const {
    return m_impl->Stats();
}

}  // namespace orvanta::searchd
