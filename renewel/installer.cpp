#include "installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/regular_file.h"

extern char** environ;

namespace renewel {

namespace {

// Every descriptor from 3 up is closed on exec, `keep` included (the report pipe, which must
// stay open until the exec). Async-signal-safe: runs between fork and exec.
void CloseAllOnExec(int keep) {
#ifdef CLOSE_RANGE_CLOEXEC
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    // Older kernels: close everything but `keep` now (it is close-on-exec already).
    if (keep > 3 && ::close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0 &&
        ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0)
        return;
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 1 << 20) max = 1 << 20;
    for (int fd = 3; fd < max; ++fd)
        if (fd != keep) ::close(fd);
}

}  // namespace

pid_t StartInstaller(const std::string& path, const std::string& workDir,
                     const std::string& logPath) {
    if (path.empty() || workDir.empty() || ::chmod(path.c_str(), 0700) != 0) return 0;
    return StartDetached(path, workDir, logPath, {"--update=" + workDir});
}

pid_t StartDetached(const std::string& path, const std::string& workDir, const std::string& logPath,
                    const std::vector<std::string>& arguments) {
    if (path.empty()) return 0;
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The log only into a regular file: a named pipe in its place would hold the open.
    int out = logPath.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                              : orvanta::OpenRegularFile(
                                    logPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600)
                                    .Release();
    int report[2];
    if (in < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        return 0;
    }
    const char* file = path.c_str();
    const char* dir = workDir.empty() ? nullptr : workDir.c_str();
    // Built before the fork: nothing may allocate between fork and exec.
    std::vector<char*> argv{const_cast<char*>(file)};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // Two forks, so the installer is nobody's child here and outlives the updater cleanly.
    // Only async-signal-safe calls between fork and exec.
    pid_t middle = ::fork();
    if (middle == 0) {
        ::setsid();
        pid_t installer = ::fork();
        if (installer == 0) {
            // One writer on the pipe keeps the order: first the id, then an errno on failure.
            pid_t self = ::getpid();
            (void)!::write(report[1], &self, sizeof self);
            ::dup2(in, 0);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            CloseAllOnExec(report[1]);
            if (dir != nullptr && ::chdir(dir) != 0) {
                int e = errno;
                (void)!::write(report[1], &e, sizeof e);
                ::_exit(127);
            }
            ::execve(file, argv.data(), environ);
            int e = errno;
            (void)!::write(report[1], &e, sizeof e);
            ::_exit(127);
        }
        ::_exit(installer > 0 ? 0 : 1);
    }
    ::close(report[1]);
    ::close(in);
    if (out >= 0) ::close(out);
    if (middle < 0) {
        ::close(report[0]);
        return 0;
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t installer = 0;
    int failure = 0;
    ssize_t n;
    while ((n = ::read(report[0], &installer, sizeof installer)) < 0 && errno == EINTR) {
    }
    if (n != sizeof installer) installer = 0;
    // After the id, the pipe closes on a successful exec or brings the exec's errno.
    if (installer > 0) {
        while ((n = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
        }
        if (n == sizeof failure) installer = 0;
    }
    ::close(report[0]);
    return installer > 0 ? installer : 0;
}

}  // namespace renewel
