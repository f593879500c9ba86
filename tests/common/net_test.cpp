// The HTTP client against a real server on loopback.
#include "common/net.h"
#include "tests/support/loopback_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvanta::net::BodySink;
using orvanta::net::HttpGet;
using orvanta::net::HttpRequest;
using orvanta::net::HttpResult;
using orvanta::net::HttpTransfer;

// The two ways a GET is made: at once (HttpGet), or started and finished apart (HttpTransfer);
// every case of NetTest holds for both.
enum class Client { Blocking, StartedAndFinished };

HttpResult Fetch(Client client, const HttpRequest& request, const BodySink& body) {
    if (client == Client::Blocking) return HttpGet(request, body);
    // Asked without sleeping at first, as a check asks a service on its own machine.
    HttpTransfer transfer(std::chrono::microseconds(200));
    transfer.Start(request, body);
    EXPECT_TRUE(transfer.Started());
    HttpResult result = transfer.Finish();
    EXPECT_FALSE(transfer.Started());
    return result;
}

class NetTest : public ::testing::TestWithParam<Client> {
protected:
    void SetUp() override {
        m_loop.server.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(2500, 'x'), "text/plain");
        });
        m_loop.server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/plain");
        });
        m_loop.server.Get("/busy", [](const httplib::Request&, httplib::Response& res) {
            res.status = 503;
            res.set_header("Retry-After", "7");
            res.set_content("busy", "text/plain");
        });
        m_loop.server.Get("/drip", [](const httplib::Request&, httplib::Response& res) {
            // One byte every 200 ms for far longer than any sane caller waits.
            res.set_chunked_content_provider(
                "text/plain", [](size_t offset, httplib::DataSink& sink) {
                    if (offset > 100) return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    return sink.write("x", 1);
                });
        });
        m_loop.server.Get("/headers", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seenHeaders = req.headers;
            res.set_content("ok", "text/plain");
        });
        m_loop.Start();
        ASSERT_GT(m_loop.Port(), 0);
    }
    void TearDown() override { m_loop.Stop(); }
    std::string Url(const std::string& path) const { return m_loop.Base() + path; }
    HttpResult Get(HttpRequest request, std::vector<std::size_t>* pieces = nullptr,
                   std::string* body = nullptr) {
        return Fetch(GetParam(), request, [&](const char* data, std::size_t size) {
            if (pieces) pieces->push_back(size);
            if (body) body->append(data, size);
            return true;
        });
    }

    orvanta::testing::LoopbackServer m_loop;
    std::mutex m_mutex;
    httplib::Headers m_seenHeaders;
};

// The services see the agent name "Application" and no other header of ours: nothing about
// caches, languages or cookies (what libcurl itself must send, Host and Accept, aside).
TEST_P(NetTest, SendsTheAgentNameAndNoOtherHeaders) {
    HttpRequest request;
    request.url = Url("/headers");
    ASSERT_TRUE(Get(request).transferred);
    std::lock_guard<std::mutex> lock(m_mutex);
    std::set<std::string> names;
    for (const auto& [name, value] : m_seenHeaders) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.insert(lower);
        if (lower == "user-agent") {
            EXPECT_EQ(value, "Application");
        }
    }
    // cpp-httplib adds the peer's address and port to what it received.
    names.erase("remote_addr");
    names.erase("remote_port");
    names.erase("local_addr");
    names.erase("local_port");
    EXPECT_EQ(names, (std::set<std::string>{"accept", "host", "user-agent"}));
}

TEST_P(NetTest, DeliversTheBodyInWholeChunks) {
    HttpRequest request;
    request.url = Url("/plain");
    request.chunkSize = 1024;
    std::vector<std::size_t> pieces;
    std::string body;
    HttpResult result = Get(request, &pieces, &body);
    EXPECT_TRUE(result.transferred);
    EXPECT_EQ(result.status, 200);
    ASSERT_TRUE(result.contentLength.has_value());
    EXPECT_EQ(*result.contentLength, 2500);
    EXPECT_EQ(body, std::string(2500, 'x'));
    EXPECT_EQ(pieces, (std::vector<std::size_t>{1024, 1024, 452}));
}

TEST_P(NetTest, FollowsRedirectsAndReportsTheFinalResponse) {
    HttpRequest request;
    request.url = Url("/moved");
    std::vector<long> seen;
    request.onHeaders = [&](long status, std::optional<std::int64_t>) {
        seen.push_back(status);
        return true;
    };
    std::string body;
    HttpResult result = Get(request, nullptr, &body);
    EXPECT_TRUE(result.transferred);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(body.size(), 2500u);
    EXPECT_EQ(seen, (std::vector<long>{200}));
}

TEST_P(NetTest, CapsTheBodySize) {
    HttpRequest request;
    request.url = Url("/plain");
    request.maxBytes = 1000;
    std::string body;
    HttpResult result = Get(request, nullptr, &body);
    EXPECT_FALSE(result.transferred);
    EXPECT_TRUE(result.tooLarge);
    EXPECT_LE(body.size(), 1000u);
}

TEST_P(NetTest, SinkCanEndTheTransfer) {
    HttpRequest request;
    request.url = Url("/plain");
    request.chunkSize = 1024;
    int calls = 0;
    HttpResult result =
        Fetch(GetParam(), request, [&](const char*, std::size_t) { return ++calls < 1; });
    EXPECT_TRUE(result.stoppedBySink);
    EXPECT_EQ(calls, 1);
}

TEST_P(NetTest, ReportsRetryAfterOfABusyServer) {
    HttpRequest request;
    request.url = Url("/busy");
    HttpResult result = Get(request);
    EXPECT_TRUE(result.transferred);
    EXPECT_EQ(result.status, 503);
    ASSERT_TRUE(result.retryAfterSeconds.has_value());
    EXPECT_EQ(*result.retryAfterSeconds, 7);
}

TEST_P(NetTest, GivesUpOnADrippingServer) {
    HttpRequest request;
    request.url = Url("/drip");
    request.lowSpeedBytes = 1000;
    request.lowSpeedSeconds = 1;
    HttpResult result = Get(request);
    EXPECT_FALSE(result.transferred);
    EXPECT_FALSE(result.error.empty());
}

INSTANTIATE_TEST_SUITE_P(Clients, NetTest,
                         ::testing::Values(Client::Blocking, Client::StartedAndFinished),
                         [](const ::testing::TestParamInfo<Client>& info) {
                             return info.param == Client::Blocking ? "Blocking"
                                                                   : "StartedAndFinished";
                         });

// Start puts the request on the wire before it returns, so the server works while the caller
// does; the answers of one transfer after another come over one connection; a cancelled
// transfer delivers nothing and leaves the next one sound.
TEST(NetTransfer, AStartedTransferIsAskedBeforeItIsFinished) {
    orvanta::testing::LoopbackServer loop;
    loop.server.set_keep_alive_max_count(100);
    std::mutex mutex;
    std::condition_variable seen;
    int requests = 0;
    std::set<int> peers;  // the client ports the requests came from
    loop.server.Get("/count", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex);
        ++requests;
        peers.insert(req.remote_port);
        seen.notify_all();
        res.set_content("n" + std::to_string(requests), "text/plain");
    });
    loop.Start();
    ASSERT_GT(loop.Port(), 0);
    {
        HttpTransfer transfer;
        HttpRequest request;
        request.url = loop.Base() + "/count";
        std::vector<std::string> bodies;
        for (int i = 0; i < 3; ++i) {
            std::string body;
            transfer.Start(request, [&](const char* d, std::size_t n) {
                body.append(d, n);
                return true;
            });
            {
                std::unique_lock<std::mutex> lock(mutex);
                EXPECT_TRUE(seen.wait_for(lock, std::chrono::seconds(10),
                                          [&] { return requests == i + 1; }))
                    << "request " << i << " not sent by Start";
            }
            const HttpResult result = transfer.Finish();
            EXPECT_TRUE(result.transferred) << result.error;
            EXPECT_EQ(result.status, 200);
            bodies.push_back(body);
        }
        EXPECT_EQ(bodies, (std::vector<std::string>{"n1", "n2", "n3"}));
        EXPECT_EQ(peers.size(), 1u) << "one connection for one transfer after another";

        bool delivered = false;
        transfer.Start(request, [&](const char*, std::size_t) { return delivered = true; });
        transfer.Cancel();
        EXPECT_FALSE(transfer.Started());
        EXPECT_FALSE(delivered);
        EXPECT_FALSE(transfer.Finish().transferred) << "nothing left to finish";

        std::string body;
        transfer.Start(request, [&](const char* d, std::size_t n) {
            body.append(d, n);
            return true;
        });
        EXPECT_TRUE(transfer.Finish().transferred);
        EXPECT_EQ(body.substr(0, 1), "n");
    }
    loop.Stop();
}

TEST(NetNoServer, RefusedConnectionIsNetworkTrouble) {
    // Bind a port without listening on it, so a connection there is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    request.connectTimeoutSeconds = 2;
    for (Client client : {Client::Blocking, Client::StartedAndFinished}) {
        HttpResult result = Fetch(client, request, [](const char*, std::size_t) { return true; });
        EXPECT_FALSE(result.transferred);
        EXPECT_EQ(result.status, 0);
        EXPECT_FALSE(result.error.empty());
    }
    ::close(fd);
}

// One raw exchange, for response headers no ordinary server writes.
TEST(NetRawServer, TakesTheLeadingDigitsOfContentLength) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::thread server([fd] {
        int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) return;
        char buffer[4096];
        (void)::read(client, buffer, sizeof buffer);
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: 4xyz\r\nConnection: close\r\n\r\nabcd";
        (void)::write(client, answer.data(), answer.size());
        ::close(client);
    });
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    std::string body;
    HttpResult result = HttpGet(request, [&](const char* d, std::size_t n) {
        body.append(d, n);
        return true;
    });
    server.join();
    ::close(fd);
    ASSERT_TRUE(result.contentLength.has_value());
    EXPECT_EQ(*result.contentLength, 4);
    EXPECT_EQ(body, "abcd");
}

TEST(NetNoServer, RefusesOtherSchemes) {
    HttpRequest request;
    request.url = "file:///etc/passwd";
    for (Client client : {Client::Blocking, Client::StartedAndFinished}) {
        std::string body;
        HttpResult result = Fetch(client, request, [&](const char* d, std::size_t n) {
            body.append(d, n);
            return true;
        });
        EXPECT_FALSE(result.transferred);
        EXPECT_TRUE(result.refusedAddress);
        EXPECT_TRUE(body.empty());
    }
}

}  // namespace
