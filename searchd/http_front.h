// HttpFront: the event-driven HTTP/1.1 front of the service (Boost.Beast over Asio).
//
// A few I/O threads own every connection; a connection that is idle, slow or dripping costs a
// file descriptor and a timer, never a thread. Each request must arrive whole within its read
// deadline, which starts at its first byte and is not extended by later bytes; between
// requests a keep-alive connection may stay silent for the idle limit. The answers are worked
// out on a bounded pool of worker threads, so a slow query never holds up the I/O of the
// other connections. Beyond the connection cap, or beyond its client address's share of it, a
// new connection gets a 503 and is closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "searchd/exchange.h"
#include "searchd/status.h"

namespace orvanta::searchd {

struct FrontOptions {
    std::string host = "127.0.0.1";
    int port = 0;       // 0 = any free port
    int workers = 8;    // threads answering requests
    int ioThreads = 2;  // threads reading and writing the connections
    int maxConnections = 512;
    // Open connections one client address may hold; 0: a quarter of maxConnections, at
    // least 16. Beyond it the client's new connections are answered 503, as beyond the cap.
    int maxConnectionsPerClient = 0;
    // A request (request line, headers and body) must arrive within this time of its first
    // byte; a connection that sends a byte now and then is closed all the same.
    std::chrono::milliseconds requestTimeout{5000};
    // How long a connection may stay silent before (and between) its requests.
    std::chrono::milliseconds keepAliveTimeout{5000};
    // How long writing one answer may take (a client that does not read is closed).
    std::chrono::milliseconds writeTimeout{5000};
    int maxRequestsPerConnection = 1000;
};

// Counters for monitoring and tests.
struct FrontStats {
    std::int64_t open = 0;      // connections open now (refused ones not counted)
    std::int64_t accepted = 0;  // connections taken in since start
    std::int64_t refused = 0;   // connections answered 503 because of the cap
    std::int64_t timedOut = 0;  // connections closed by a read deadline or the idle limit
    std::int64_t requests = 0;  // requests answered
};

// Answers the request target of a GET or HEAD; runs on a worker thread.
using FrontHandler = std::function<Answer(std::string_view target)>;

class HttpFrontImpl;

class HttpFront {
public:
    HttpFront();
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Binds and listens (synchronously, so the port is known and connections are queued
    // when this returns), then starts the threads. A failure carries the reason.
    Status Start(const FrontOptions& options, FrontHandler handler);
    // Stops accepting, closes idle connections, lets the requests in progress finish (for a
    // few seconds at most) and joins every thread. Idempotent.
    void Stop();

    bool Running() const;
    int Port() const;
    FrontStats Stats() const;

private:
    std::unique_ptr<HttpFrontImpl> m_impl;
};

}  // namespace orvanta::searchd
