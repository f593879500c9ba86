#include "orvanta/cli/stop_signals.h"
#include "word/convert.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/platform.h"
#include "orvanta/core/engine/work_folder.h"
#include "word/temporaries.h"

namespace orvanta::cli {
namespace {

// The one signal record of the process: a signal is process-wide, and so is the stop.
std::atomic<int> g_signal{0};

}  // namespace

sigset_t BlockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

void StartSignalThread(const sigset_t& signals) {
    std::thread([signals] {
        int sig = 0;
        while (sigwait(&signals, &sig) == 0) {
            if (g_signal.load() == 0) {
                g_signal.store(sig);
                continue;
            }
            RemoveWhatThisProcessLeft();
            std::fprintf(stderr, "orvanta-check: 已强制中断（%s）\n", SignalName(sig).c_str());
            std::_Exit(128 + g_signal.load());
        }
    }).detach();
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
