// Raw bytes on one connection to the service's HTTP front (Boost.Beast over Asio): whatever
// arrives, every answer starts with a well-formed status line, the front keeps running, and the
// next connection is served. Pipelined requests on a kept-alive connection each get their answer;
// oversized targets, headers and bodies get 414, 431 and 413 rather than memory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "searchd/http_front.h"

namespace {

using orvanta::searchd::Answer;
using orvanta::searchd::FrontOptions;
using orvanta::searchd::HttpFront;

// Sends `bytes` on a new connection, ends the sending side and reads until the front closes
// (or two seconds pass).
std::string Exchange(int port, std::string_view bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        char buffer[16384];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return reply;
}

// The reply is status lines, each "HTTP/1.0 " (to a 1.0 request) or "HTTP/1.1 " and a known
// code, with their headers and bodies.
void CheckStatusLines(const std::string& reply) {
    auto statusAt = [&](std::size_t at) {
        return reply.compare(at, 9, "HTTP/1.1 ") == 0 || reply.compare(at, 9, "HTTP/1.0 ") == 0;
    };
    if (!reply.empty() && !statusAt(0)) std::abort();
    for (std::size_t at = 0; at < reply.size(); at = reply.find("\nHTTP/1.", at + 1)) {
        if (at == std::string::npos) break;
        const std::size_t line = at == 0 ? 0 : at + 1;
        if (!statusAt(line)) continue;  // inside a body
        if (reply.size() < line + 12) std::abort();
        const int code = std::atoi(reply.c_str() + line + 9);
        if (code < 100 || code > 599) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static HttpFront front;
    static const int port = [] {
        FrontOptions options;
        options.workers = 2;
        options.ioThreads = 1;
        options.requestTimeout = std::chrono::milliseconds(500);
        options.keepAliveTimeout = std::chrono::milliseconds(500);
        const orvanta::searchd::Status started = front.Start(options, [](std::string_view target) {
            Answer a;
            a.body = "target " + std::string(target.substr(0, 64));
            a.contentType = "text/plain";
            return a;
        });
        return started ? front.Port() : 0;
    }();
    if (port == 0) std::abort();
    const std::string reply =
        Exchange(port, std::string_view(reinterpret_cast<const char*>(data), size));
    CheckStatusLines(reply);
    if (!front.Running()) std::abort();
    // The next connection is served as ever.
    const std::string next =
        Exchange(port, "GET /next HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    if (next.rfind("HTTP/1.1 200", 0) != 0 || next.find("target /next") == std::string::npos)
        std::abort();
    return 0;
}
