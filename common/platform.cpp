// Program folder, the private temporary folder and the process list, all from /proc and POSIX.
#include "common/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvanta {

namespace {

std::string ReadLink(const std::string& path) {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        if (buffer.size() > (1u << 16)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

// The executable's file name of a process: /proc/<pid>/exe when readable, otherwise the
// kernel's short name is not used, since it is cut at 15 characters and would not be exact.
std::string ExecutableName(const std::string& procDir) {
    std::string target = ReadLink(procDir + "/exe");
    if (target.empty()) return {};
    // A replaced executable reads as "<path> (deleted)"; its name is still the file name.
    static const std::string kDeleted = " (deleted)";
    if (target.size() > kDeleted.size() &&
        target.compare(target.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        target.resize(target.size() - kDeleted.size());
    }
    size_t slash = target.rfind('/');
    return slash == std::string::npos ? target : target.substr(slash + 1);
}

bool OwnedByUser(pid_t pid) {
    struct stat st {};
    std::string dir = "/proc/" + std::to_string(pid);
    if (stat(dir.c_str(), &st) != 0) return false;
    return st.st_uid == geteuid();
}

}  // namespace

std::string GetModuleDir() {
    std::string exe = ReadLink("/proc/self/exe");
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return exe.substr(0, slash);
}

std::string GetTempDir() {
    const char* env = std::getenv("TMPDIR");
    std::string base = (env && *env == '/') ? env : "/tmp";
    while (!base.empty() && base.back() == '/') base.pop_back();
    const uid_t uid = geteuid();
    std::string dir = base + "/orvanta-" + std::to_string(uid);

    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // lstat, not stat: a planted symbolic link to someone else's folder is refused outright.
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return {};
    if (st.st_uid != uid) return {};
    if ((st.st_mode & 0077) != 0) return {};
    return dir + "/";
}

pid_t FindProcessByName(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return 0;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    pid_t found = 0;
    const uid_t uid = geteuid();
    while (dirent* entry = readdir(proc)) {
        const char* p = entry->d_name;
        if (*p < '1' || *p > '9') continue;
        char* end = nullptr;
        long value = std::strtol(p, &end, 10);
        if (*end != '\0' || value <= 0) continue;
        std::string dir = std::string("/proc/") + p;
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 || st.st_uid != uid) continue;
        if (ExecutableName(dir) == name) {
            found = static_cast<pid_t>(value);
            break;
        }
    }
    closedir(proc);
    return found;
}

bool TerminateProcessById(pid_t pid) {
    if (pid <= 0 || pid == getpid()) return false;
    if (!OwnedByUser(pid)) return false;
    return kill(pid, SIGKILL) == 0;
}

}  // namespace orvanta
