#include "orvanta/cli/stop_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/platform.h"
#include "orvanta/cli/json_summary.h"
#include "orvanta/core/engine/work_folder.h"
#include "word/convert.h"
#include "word/temporaries.h"

namespace orvanta::cli {
namespace {

// The one signal record of the process: a signal is process-wide, and so is the stop.
std::atomic<int> g_signal{0};
// Until the checks begin (indexing a corpus, say) there is nothing to finish: a signal then
// ends the program at once.
std::atomic<bool> g_checksBegun{false};
std::atomic<bool> g_json{false};
std::atomic<bool> g_quiet{false};

// Who has standard output: nobody, a summary writer, or the program leaving (for good).
enum StandardOutput : int { kFree, kWriting, kLeaving };
std::atomic<int> g_stdout{kFree};

// The whole text with raw writes, not stdio: its locks may be held by a thread that a full
// pipe keeps waiting. Gives 0 or the errno of the failed write.
int WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

int WriteToStandardOutput(const std::string& text) {
    int owner = kFree;
    while (!g_stdout.compare_exchange_weak(owner, kWriting)) {
        if (owner == kLeaving) return 0;
        owner = kFree;
        std::this_thread::yield();
    }
    const int error = WriteAll(STDOUT_FILENO, text);
    owner = kWriting;
    g_stdout.compare_exchange_strong(owner, kFree);
    return error;
}

void LeaveNow(int status, const std::string& note, const std::string& out) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // No summary write begins from now on; one under way gets a moment to end, so that no
    // object is cut into by this one.
    int owner = kFree;
    bool own = false;
    while (!(own = g_stdout.compare_exchange_weak(owner, kLeaving))) {
        if (owner == kLeaving) {
            // Another thread is leaving already and prints its own: it ends the program.
            std::this_thread::sleep_for(std::chrono::seconds(5));
            std::_Exit(status);
        }
        if (Clock::now() - start > std::chrono::seconds(1)) break;
        owner = kFree;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Standard error or output may take nothing either: the program ends all the same.
    try {
        std::thread([status] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::_Exit(status);
        }).detach();
    } catch (const std::system_error&) {
        std::_Exit(status);
    }
    std::string err = note.empty() ? std::string() : "orvanta-check: " + note + "\n";
    if (!own)
        err +=
            "orvanta-check: standard output takes nothing more: summaries not written are lost\n";
    WriteAll(STDERR_FILENO, err);
    if (own) WriteAll(STDOUT_FILENO, out);
    std::_Exit(status);
}

sigset_t BlockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

void StartSignalThread(const sigset_t& signals, bool json, bool quiet) {
    g_json.store(json);
    g_quiet.store(quiet);
    std::thread([signals] {
        int sig = 0;
        while (sigwait(&signals, &sig) == 0) {
            if (!g_checksBegun.load()) {
                g_signal.store(sig);
                RemoveWhatThisProcessLeft();
                const std::string note = "已中断（" + SignalName(sig) + "），未开始检测";
                LeaveNow(128 + sig, note, g_json.load() ? FormatRunFailure(note) : "");
            }
            if (g_signal.load() == 0) {
                g_signal.store(sig);
                // Until the checks have ended (a second or two), the user knows it was heard.
                // Not waited for: a standard error that takes nothing must not keep this
                // thread from the second signal.
                if (!g_quiet.load()) {
                    const std::string line =
                        std::string(isatty(STDERR_FILENO) == 1 ? "\r\033[K" : "") +
                        "orvanta-check: 正在停止检测（" + SignalName(sig) +
                        "），再次中断则立即退出\n";
                    try {
                        std::thread([line] { WriteAll(STDERR_FILENO, line); }).detach();
                    } catch (const std::system_error&) {
                    }
                }
                continue;
            }
            RemoveWhatThisProcessLeft();
            const std::string note = "已强制中断（" + SignalName(sig) + "）";
            // Whoever reads the JSON learns how the run ended, as after any other failure.
            LeaveNow(128 + g_signal.load(), note, g_json.load() ? FormatRunFailure(note) : "");
        }
    }).detach();
}

void ChecksBegin() {
    g_checksBegun.store(true);
}

const std::atomic<int>& StopSignalFlag() {
    return g_signal;
}

std::string SignalName(int sig) {
    return sig == SIGTERM ? "SIGTERM" : "SIGINT";
}

void RemoveWhatThisProcessLeft() {
    // LibreOffice runs in process groups of its own, which a terminal's Ctrl-C does not reach.
    word::KillRunningConversions();
    namespace fs = std::filesystem;
    const std::string pid = std::to_string(::getpid());
    std::error_code ec;
    const std::string privateDir = GetTempDir();
    if (!privateDir.empty()) {
        for (fs::directory_iterator it(privateDir, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename().string().rfind("check-" + pid + "-", 0) == 0) {
                std::error_code e;
                fs::remove_all(it->path(), e);
            }
        }
        // And those of checks that died: a check stopped before its engine began has not
        // swept them as every engine does.
        SweepDeadWorkFolders(privateDir);
    }
    // The temporary names of reports being saved right now.
    word::RemovePendingTemporaries();
}

}  // namespace orvanta::cli
