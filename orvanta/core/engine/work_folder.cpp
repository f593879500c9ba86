#include "orvanta/core/engine/work_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/platform.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

constexpr char kPrefix[] = "check-";
// A check holds an exclusive lock on this file for its whole life. It is locked under a
// temporary name first and then renamed, so a sweeper never sees the name unlocked.
constexpr char kLockName[] = ".alive";
constexpr char kLockTemp[] = ".alive.new";

// The process id in "check-<pid>-XXXXXX", 0 when the name is not one of ours.
pid_t OwnerOf(const std::string& name) {
    if (name.rfind(kPrefix, 0) != 0) return 0;
    const char* p = name.c_str() + sizeof kPrefix - 1;
    char* end = nullptr;
    long pid = std::strtol(p, &end, 10);
    if (end == p || *end != '-' || pid <= 0) return 0;
    return static_cast<pid_t>(pid);
}

bool ProcessLives(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool FolderIsDead(const std::string& folder, pid_t owner) {
    UniqueFd fd(::open((folder + "/" + kLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // Not yet locked: either being made right now by a live process, or its maker died
        // before it got that far.
        return !ProcessLives(owner);
    }
    return ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

void SweepDeadWorkFolders(const std::string& privateDir) {
    std::error_code ec;
    for (fs::directory_iterator it(privateDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const pid_t owner = OwnerOf(name);
        if (owner == 0) continue;
        std::error_code itemError;
        if (!it->is_directory(itemError) || it->is_symlink(itemError)) continue;
        const std::string folder = it->path().string();
        if (FolderIsDead(folder, owner)) fs::remove_all(folder, itemError);
    }
}

CreatedWorkFolder WorkFolder::Create(const std::string& privateDir) {
    auto fail = [](const std::string& what, int error) {
        return CreatedWorkFolder{nullptr, what + "：" + DescribeError(error)};
    };
    std::string dir = privateDir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    SweepDeadWorkFolders(dir);

    std::string path = dir + kPrefix + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) {
        int e = errno;
        return fail(privateDir, e);
    }
    const std::string temp = path + "/" + kLockTemp;
    UniqueFd lock(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock || ::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0 ||
        ::rename(temp.c_str(), (path + "/" + kLockName).c_str()) != 0) {
        int e = errno;
        std::error_code ec;
        fs::remove_all(path, ec);
        return fail(path, e);
    }
    return {std::unique_ptr<WorkFolder>(new WorkFolder(path + "/", std::move(lock))), {}};
}

WorkFolder::~WorkFolder() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

}  // namespace orvanta
