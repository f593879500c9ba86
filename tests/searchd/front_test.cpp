// The HTTP front under the connections that used to stall the service: idle ones beyond the
// worker count, ones that drip a request byte by byte, more than the connection cap. Raw
// sockets on loopback against the real server, so the bytes on the wire are what is judged.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "searchd/search_service.h"
#include "searchd/text_util.h"
#include "test_support.h"
#include "tests/support/sample_service.h"

namespace orvanta::searchd {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kSentence = "元代的王祯改用木活字，并设计了一种可以转动的字盘";

std::string QueryTarget(const std::string& wd) {
    return "/s?wd=" + PercentEncodeStrict(wd) + "&rn=50&pn=0";
}

std::string Get(const std::string& target, const std::string& extra = {}) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Application\r\n" + extra +
           "\r\n";
}

// One client connection, byte for byte.
class Raw {
public:
    // `from`: the loopback address to connect from (any of 127.0.0.0/8), else the default.
    explicit Raw(int port, const char* from = nullptr) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, from, &local.sin_addr);
            if (bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Raw() {
        if (m_fd >= 0) close(m_fd);
    }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    bool connected() const { return m_connected; }
    bool Send(const std::string& bytes) {
        return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Waits up to `timeout` for the server to close (or reset) the connection; bytes that
    // arrive meanwhile are kept in received().
    bool ClosedWithin(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        do {
            const int n = Read(deadline);
            if (n == 0 || n == -1) return true;
        } while (Clock::now() < deadline);
        return false;
    }
    // One whole response (status line, headers, Content-Length body); empty on timeout.
    std::string Response(std::chrono::milliseconds timeout = 10s, bool head = false) {
        const auto deadline = Clock::now() + timeout;
        while (true) {
            const size_t end = m_in.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t length = 0;
                const size_t cl = m_in.find("Content-Length: ");
                if (cl != std::string::npos && cl < end) length = std::stoul(m_in.substr(cl + 16));
                if (head) length = 0;
                if (m_in.size() >= end + 4 + length) {
                    std::string one = m_in.substr(0, end + 4 + length);
                    m_in.erase(0, one.size());
                    return one;
                }
            }
            if (Read(deadline) <= 0) return {};
        }
    }
    const std::string& received() const { return m_in; }

private:
    // > 0 bytes read, 0 closed, -1 error, -2 timed out.
    int Read(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return -2;
        char buf[16384];
        const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n > 0) m_in.append(buf, static_cast<size_t>(n));
        return n > 0 ? static_cast<int>(n) : (n == 0 ? 0 : -1);
    }

    int m_fd = -1;
    bool m_connected = false;
    std::string m_in;
};

int StatusOf(const std::string& response) {
    return response.size() > 12 && response.rfind("HTTP/1.", 0) == 0
               ? std::stoi(response.substr(9, 3))
               : 0;
}
std::string BodyOf(const std::string& response) {
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}
bool HasHeader(const std::string& response, const std::string& line) {
    const size_t end = response.find("\r\n\r\n");
    return end != std::string::npos &&
           response.substr(0, end + 2).find("\r\n" + line + "\r\n") != std::string::npos;
}

// A normal query on a fresh connection gets its result page.
void ExpectQueryAnswered(int port) {
    Raw c(port);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.Send(Get(QueryTarget(kSentence))));
    const std::string r = c.Response();
    EXPECT_EQ(StatusOf(r), 200);
    EXPECT_EQ(test::LongestHighlight(BodyOf(r)), kSentence);
}

class FrontTest : public ::testing::Test {
protected:
    void StartServer(ServerOptions options) {
        m_server = std::make_unique<SearchServer>(options);
        const Status opened = m_server->Open(orvanta::testing::SampleIndexPath());
        ASSERT_TRUE(opened) << opened.message();
        const Status started = m_server->Start();
        ASSERT_TRUE(started) << started.message();
        ASSERT_TRUE(m_server->WaitUntilReady());
    }
    int Port() const { return m_server->Port(); }

    std::unique_ptr<SearchServer> m_server;
};

// Before, each open connection held one of the worker threads: two idle connections stopped
// a two-thread server.
TEST_F(FrontTest, IdleConnectionsBeyondTheWorkersHoldNoWorker) {
    ServerOptions o;
    o.threads = 2;
    o.keepAliveTimeout = 60s;
    o.requestTimeout = 60s;
    StartServer(o);
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<Raw>(Port()));
    // Some have sent half a request, one has finished a request and stays open.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(idle[static_cast<size_t>(i)]->Send("GET /s?wd=ab"));
    ASSERT_TRUE(idle.back()->Send(Get("/")));
    EXPECT_EQ(StatusOf(idle.back()->Response()), 200);

    for (int i = 0; i < 5; ++i) ExpectQueryAnswered(Port());
    // The waiting connections are still served when they go on.
    ASSERT_TRUE(idle[0]->Send("c HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(StatusOf(idle[0]->Response()), 200);
    ASSERT_TRUE(idle[20]->Send(Get(QueryTarget(kSentence))));
    EXPECT_EQ(test::LongestHighlight(BodyOf(idle[20]->Response())), kSentence);

    // Stopping does not wait for the idle connections; they are closed.
    m_server->Stop();
    EXPECT_TRUE(idle[30]->ClosedWithin(5s));
}

// A client that sends a byte now and then used to restart the read wait with every byte and
// hold its worker for as long as it liked.
TEST_F(FrontTest, DrippingRequestsAreCutAtTheReadDeadline) {
    ServerOptions o;
    o.threads = 2;
    o.requestTimeout = 1s;
    o.keepAliveTimeout = 60s;
    StartServer(o);
    // Dripped at 50 ms a byte, this request would take about 4 s to arrive whole.
    const std::string request = Get("/s?wd=abcdefghijklmnop");
    std::vector<std::unique_ptr<Raw>> drips;
    for (int i = 0; i < 4; ++i) drips.push_back(std::make_unique<Raw>(Port()));
    std::vector<size_t> sentBeforeClose(drips.size(), request.size());
    std::vector<bool> open(drips.size(), true);
    for (size_t b = 0; b < request.size(); ++b) {
        for (size_t i = 0; i < drips.size(); ++i) {
            if (!open[i]) continue;
            if (!drips[i]->Send(request.substr(b, 1)) || drips[i]->ClosedWithin(0ms)) {
                open[i] = false;
                sentBeforeClose[i] = b;
            }
        }
        if (b == 10) ExpectQueryAnswered(Port());  // others are served meanwhile
        std::this_thread::sleep_for(50ms);
    }
    for (size_t i = 0; i < drips.size(); ++i) {
        EXPECT_TRUE(!open[i] || drips[i]->ClosedWithin(0ms)) << "drip " << i << " is still open";
        EXPECT_LT(sentBeforeClose[i], request.size()) << "drip " << i << " was never cut";
        EXPECT_EQ(drips[i]->received().find("200 OK"), std::string::npos);
    }
    ExpectQueryAnswered(Port());
}

TEST_F(FrontTest, SilentConnectionsCloseAtTheIdleLimit) {
    ServerOptions o;
    o.keepAliveTimeout = 300ms;
    StartServer(o);
    Raw never(Port());
    Raw afterOne(Port());
    ASSERT_TRUE(afterOne.Send(Get("/")));
    EXPECT_EQ(StatusOf(afterOne.Response()), 200);
    EXPECT_TRUE(never.ClosedWithin(10s));
    EXPECT_TRUE(afterOne.ClosedWithin(10s));
    // A client that keeps asking is not cut by the idle limit.
    Raw busy(Port());
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(busy.Send(Get("/")));
        EXPECT_EQ(StatusOf(busy.Response()), 200) << i;
    }
}

TEST_F(FrontTest, ConnectionsBeyondTheCapAreAnswered503) {
    ServerOptions o;
    o.maxConnections = 4;
    o.keepAliveTimeout = 60s;
    StartServer(o);
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<Raw>(Port()));
        ASSERT_TRUE(held.back()->Send(Get("/")));
        ASSERT_EQ(StatusOf(held.back()->Response()), 200);
    }
    for (int i = 0; i < 3; ++i) {
        Raw extra(Port());
        ASSERT_TRUE(extra.connected());
        extra.Send(Get(QueryTarget(kSentence)));
        const std::string r = extra.Response();
        EXPECT_EQ(StatusOf(r), 503);
        EXPECT_TRUE(HasHeader(r, "Connection: close")) << r;
        EXPECT_TRUE(HasHeader(r, "Retry-After: 1")) << r;
        EXPECT_NE(BodyOf(r).find("too many open connections"), std::string::npos);
        EXPECT_TRUE(extra.ClosedWithin(5s));
    }
    // The held connections are still served.
    ASSERT_TRUE(held[0]->Send(Get(QueryTarget(kSentence))));
    EXPECT_EQ(StatusOf(held[0]->Response()), 200);
    // Once one goes, a new connection is taken in again.
    held.pop_back();
    int status = 0;
    for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
        Raw again(Port());
        again.Send(Get("/"));
        status = StatusOf(again.Response());
        if (status != 200) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, 200);
}

// One client address may hold only its share of the connections (a quarter of the cap, at
// least 16): before, 600 slow connections from one address left a fresh client 2 answers in
// 199.
TEST_F(FrontTest, OneAddressCannotTakeEveryConnection) {
    ServerOptions o;
    o.maxConnections = 64;
    o.keepAliveTimeout = 60s;
    StartServer(o);
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(std::make_unique<Raw>(Port(), "127.0.0.1"));
        ASSERT_TRUE(held.back()->Send(Get("/")));
        ASSERT_EQ(StatusOf(held.back()->Response()), 200);
    }
    Raw over(Port(), "127.0.0.1");
    ASSERT_TRUE(over.connected());
    over.Send(Get("/"));
    const std::string refused = over.Response();
    EXPECT_EQ(StatusOf(refused), 503);
    EXPECT_TRUE(HasHeader(refused, "Retry-After: 1")) << refused;
    // Another address is served beside them, and so is the first once one of its own goes.
    Raw other(Port(), "127.0.0.2");
    ASSERT_TRUE(other.connected()) << "no second loopback address";
    ASSERT_TRUE(other.Send(Get(QueryTarget(kSentence))));
    const std::string answer = other.Response();
    EXPECT_EQ(StatusOf(answer), 200);
    EXPECT_EQ(test::LongestHighlight(BodyOf(answer)), kSentence);
    held.pop_back();
    int status = 0;
    for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
        Raw again(Port(), "127.0.0.1");
        again.Send(Get("/"));
        status = StatusOf(again.Response());
        if (status != 200) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, 200);
}

// The wire forms the checker and ordinary clients use, from one table.
struct WireCase {
    const char* name;
    std::string send;
    std::vector<int> statuses;  // the answers, in order
    bool closes;                // the server closes after the last answer
};

class WireTest : public FrontTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(WireTest, AnswersAndConnectionHandling) {
    ServerOptions o;
    o.keepAliveTimeout = 2s;
    StartServer(o);
    const WireCase& c = GetParam();
    Raw conn(Port());
    ASSERT_TRUE(conn.Send(c.send));
    for (size_t i = 0; i < c.statuses.size(); ++i) {
        const std::string r = conn.Response(10s, c.send.rfind("HEAD", 0) == 0);
        EXPECT_EQ(StatusOf(r), c.statuses[i]) << i << ": " << r.substr(0, 200);
    }
    if (c.closes) {
        EXPECT_TRUE(conn.ClosedWithin(1500ms));
    } else {
        EXPECT_FALSE(conn.ClosedWithin(200ms));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Wire, WireTest,
    ::testing::Values(
        WireCase{"KeepAliveByDefault", Get("/"), {200}, false},
        WireCase{"ConnectionClose", Get("/", "Connection: close\r\n"), {200}, true},
        WireCase{"Http10ClosesByDefault", "GET / HTTP/1.0\r\n\r\n", {200}, true},
        WireCase{
            "Http10KeepAlive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", {200}, false},
        WireCase{"Pipelined",
                 Get(QueryTarget(kSentence)) + Get("/nothing") + Get("/"),
                 {200, 404, 200},
                 false},
        WireCase{"Garbage", "\x01\x02 nonsense\r\n\r\n", {400}, true},
        WireCase{"OverlongTarget", Get("/s?wd=" + std::string(9000, 'a')), {414}, true},
        WireCase{"HugeRequestLine", Get("/s?wd=" + std::string(70000, 'a')), {414}, true},
        WireCase{
            "HugeHeaderLine", Get("/", "X-Long: " + std::string(70000, 'a') + "\r\n"), {431}, true},
        WireCase{"TooManyHeaderLines",
                 Get("/",
                     [] {
                         std::string many;
                         for (int i = 0; i < 9000; ++i) many += "X-A: b\r\n";
                         return many;
                     }()),
                 {431},
                 true},
        WireCase{"BodyTooLong",
                 "POST /s HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'x'),
                 {413},
                 true},
        WireCase{"UnknownMethod", "BREW /s HTTP/1.1\r\n\r\n", {405}, false}),
    [](const ::testing::TestParamInfo<WireCase>& info) { return info.param.name; });

TEST_F(FrontTest, HeadCarriesTheLengthOfTheGet) {
    StartServer(ServerOptions{});
    Raw conn(Port());
    ASSERT_TRUE(conn.Send(Get(QueryTarget(kSentence))));
    const std::string get = conn.Response();
    ASSERT_TRUE(conn.Send("HEAD " + QueryTarget(kSentence) + " HTTP/1.1\r\n\r\n"));
    const std::string head = conn.Response(10s, true);
    EXPECT_EQ(StatusOf(head), 200);
    EXPECT_TRUE(HasHeader(head, "Content-Length: " + std::to_string(BodyOf(get).size()))) << head;
    EXPECT_TRUE(BodyOf(head).empty());
    // The connection is still in step: the next answer is read where it should be.
    ASSERT_TRUE(conn.Send(Get("/nothing")));
    EXPECT_EQ(StatusOf(conn.Response()), 404);
}

}  // namespace
}  // namespace orvanta::searchd
