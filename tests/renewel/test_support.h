// The updater logic's own helpers: the fake checker the hand-over ends, read-only folders and
// the installer's leftovers; what its dialogs' tests share too is in tests/support.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sched.h>
#include <signal.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "tests/support/ci.h"
#include "tests/support/update_support.h"

namespace renewel::test {

inline void WriteAll(const std::string& path, const std::string& data) {
    orvanta::testing::WriteAll(path, data);
}

// The checker the hand-over ends, under a name of this test's own: a copy of the fake checker,
// so no other Orvanta of the user (nor another test's) is ever ended.
class FakeChecker {
public:
    explicit FakeChecker(const std::filesystem::path& dir) {
        static int serial = 0;
        name = "Orvanta-t" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
        path = (dir / name).string();
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(RENEWEL_FAKE_ORVANTA, path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    ~FakeChecker() { EndAll(); }
    FakeChecker(const FakeChecker&) = delete;
    FakeChecker& operator=(const FakeChecker&) = delete;

    // Started as our child, returning once it runs.
    pid_t Start() {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return 0;
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(ready[1], 1);
            ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        char line[8] = {};
        bool ran = ::read(ready[0], line, sizeof line) > 0;
        ::close(ready[0]);
        return ran ? pid : 0;
    }

    // Every running process of this name (ours or started by the hand-over), 0 when none.
    pid_t Running() const { return orvanta::FindProcessByName(name); }

    // Bounded wait for a process of this name to appear; not a timing check.
    pid_t WaitRunning() const {
        for (int i = 0; i < 1000; ++i) {
            if (pid_t pid = Running(); pid > 0) return pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    void EndAll() {
        for (pid_t pid; (pid = Running()) > 0;) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);  // ours; a detached one is reaped by its parent
            for (int i = 0; i < 500 && Running() == pid; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::string name;
    std::string path;
};

// Makes `dir` unwritable for this process and what it starts, root included: a read-only bind
// mount in a mount namespace of this process's own as root, the mode bits otherwise. Empty
// when done, else why it cannot be done here: in a plain chroot "/" is no mount point, so its
// mounts cannot be made private and a bind mount would show outside the test.
inline std::string MakeReadOnly(const std::string& dir) {
    auto failed = [](const char* step) {
        return std::string("cannot make a folder read-only for root here: ") + step + ": " +
               std::strerror(errno);
    };
    if (::geteuid() != 0) return ::chmod(dir.c_str(), 0555) == 0 ? "" : failed("chmod");
    if (::unshare(CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("making / private (is / a mount point?)");
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return failed("bind mount");
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return failed("read-only remount");
    return {};
}

inline void UndoReadOnly(const std::string& dir) {
    if (::geteuid() == 0)
        ::umount2(dir.c_str(), MNT_DETACH);
    else
        ::chmod(dir.c_str(), 0755);
}

// The installer's files left in a temporary folder: none may stay after a refusal.
inline std::vector<std::string> InstallerFilesIn(const std::filesystem::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind("OrvantaSetup", 0) == 0)
            found.push_back(entry.path().filename().string());
    return found;
}

// Whether the tests run as the project's CI: there a missing tool fails a test, never skips it.
inline bool UnderCi() {
    return ::orvanta::testing::UnderCi();
}

}  // namespace renewel::test
