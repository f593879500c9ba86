// An HTTP server on a free loopback port for one test (cpp-httplib): register handlers on
// `server`, Start, talk to Base(), and it stops when it goes out of scope.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace orvanta::testing {

class LoopbackServer {
public:
    httplib::Server server;

    LoopbackServer();
    ~LoopbackServer() { Stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Binds (a free port, or the one given to UsePort) and serves on a thread of its own.
    void Start();
    void Stop();
    int Port() const { return m_port; }
    void UsePort(int port) { m_port = port; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_port = 0;
    std::thread m_thread;
};

// A loopback port nobody listens on (bound, then closed), for a server a test starts later;
// another program may take it meanwhile.
int UnusedPort();
// A loopback port that refuses every connection for the rest of the test program: it stays
// bound without listening, so no other server can take it.
int RefusedPort();

}  // namespace orvanta::testing
