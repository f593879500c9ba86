#include "page_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

PageServer::PageServer(std::map<std::string, std::string> pages) {
    // Chromium keeps idle connections open, and stop() waits for them: one request per
    // connection and a short read time-out let a test end at once.
    m_server.set_keep_alive_max_count(1);
    m_server.set_read_timeout(0, 200000);
    m_server.set_logger([this](const httplib::Request& request, const httplib::Response&) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request.path);
    });
    m_server.Get(".*", [pages = std::move(pages)](const httplib::Request& request,
                                                  httplib::Response& response) {
        auto found = pages.find(request.path);
        if (found == pages.end()) {
            response.status = 404;
            response.set_content("not here", "text/plain");
            return;
        }
        response.set_content(found->second, "text/html; charset=utf-8");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    // The socket listens from here on; the loop only starts accepting.
    if (m_port > 0) m_thread = std::thread([this] { m_server.listen_after_bind(); });
}

PageServer::~PageServer() {
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
}

std::vector<std::string> PageServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool PageServer::WasRequested(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_requests.begin(), m_requests.end(), path) != m_requests.end();
}

RefusingPort::RefusingPort() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        m_port = ntohs(address.sin_port);
    }
}

RefusingPort::~RefusingPort() {
    if (m_fd >= 0) ::close(m_fd);
}
