#include "program_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

namespace renewel {
namespace {

// A program folder holds a few hundred files; a tree past this is not walked to its end.
constexpr int kMaxEntries = 100000;

std::string Join(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + '/' + name;
}

bool Fail(FolderCheck& check, const std::string& path, int error) {
    check.replaceable = false;
    check.blocker = path;
    check.cause = std::strerror(error);
    return false;
}

// A new file made and removed again: the test of what the installer does in this folder.
bool ProbeFolder(int dirFd, const std::string& path, FolderCheck& check) {
    std::random_device random;
    const std::string name =
        ".renewel-probe-" + std::to_string(::getpid()) + "-" + std::to_string(random());
    int fd =
        ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Fail(check, path, errno);
    ::close(fd);
    if (::unlinkat(dirFd, name.c_str(), 0) != 0) return Fail(check, path, errno);
    return true;
}

bool CheckTree(const std::string& path, int depth, int& entries, FolderCheck& check) {
    int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dirFd < 0) return Fail(check, path, errno);
    struct stat st {};
    const uid_t uid = ::geteuid();
    // Someone else's folder: the installer could add files but not set the folder's times
    // and mode, and tar then fails the whole update.
    if (::fstat(dirFd, &st) != 0) {
        int e = errno;
        ::close(dirFd);
        return Fail(check, path, e);
    }
    if (uid != 0 && st.st_uid != uid) {
        ::close(dirFd);
        return Fail(check, path, EPERM);
    }
    if (!ProbeFolder(dirFd, path, check)) {
        ::close(dirFd);
        return false;
    }
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        int e = errno;
        ::close(dirFd);
        return Fail(check, path, e);
    }
    std::vector<std::string> folders;
    bool ok = true;
    while (ok) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (++entries > kMaxEntries) break;
        struct stat est {};
        if (::fstatat(dirFd, name.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = Fail(check, Join(path, name), errno);
        } else if (S_ISDIR(est.st_mode)) {
            folders.push_back(name);
        } else if (S_ISREG(est.st_mode) &&
                   ::faccessat(dirFd, name.c_str(), W_OK, AT_EACCESS) != 0 && errno != ETXTBSY) {
            ok = Fail(check, Join(path, name), errno);
        }
    }
    ::closedir(dir);
    if (!ok) return false;
    if (depth >= 32) return true;
    for (const std::string& name : folders)
        if (!CheckTree(Join(path, name), depth + 1, entries, check)) return false;
    return true;
}

// The Debian package that installed `file`, from dpkg's own lists; empty when none did.
std::string DebianPackageOf(const std::string& file) {
    int infoFd = ::open("/var/lib/dpkg/info", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = infoFd >= 0 ? ::fdopendir(infoFd) : nullptr;
    if (dir == nullptr && infoFd >= 0) ::close(infoFd);
    if (dir == nullptr) return {};
    std::string found;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() < 6 || name.compare(name.size() - 5, 5, ".list") != 0) continue;
        // Read close-on-exec, as every file of the updater.
        int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        std::string text;
        char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        if (("\n" + text).find("\n" + file + "\n") != std::string::npos)
            found = name.substr(0, name.size() - 5);
        if (!found.empty()) break;
    }
    ::closedir(dir);
    // "orvanta:amd64" names the same package as "orvanta".
    if (auto colon = found.find(':'); colon != std::string::npos) found.resize(colon);
    return found;
}

}  // namespace

FolderCheck CheckProgramFolder(const std::string& programDir) {
    FolderCheck check;
    int entries = 0;
    std::string dir = programDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    check.replaceable = !dir.empty() && dir != "/" && CheckTree(dir, 0, entries, check);
    if (!check.replaceable) return check;
    // The update is unpacked into a new folder beside this one and renamed into its place.
    std::string parent = dir.substr(0, dir.rfind('/'));
    if (parent.empty()) parent = "/";
    int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        Fail(check, parent, errno);
        return check;
    }
    check.replaceable = ProbeFolder(parentFd, parent, check);
    ::close(parentFd);
    return check;
}

std::string CannotReplaceMessage(const std::string& programDir, const FolderCheck& check) {
    std::string dir = programDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string text = "Orvanta有新的版本，但本用户不能替换程序文件夹 " + dir + " 中的文件（" +
                       check.blocker + "：" + check.cause +
                       "），这是系统范围的安装。Orvanta 继续运行，没有更新。\n";
    const std::string package = DebianPackageOf(dir + "/Orvanta");
    if (!package.empty()) {
        text += "请用安装它的软件包更新：sudo apt-get install --only-upgrade " + package;
    } else {
        // The installer puts its programs in PREFIX/opt/orvanta.
        const std::string suffix = "/opt/orvanta";
        if (dir == suffix) {
            text += "请以管理员身份运行新的安装程序：sudo sh OrvantaSetup --prefix=/";
        } else if (dir.size() > suffix.size() &&
                   dir.compare(dir.size() - suffix.size(), suffix.size(), suffix) == 0) {
            text += "请以管理员身份运行新的安装程序：sudo sh OrvantaSetup --prefix=" +
                    dir.substr(0, dir.size() - suffix.size());
        } else {
            text += "请让能写入该文件夹的用户（例如管理员）用新的安装程序更新它";
        }
    }
    text += "\n或者装到自己的用户目录下：sh OrvantaSetup --prefix=$HOME/.local";
    return text;
}

}  // namespace renewel
