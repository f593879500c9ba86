// Program folder, the private temporary folder and the process list, all from /proc and POSIX.
#include "common/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The executable of a process: /proc/<pid>/exe when readable, otherwise the kernel's short
// name is not used, since it is cut at 15 characters and would not be exact.
std::string ExecutablePath(const std::string& procDir) {
    std::string target = ReadLink(procDir + "/exe");
    // A replaced executable reads as "<path> (deleted)"; its path is still the one it ran from.
    static const std::string kDeleted = " (deleted)";
    if (target.size() > kDeleted.size() &&
        target.compare(target.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        target.resize(target.size() - kDeleted.size());
    }
    return target;
}

std::string ExecutableName(const std::string& procDir) {
    std::string target = ExecutablePath(procDir);
    size_t slash = target.rfind('/');
    return slash == std::string::npos ? target : target.substr(slash + 1);
}

// The first process of this user for which `matches(procDir)` holds, in /proc order.
template <typename Matches>
pid_t FindProcess(const Matches& matches) {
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
        if (matches(dir)) {
            found = static_cast<pid_t>(value);
            break;
        }
    }
    closedir(proc);
    return found;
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

std::string EnsurePrivateDir(const std::string& dir) {
    if (dir.empty() || dir.front() != '/') return "不是绝对路径";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return DescribeError(errno);
    // lstat, not stat: a planted symbolic link to someone else's folder is refused outright.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return DescribeError(errno);
    if (S_ISLNK(st.st_mode)) return "是符号链接，不是文件夹";
    if (!S_ISDIR(st.st_mode)) return "不是文件夹";
    if (st.st_uid != ::geteuid()) return "属于另一个用户（uid " + std::to_string(st.st_uid) + "）";
    if ((st.st_mode & 0077) != 0) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("其他用户也可访问（权限 ") + mode + "）";
    }
    return {};
}

namespace {

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The session's runtime folder, when it is what it should be: the user's own, mode 0700.
std::string RuntimeDir() {
    const char* env = std::getenv("XDG_RUNTIME_DIR");
    if (env == nullptr || *env != '/') return {};
    std::string dir = WithoutTrailingSlashes(env);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    if (st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) return {};
    return dir;
}

}  // namespace

ProgramFolders FindProgramFolders() {
    ProgramFolders folders;
    const char* path = std::getenv("PATH");
    if (!path) return folders;
    const std::string list = path;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        start = end + 1;
        if (!dir.empty() && dir[0] == '/') folders.path.push_back(std::move(dir));
    }
    return folders;
}

PrivateDir FindPrivateDir() {
    PrivateDir result;
    std::vector<std::string> candidates;
    if (std::string runtime = RuntimeDir(); !runtime.empty())
        candidates.push_back(runtime + "/orvanta");
    const char* env = std::getenv("TMPDIR");
    std::string base = WithoutTrailingSlashes((env && *env == '/') ? env : "/tmp");
    if (base == "/") base.clear();
    candidates.push_back(base + "/orvanta-" + std::to_string(::geteuid()));
    for (const std::string& dir : candidates) {
        std::string problem = EnsurePrivateDir(dir);
        if (problem.empty()) {
            result.path = dir + "/";
            result.problem.clear();
            return result;
        }
        if (!result.problem.empty()) result.problem += "；";
        result.problem += dir + "：" + problem;
    }
    return result;
}

std::string GetTempDir() {
    return FindPrivateDir().path;
}

pid_t FindProcessByName(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return 0;
    return FindProcess([&](const std::string& dir) { return ExecutableName(dir) == name; });
}

pid_t FindProcessByProgram(const std::string& program) {
    const size_t slash = program.rfind('/');
    if (program.empty() || program.front() != '/' || slash + 1 >= program.size()) return 0;
    // The kernel names the program with its folders resolved; the file itself may be gone.
    std::string folder = program.substr(0, slash);
    if (folder.empty()) folder = "/";
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) return 0;
    std::string wanted = resolved;
    std::free(resolved);
    if (wanted.back() != '/') wanted += '/';
    wanted += program.substr(slash + 1);
    return FindProcess([&](const std::string& dir) { return ExecutablePath(dir) == wanted; });
}

std::string GetCacheDir() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = WithoutTrailingSlashes(xdg);
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = WithoutTrailingSlashes(home) + "/.cache";
        ::mkdir(base.c_str(), 0700);
    }
    if (base.empty()) return {};
    const std::string dir = (base == "/" ? "" : base) + "/orvanta";
    return EnsurePrivateDir(dir).empty() ? dir + "/" : std::string();
}

bool TerminateProcessById(pid_t pid) {
    if (pid <= 0 || pid == getpid()) return false;
    if (!OwnedByUser(pid)) return false;
    return kill(pid, SIGKILL) == 0;
}

std::size_t LastPathSeparator(const std::string& path) {
    return path.rfind('/');
}

bool MoveIntoPlace(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void ShareOneHeap() {
    mallopt(M_ARENA_MAX, 1);
}

}  // namespace orvanta
