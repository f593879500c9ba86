// Shared by the engine tests: a scripted HTTP server on a free loopback port and a notice
// recorder.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "orvanta/core/run/run_state.h"

namespace orvanta::testing {

class TestServer {
public:
    httplib::Server server;

    TestServer() {
        server.new_task_queue = [] { return new httplib::ThreadPool(4); };
        // One request per connection: stopping the server never waits on an idle keep-alive.
        server.set_keep_alive_max_count(1);
    }
    ~TestServer() { Stop(); }

    void Start() {
        if (m_port == 0) {
            m_port = server.bind_to_any_port("127.0.0.1");
        } else {
            server.bind_to_port("127.0.0.1", m_port);
        }
        m_thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void Stop() {
        server.stop();
        if (m_thread.joinable()) m_thread.join();
    }
    int Port() const { return m_port; }
    void UsePort(int port) { m_port = port; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_port = 0;
    std::thread m_thread;
};

// A loopback port nobody listens on (bound, then closed).
inline int UnusedPort() {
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

struct RecordedNotice {
    std::uint32_t message = 0;
    std::int32_t kind = -1;
    WString text;
};

class RecordingSink final : public NoticeSink {
public:
    std::function<void(const RecordedNotice&)> onNotice;

    void Send(std::uint32_t message, const StatusNotice& notice) override {
        Record({message, notice.kind, notice.text});
    }
    void Send(std::uint32_t message, const WString& text) override { Record({message, -1, text}); }
    std::vector<RecordedNotice> Notices() {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }
    std::vector<WString> Texts(std::uint32_t message) {
        std::vector<WString> texts;
        for (const auto& n : Notices()) {
            if (n.message == message) texts.push_back(n.text);
        }
        return texts;
    }

private:
    void Record(const RecordedNotice& n) {
        {
            std::lock_guard lock(m_mutex);
            m_notices.push_back(n);
        }
        if (onNotice) onNotice(n);
    }
    std::mutex m_mutex;
    std::vector<RecordedNotice> m_notices;
};

// A private scratch folder (with a trailing slash), removed at the end.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern =
            std::filesystem::temp_directory_path().string() + "/orvanta-engine-test-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        m_path = ::mkdtemp(buf.data());
        m_path += '/';
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names in a folder, sorted; empty when it cannot be read.
inline std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline std::string U8(const WString& s) {
    return WideToUtf8(s);
}

// A result page of the kind the search service answers, with one highlighted passage.
inline std::string ResultPage(const std::string& highlight) {
    return "<html><head><title>百度搜索</title></head><body><div class=\"result\">"
           "<h3>结果</h3><p>前文<em>" +
           highlight + "</em>后文</p></div></body></html>";
}

inline std::string NoResultPage() {
    return "<html><body>抱歉，没有找到与相关的网页。检查输入是否正确</body></html>";
}

// Answers /s by the piece asked: a page highlighting the scripted passage (the last one
// repeats), or the no-result page for a piece without a script.
class SearchScript {
public:
    TestServer server;
    std::mutex mutex;
    std::map<std::string, std::deque<std::string>> passages;
    std::vector<std::string> asked;

    void Start() {
        server.server.Get("/s", [this](const httplib::Request& req, httplib::Response& res) {
            std::string wd = req.get_param_value("wd");
            std::lock_guard lock(mutex);
            asked.push_back(wd);
            auto it = passages.find(wd);
            if (it == passages.end() || it->second.empty()) {
                res.set_content(testing::NoResultPage(), "text/html");
                return;
            }
            std::string p = it->second.front();
            if (it->second.size() > 1) it->second.pop_front();
            res.set_content(testing::ResultPage(p), "text/html");
        });
        server.Start();
    }
};

}  // namespace orvanta::testing
