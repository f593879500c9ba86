// A small web site on 127.0.0.1 with a free port, serving the viewer's test pages, over the
// support library's loopback server.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/loopback_server.h"

class PageServer {
public:
    // `pages` maps a path to its HTML text.
    explicit PageServer(std::map<std::string, std::string> pages);
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    bool ok() const { return m_loop.Port() > 0; }
    int port() const { return m_loop.Port(); }
    std::string SiteUrl() const { return m_loop.Base(); }

    // Every path requested so far, in order.
    std::vector<std::string> Requests() const;
    bool WasRequested(const std::string& path) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    orvanta::testing::LoopbackServer m_loop;  // last: stopped before the requests go
};

// A loopback port that refuses connections and that no one else can take while the test runs.
class RefusingPort {
public:
    int port() const { return m_port; }

private:
    int m_port = orvanta::testing::RefusedPort();
};
