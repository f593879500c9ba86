#include "orvanta/cli/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "orvanta/cli/stop_signals.h"

namespace orvanta::cli {

std::mutex& TerminalLock() {
    static std::mutex terminal;
    return terminal;
}

VerificationAnswer SharedPrompt::AskCode(const VerificationRequest& request) {
    std::lock_guard lock(TerminalLock());
    return m_prompt.AskCode(request);
}

bool AskResumeOnTerminal(const std::string& document) {
    if (isatty(STDIN_FILENO) != 1 || isatty(STDERR_FILENO) != 1) return false;
    std::lock_guard lock(TerminalLock());
    std::fprintf(stderr, "%s\n上次检测未完成，是否继续？[y/N] ", document.c_str());
    std::fflush(stderr);
    // Byte by byte, so nothing meant for a later code prompt is read ahead; in slices, so
    // that Ctrl-C at the question stops the check at once rather than wait for an answer.
    std::string answer;
    char c = 0;
    while (answer.size() < 64) {
        if (StopSignal() != 0) {
            std::fputc('\n', stderr);
            return false;
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&p, 1, 200);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        if (ready < 0) break;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        answer.push_back(c);
    }
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace orvanta::cli
