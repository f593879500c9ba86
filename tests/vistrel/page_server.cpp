#include "page_server.h"

#include <algorithm>

PageServer::PageServer(std::map<std::string, std::string> pages) {
    // Chromium keeps idle connections open, and stop() waits for them: one request per
    // connection (the loopback server's rule) and a short read time-out let a test end at once.
    httplib::Server& server = m_loop.server;
    server.set_read_timeout(0, 200000);
    server.set_logger([this](const httplib::Request& request, const httplib::Response&) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request.path);
    });
    server.Get(".*", [pages = std::move(pages)](const httplib::Request& request,
                                                httplib::Response& response) {
        auto found = pages.find(request.path);
        if (found == pages.end()) {
            response.status = 404;
            response.set_content("not here", "text/plain");
            return;
        }
        response.set_content(found->second, "text/html; charset=utf-8");
    });
    m_loop.Start();
}

std::vector<std::string> PageServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool PageServer::WasRequested(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_requests.begin(), m_requests.end(), path) != m_requests.end();
}
