// orvanta-check: the command-line checker. The same run control as the checking dialog; the
// notices go to standard error, the summary to standard output.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/settings.h"
#include "common/text.h"
#include "orvanta/cli/options.h"
#include "orvanta/engine/verification.h"
#include "orvanta/workflow/run_control.h"

#include "searchd/search_service.h"

namespace orvanta::cli {
namespace {

std::string U8(const WString& s) {
    return WideToUtf8(s);
}

// The status line, log box and completion panel of the dialog become lines on standard error;
// on a terminal the latest progress is one line redrawn in place.
class ConsoleView final : public RunView {
public:
    ConsoleView(bool quiet) : m_quiet(quiet), m_tty(isatty(STDERR_FILENO) == 1) {}

    void SetStatusText(const WString& text) override {
        if (m_quiet) return;
        int done = 0, total = 0, minutes = 0;
        std::string utf8 = U8(text);
        if (ParseProgress(utf8, done, total, minutes)) {
            m_done = done + 1;
            m_total = total;
            m_minutes = minutes;
            m_note = "检测中";
            if (m_tty) DrawBar();
            return;
        }
        // One notice per paragraph read: on a terminal it replaces itself, elsewhere it is noise.
        if (utf8.rfind("正在读取word内容......(", 0) == 0) {
            if (m_tty) {
                std::fprintf(stderr, "\r\033[K%s", utf8.c_str());
                std::fflush(stderr);
                m_barShown = true;
            }
            return;
        }
        if (m_tty && m_barShown) std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "%s\n", utf8.c_str());
        m_barShown = false;
        // During the comparison a trouble text also stays on the bar until the next progress.
        if (m_tty && m_comparing && text != u"正在生成报告文档......" &&
            text != u"恭喜你，检测完成！") {
            m_note = utf8;
            if (m_total > 0) DrawBar();
        }
    }
    void ClearLog() override { m_done = m_total = m_minutes = 0; }
    void PrependLogLine(const WString&) override {}
    void ShowResultView(bool) override {}
    void StartElapsedTimer() override { m_comparing = true; }
    void StopElapsedTimer() override { m_comparing = false; }
    void ShowCompletion(const WString&, const std::string&) override {
        m_comparing = false;
        if (m_tty && m_barShown && !m_quiet) std::fputs("\r\033[K", stderr);
        m_barShown = false;
    }
    void ShowReturnButton(bool) override {}

    // Called from the engine's thread by the prompt: the bar must not run over the question.
    void ClearBar() {
        if (m_tty && m_barShown) std::fputs("\r\033[K", stderr);
        m_barShown = false;
    }

private:
    static bool ParseProgress(const std::string& text, int& done, int& total, int& minutes) {
        static const char kMarker[] = "正在检测中.....";
        auto p = text.find(kMarker);
        if (p == std::string::npos) return false;
        const char* s = text.c_str() + p + std::strlen(kMarker);
        char* end = nullptr;
        done = static_cast<int>(std::strtol(s, &end, 10));
        if (end == s || *end != '/') return false;
        s = end + 1;
        total = static_cast<int>(std::strtol(s, &end, 10));
        if (end == s) return false;
        const char* m = std::strstr(end, "需要");
        minutes =
            m != nullptr ? static_cast<int>(std::strtol(m + std::strlen("需要"), nullptr, 10)) : 0;
        return true;
    }

    void DrawBar() {
        constexpr int kWidth = 30;
        int filled =
            m_total > 0 ? static_cast<int>(static_cast<long long>(m_done) * kWidth / m_total) : 0;
        filled = std::min(std::max(filled, 0), kWidth);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(kWidth - filled), '-');
        std::fprintf(stderr, "\r\033[K[%s] %d/%d  约%d分钟  %s", bar.c_str(), m_done, m_total,
                     m_minutes, m_note.c_str());
        std::fflush(stderr);
        m_barShown = true;
    }

    bool m_quiet;
    bool m_tty;
    bool m_barShown = false;
    int m_done = 0;
    int m_total = 0;
    int m_minutes = 0;
    bool m_comparing = false;
    std::string m_note;
};

// A verification page: the code image's path on standard error, the code from standard input,
// for as long as the dialog's countdown runs.
class ConsolePrompt final : public VerificationPrompt {
public:
    explicit ConsolePrompt(ConsoleView& view) : m_view(view) {}

    VerificationAnswer AskCode(const VerificationRequest& request) override {
        VerificationAnswer answer;
        m_view.ClearBar();
        std::fprintf(stderr,
                     "请输入验证码：验证码图片在 %s\n（还有%d秒可输入；输入 ? 换一张图片）\n",
                     request.imagePath.c_str(), request.secondsLeft);
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(request.secondsLeft);
        while (true) {
            std::optional<std::string> line = ReadLine(deadline);
            if (!line) return answer;  // time up or end of input: cancelled
            WString code = TrimWhiteSpace(Utf8ToWide(*line));
            if (code == u"?") {
                answer.action = VerificationAction::Reload;
                auto left = std::chrono::duration_cast<std::chrono::seconds>(
                    deadline - std::chrono::steady_clock::now());
                answer.secondsLeft =
                    static_cast<std::int32_t>(std::max<long long>(0, left.count()));
                return answer;
            }
            if (code.empty()) {
                std::fputs("请输入验证码！\n", stderr);
                continue;
            }
            answer.action = VerificationAction::Submit;
            answer.code = code;
            return answer;
        }
    }

private:
    // One line of standard input (without its newline) before the deadline; nothing at the
    // deadline or at the end of input.
    std::optional<std::string> ReadLine(std::chrono::steady_clock::time_point deadline) {
        while (true) {
            auto nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            if (m_eof) {
                if (m_buffer.empty()) return std::nullopt;
                std::string line;
                line.swap(m_buffer);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{STDIN_FILENO, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return r == 0 ? std::nullopt : std::optional<std::string>{};
            char chunk[512];
            ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                m_eof = true;
                continue;
            }
            if (m_buffer.size() < 4096) m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    ConsoleView& m_view;
    std::string m_buffer;
    bool m_eof = false;
};

class ConsoleMessages final : public MessagePort {
public:
    void ShowMessage(const WString& text) override {
        std::fprintf(stderr, "%s\n", U8(text).c_str());
    }
};

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string JsonFloat(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(v));
    return buf;
}

std::string AbsolutePath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        // A path that does not resolve is still shown in full, as the others are.
        if (path.empty() || path.front() == '/') return path;
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr) return path;
        std::string result = std::string(cwd) + "/" + path;
        std::free(cwd);
        return result;
    }
    std::string result = real;
    std::free(real);
    return result;
}

// The mistakes a user makes most often on the command line, named plainly instead of as a
// failure to read Word (whose text speaks of installing Office). Empty when the file may be read.
std::string DocumentProblem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? "no such file"
                               : std::string("cannot open it: ") + std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode)) return "is a folder, not a document";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (::access(path.c_str(), R_OK) != 0)
        return std::string("cannot open it: ") + std::strerror(errno);
    return {};
}

// Where the corpus index is kept between runs: the user's cache folder, never the corpus.
std::string IndexCachePath(const std::string& corpusDir) {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = std::string(home) + "/.cache";
    }
    std::string dir;
    if (!base.empty()) {
        ::mkdir(base.c_str(), 0700);
        dir = base + "/orvanta";
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) dir.clear();
        struct stat st {};
        if (!dir.empty() &&
            (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())) {
            dir.clear();
        }
    }
    if (dir.empty()) {
        dir = GetTempDir();
        if (!dir.empty() && dir.back() == '/') dir.pop_back();
    }
    if (dir.empty()) return {};
    // One index per corpus folder, named by a hash of its absolute path.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : AbsolutePath(corpusDir)) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "/corpus-%016llx.sqlite", static_cast<unsigned long long>(h));
    return dir + name;
}

void PrintSummary(const RunController& controller, const std::string& document, bool json,
                  RunController& mutableController) {
    const std::optional<ReportOutcome>& report = controller.LastReport();
    std::string reportPath = report && report->written ? report->reportPath : std::string();
    if (!json) {
        std::printf("%s\n", document.c_str());
        std::printf("  相似度：%0.2f%%\n",
                    static_cast<double>(controller.LastSimilarity()) * 100.0);
        if (!reportPath.empty()) {
            std::printf("  报告：%s\n", reportPath.c_str());
        } else {
            std::printf("  报告未能生成：%s\n", report ? report->error.c_str() : "");
        }
        std::fflush(stdout);
        return;
    }
    const ResultModel& results = controller.LastResults();
    const CheckUnitList& units = mutableController.Units();
    const FlaggedUnitList& flagged = mutableController.FlaggedUnits();
    std::string out = "{";
    out += "\"document\":" + JsonString(document);
    out += ",\"report\":" + (reportPath.empty() ? std::string("null") : JsonString(reportPath));
    out += ",\"similarity\":" + JsonFloat(controller.LastSimilarity());
    out += ",\"pieces\":" + std::to_string(controller.LastPieceCount());
    out += ",\"length\":" + std::to_string(static_cast<std::uint32_t>(controller.LastCharCount()));
    out += ",\"units\":[";
    std::vector<std::int32_t> flaggedParagraphs;
    for (std::size_t i = 0; i < units.size(); ++i) {
        bool isFlagged = false;
        for (std::int32_t f : flagged) isFlagged = isFlagged || f == static_cast<std::int32_t>(i);
        float s = i < results.unitSimilarities.size() ? results.unitSimilarities[i] : 0.0f;
        if (i > 0) out += ",";
        out += "{\"index\":" + std::to_string(i) +
               ",\"paragraph\":" + std::to_string(units[i].paragraphNumber) +
               ",\"similarity\":" + JsonFloat(s) +
               ",\"flagged\":" + (isFlagged ? "true" : "false") + "}";
        if (isFlagged) flaggedParagraphs.push_back(units[i].paragraphNumber);
    }
    out += "],\"flagged_paragraphs\":[";
    std::sort(flaggedParagraphs.begin(), flaggedParagraphs.end());
    for (std::size_t i = 0; i < flaggedParagraphs.size(); ++i) {
        if (i > 0) out += ",";
        out += std::to_string(flaggedParagraphs[i]);
    }
    out += "],\"sources\":[";
    bool first = true;
    for (const auto& [text, s] : results.similarSources) {
        if (!first) out += ",";
        first = false;
        out += "{\"text\":" + JsonString(U8(text)) + ",\"similarity\":" + JsonFloat(s) + "}";
    }
    out += "]}";
    std::printf("%s\n", out.c_str());
    std::fflush(stdout);
}

void PrintFailure(const std::string& document, const std::string& error, bool json) {
    if (json) {
        std::printf("{\"document\":%s,\"report\":null,\"error\":%s}\n",
                    JsonString(document).c_str(), JsonString(error).c_str());
    } else {
        std::printf("%s\n  %s\n", document.c_str(), error.c_str());
    }
    std::fflush(stdout);
}

int Run(const Options& options) {
    ConsoleView view(options.quiet);
    ConsolePrompt prompt(view);
    ConsoleMessages messages;
    RunController controller(view, MakeDocumentReading(&messages));
    NoticeLoop loop(controller);
    controller.SetDialogWindow(&loop);
    controller.SetVerificationPrompt(&prompt);

    EngineSettings settings;
    settings.fetch.searchHost = options.searchHost;
    settings.fetch.verifyHost = options.verifyHost;

    std::unique_ptr<searchd::SearchServer> server;
    if (!options.corpusDir.empty()) {
        struct stat st {};
        if (::stat(options.corpusDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "orvanta-check: %s is not a folder\n", options.corpusDir.c_str());
            return kExitUsage;
        }
        const std::string index = IndexCachePath(options.corpusDir);
        if (index.empty()) {
            std::fprintf(stderr, "orvanta-check: no private folder for the corpus index\n");
            return kExitUsage;
        }
        std::string err;
        searchd::IndexStats stats;
        if (!options.quiet)
            std::fprintf(stderr, "正在建立语料索引：%s\n", options.corpusDir.c_str());
        if (!searchd::BuildIndex(options.corpusDir, index, &stats, &err)) {
            std::fprintf(stderr, "orvanta-check: cannot index %s: %s\n", options.corpusDir.c_str(),
                         err.c_str());
            return kExitUsage;
        }
        if (!options.quiet) {
            for (const std::string& w : stats.warnings) std::fprintf(stderr, "  %s\n", w.c_str());
        }
        searchd::ServerOptions serverOptions;
        serverOptions.listenHost = "127.0.0.1";
        serverOptions.port = 0;
        serverOptions.threads = 2;
        serverOptions.verifyHost = options.verifyHost;
        server = std::make_unique<searchd::SearchServer>(serverOptions);
        if (!server->Open(index, &err) || !server->Start(&err) || !server->WaitUntilReady()) {
            std::fprintf(stderr, "orvanta-check: the local search service did not start: %s\n",
                         err.c_str());
            return kExitUsage;
        }
        settings.fetch.searchHost = server->BaseUrl();
        if (options.verifyHost.empty()) settings.fetch.verifyHost = server->BaseUrl();
        // A local service needs no sparing: no pause after a piece, none before an attempt.
        settings.pauseMinMs = 0;
        settings.pauseMaxMs = 0;
        settings.fetch.firstPauseMs = 0;
    }
    if (options.pauseGiven) {
        settings.pauseMinMs = options.pauseMin;
        settings.pauseMaxMs = options.pauseMax;
    }
    controller.SetEngineSettings(settings);

    if (!options.limitKeys.empty()) {
        if (!LoadLimitKeys(controller.LimitKeys(), options.limitKeys)) {
            std::fprintf(stderr, "orvanta-check: cannot read the limit keys %s\n",
                         options.limitKeys.c_str());
            return kExitUsage;
        }
    } else {
        LoadLimitKeys(controller.LimitKeys());
    }

    int status = kExitReportWritten;
    auto worse = [&](int s) {
        if (status == kExitReportWritten) status = s;
    };
    for (const std::string& given : options.documents) {
        const std::string document = AbsolutePath(given);
        if (std::string problem = DocumentProblem(document); !problem.empty()) {
            PrintFailure(document, problem, options.json);
            worse(kExitReadFailed);
            continue;
        }
        if (!controller.StartRun(document)) {
            PrintFailure(document, "an earlier check is still running", options.json);
            worse(kExitReadFailed);
            continue;
        }
        loop.RunUntil([&] {
            RunPhase p = controller.Phase();
            return p == RunPhase::Completed || p == RunPhase::ReadFailed ||
                   p == RunPhase::EngineFailed;
        });
        switch (controller.Phase()) {
            case RunPhase::Completed: {
                PrintSummary(controller, document, options.json, controller);
                const auto& report = controller.LastReport();
                if (!report || !report->written) worse(kExitReportFailed);
                break;
            }
            case RunPhase::ReadFailed:
                PrintFailure(document, "读取word文档内容失败！ (not a readable Word document)",
                             options.json);
                worse(kExitReadFailed);
                break;
            default:
                PrintFailure(document, U8(kLogFailureText), options.json);
                worse(kExitReportFailed);
                break;
        }
        controller.WaitForThreads(std::chrono::seconds(30));
    }
    return status;
}

}  // namespace
}  // namespace orvanta::cli

int main(int argc, char** argv) {
    using namespace orvanta::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    ParseResult parsed = ParseOptions(args);
    if (!parsed.ok) {
        std::fprintf(stderr, "orvanta-check: %s\n\n%s", parsed.error.c_str(), kUsage);
        return kExitUsage;
    }
    if (parsed.options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return Run(parsed.options);
}
