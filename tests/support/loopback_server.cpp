#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace orvanta::testing {

LoopbackServer::LoopbackServer() {
    server.new_task_queue = [] { return new httplib::ThreadPool(4); };
    // One request per connection: stopping the server never waits on an idle keep-alive.
    server.set_keep_alive_max_count(1);
}

void LoopbackServer::Start() {
    bool bound = false;
    if (m_port == 0) {
        m_port = server.bind_to_any_port("127.0.0.1");
        bound = m_port > 0;
    } else {
        bound = server.bind_to_port("127.0.0.1", m_port);
    }
    // Nothing to wait for when the port could not be had; the test sees a refused connection.
    if (!bound) {
        if (m_port < 0) m_port = 0;
        return;
    }
    m_thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackServer::Stop() {
    server.stop();
    if (m_thread.joinable()) m_thread.join();
}

int UnusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

int RefusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // Kept open on purpose until the program ends.
    return ntohs(addr.sin_port);
}

}  // namespace orvanta::testing
