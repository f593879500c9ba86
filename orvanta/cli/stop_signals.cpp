#include "orvanta/cli/stop_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

}  // namespace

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
                std::fprintf(stderr, "orvanta-check: %s\n", note.c_str());
                if (g_json.load()) {
                    std::fputs(FormatRunFailure(note).c_str(), stdout);
                    std::fflush(stdout);
                }
                std::_Exit(128 + sig);
            }
            if (g_signal.load() == 0) {
                g_signal.store(sig);
                // Until the checks have ended (a second or two), the user knows it was heard.
                if (!g_quiet.load()) {
                    std::fprintf(
                        stderr, "%sorvanta-check: 正在停止检测（%s），再次中断则立即退出\n",
                        isatty(STDERR_FILENO) == 1 ? "\r\033[K" : "", SignalName(sig).c_str());
                    std::fflush(stderr);
                }
                continue;
            }
            RemoveWhatThisProcessLeft();
            const std::string note = "已强制中断（" + SignalName(sig) + "）";
            std::fprintf(stderr, "orvanta-check: %s\n", note.c_str());
            // Whoever reads the JSON learns how the run ended, as after any other failure.
            if (g_json.load()) {
                std::fputs(FormatRunFailure(note).c_str(), stdout);
                std::fflush(stdout);
            }
            std::_Exit(128 + g_signal.load());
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
