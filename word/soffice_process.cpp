// Finding soffice on PATH and running it with posix_spawn in a process group of its own,
// which is killed as a whole at the deadline, when it has exited, or when the program stops.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "word/convert.h"
#include "word/soffice_process.h"

extern char** environ;

namespace orvanta::word {

void EndConversion(ConversionId group) {
    ::kill(-static_cast<pid_t>(group), SIGKILL);
}

std::string FindSoffice() {
    for (const std::string& dir : FindProgramFolders().path) {
        std::string candidate = dir + "/soffice";
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Runs argv in its own process group; the whole group is killed at the deadline and after
// the main process has ended, so no soffice.bin outlives the conversion.
RunOutcome RunWithTimeout(const std::vector<std::string>& args, const std::string& logPath,
                          std::chrono::seconds timeout, int& exitCode) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return RunOutcome::SpawnFailed;
    const RunningConversion running(pid);

    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            ::kill(-pid, SIGKILL);
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return RunOutcome::Exited;
        }
        if (done < 0 && errno != EINTR) {
            ::kill(-pid, SIGKILL);
            exitCode = -1;
            return RunOutcome::Exited;
        }
        const bool stop = StopRequested();
        if (stop || std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return stop ? RunOutcome::Stopped : RunOutcome::TimedOut;
        }
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(100)) pause *= 2;
    }
}

}  // namespace orvanta::word
