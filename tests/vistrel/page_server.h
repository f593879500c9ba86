// A small web site on 127.0.0.1 with a free port, serving the viewer's test pages.
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PageServer {
public:
    // `pages` maps a path to its HTML text.
    explicit PageServer(std::map<std::string, std::string> pages);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    bool ok() const { return m_port > 0; }
    int port() const { return m_port; }
    std::string SiteUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Every path requested so far, in order.
    std::vector<std::string> Requests() const;
    bool WasRequested(const std::string& path) const;

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = -1;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// Keeps a loopback port bound but not listening, so a connection to it is refused and no one
// else can take the port while the test runs.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = -1;
};
