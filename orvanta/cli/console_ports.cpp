#include "orvanta/cli/console_ports.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvanta::cli {
namespace {

bool ParseProgress(const std::string& text, int& done, int& total, int& minutes) {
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

}  // namespace

ConsoleView::ConsoleView(bool quiet, std::string prefix)
    : m_quiet(quiet),
      m_tty(isatty(STDERR_FILENO) == 1 && prefix.empty()),
      m_prefix(std::move(prefix)) {}

void ConsoleView::SetStatusText(const WString& text) {
    // One notice per paragraph read: on a terminal it replaces itself, elsewhere it is noise.
    // A terminal shows no more than its display rate, and the next text replaces the line.
    static const WString kReadLine = u"正在读取word内容......(";
    if (text.compare(0, kReadLine.size(), kReadLine) == 0) {
        if (m_quiet || !m_tty) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastReadLine >= std::chrono::milliseconds(33)) {
            std::fprintf(stderr, "\r\033[K%s", U8(text).c_str());
            std::fflush(stderr);
            m_barShown = true;
            m_lastReadLine = now;
        }
        return;
    }
    int done = 0, total = 0, minutes = 0;
    std::string utf8 = U8(text);
    if (ParseProgress(utf8, done, total, minutes)) {
        m_done = done + 1;
        m_total = total;
        m_minutes = minutes;
        m_note = "检测中";
        if (m_tty && !m_quiet) DrawBar();
        return;
    }
    if (m_quiet) return;
    if (m_tty && m_barShown) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "%s%s\n", m_prefix.c_str(), utf8.c_str());
    m_barShown = false;
    // During the comparison a trouble text also stays on the bar until the next progress.
    if (m_tty && m_comparing && text != u"正在生成报告文档......" &&
        text != u"恭喜你，检测完成！") {
        m_note = utf8;
        if (m_total > 0) DrawBar();
    }
}

void ConsoleView::ShowCompletion(const WString&, const std::string&) {
    m_comparing = false;
    if (m_tty && m_barShown && !m_quiet) std::fputs("\r\033[K", stderr);
    m_barShown = false;
}
void ConsoleView::ShowReportNotWritten(const WString& resultText, const std::string& reportPath,
                                       const std::string&) {
    ShowCompletion(resultText, reportPath);
}

void ConsoleView::ClearBar() {
    if (m_tty && m_barShown) std::fputs("\r\033[K", stderr);
    m_barShown = false;
}

void ConsoleView::DrawBar() {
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

VerificationAnswer ConsolePrompt::AskCode(const VerificationRequest& request) {
    VerificationAnswer answer;
    m_view.ClearBar();
    std::fprintf(stderr, "请输入验证码：验证码图片在 %s\n（还有%d秒可输入；输入 ? 换一张图片）\n",
                 request.imagePath.c_str(), request.secondsLeft);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(request.secondsLeft);
    while (true) {
        std::optional<std::string> line = ReadLine(deadline);
        if (!line) {
            // Time up: this code is cancelled. End of input: no code can ever come, and a
            // service that asks on every query would ask for good.
            if (m_eof) answer.action = VerificationAction::NoAnswer;
            return answer;
        }
        WString code = TrimWhiteSpace(Utf8ToWide(*line));
        if (code == u"?") {
            answer.action = VerificationAction::Reload;
            auto left = std::chrono::duration_cast<std::chrono::seconds>(
                deadline - std::chrono::steady_clock::now());
            answer.secondsLeft = static_cast<std::int32_t>(std::max<long long>(0, left.count()));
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

bool ConsolePrompt::ContinueAfterImageTrouble() {
    m_view.ClearBar();
    std::fputs("验证码图片多次下载失败，是否继续尝试？(y/n，30秒内不回答则继续)\n", stderr);
    std::optional<std::string> line =
        ReadLine(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    if (!line) return !m_eof;
    const WString answer = TrimWhiteSpace(Utf8ToWide(*line));
    return !(answer == u"n" || answer == u"N" || answer == u"否");
}

std::optional<std::string> ConsolePrompt::ReadLine(std::chrono::steady_clock::time_point deadline) {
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
        if (m_stop != nullptr && m_stop->load() != 0) return std::nullopt;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // In slices, so an interrupted check does not wait out the countdown.
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;
        if (r < 0) return std::nullopt;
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

void ConsoleMessages::ShowMessage(const WString& text) {
    std::fprintf(stderr, "%s\n", U8(text).c_str());
}

}  // namespace orvanta::cli
