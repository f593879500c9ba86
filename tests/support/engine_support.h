// Shared by the engine tests: a scripted search page server and a notice recorder, over the
// loopback server and scratch folder of the support library.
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
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "orvanta/core/status/run_state.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scratch_dir.h"

namespace orvanta::testing {

using TestServer = LoopbackServer;

struct RecordedNotice {
    NoticeTopic topic = NoticeTopic::CheckStatus;
    std::optional<NoticeKind> kind;  // none for a text notice
    WString text;
};

class RecordingSink final : public NoticeSink {
public:
    std::function<void(const RecordedNotice&)> onNotice;

    void Send(NoticeTopic topic, const StatusNotice& notice) override {
        Record({topic, notice.kind, notice.text});
    }
    void Send(NoticeTopic topic, const WString& text) override { Record({topic, {}, text}); }
    std::vector<RecordedNotice> Notices() {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }
    std::vector<WString> Texts(NoticeTopic topic) {
        std::vector<WString> texts;
        for (const auto& n : Notices()) {
            if (n.topic == topic) texts.push_back(n.text);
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
