#include "common/platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ci.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// A fresh system temporary folder for each test, pointed at by TMPDIR.
class TempRoot : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvanta-platform-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        const char* old = std::getenv("TMPDIR");
        if (old) oldTmp_ = old;
        hadTmp_ = old != nullptr;
        setenv("TMPDIR", root_.c_str(), 1);
        // The session's runtime folder would come first; each test says whether it has one.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime) oldRuntime_ = runtime;
        hadRuntime_ = runtime != nullptr;
        unsetenv("XDG_RUNTIME_DIR");
        privateDir_ = root_ + "/orvanta-" + std::to_string(geteuid());
    }
    // Refused, with the folder and a cause in the message.
    void ExpectRefused(const std::string& cause) {
        PrivateDir found = FindPrivateDir();
        EXPECT_EQ(found.path, "");
        EXPECT_NE(found.problem.find(privateDir_ + "："), std::string::npos) << found.problem;
        EXPECT_NE(found.problem.find(cause), std::string::npos) << found.problem;
        EXPECT_EQ(GetTempDir(), "");
    }
    void TearDown() override {
        if (hadTmp_) {
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        if (hadRuntime_) setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string root_;
    std::string privateDir_;
    std::string oldTmp_;
    bool hadTmp_ = false;
    std::string oldRuntime_;
    bool hadRuntime_ = false;
};

TEST_F(TempRoot, CreatesAPrivateFolderAndReusesIt) {
    const std::string dir = GetTempDir();
    ASSERT_EQ(dir, privateDir_ + "/");
    struct stat st {};
    ASSERT_EQ(lstat(privateDir_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    std::ofstream(dir + "kept.tmp") << "x";
    EXPECT_EQ(GetTempDir(), dir);
    EXPECT_TRUE(fs::exists(dir + "kept.tmp"));
}

TEST_F(TempRoot, TrailingSlashOfTheSystemFolderIsNotDoubled) {
    setenv("TMPDIR", (root_ + "//").c_str(), 1);
    EXPECT_EQ(GetTempDir(), privateDir_ + "/");
}

// Someone else got there first: every planted form is refused, and nothing is written
// through it.
TEST_F(TempRoot, RefusesAPlantedSymbolicLink) {
    const std::string target = root_ + "/elsewhere";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(symlink(target.c_str(), privateDir_.c_str()), 0);
    ExpectRefused("符号链接");
    EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(TempRoot, RefusesADanglingSymbolicLink) {
    ASSERT_EQ(symlink((root_ + "/missing").c_str(), privateDir_.c_str()), 0);
    ExpectRefused("符号链接");
    EXPECT_FALSE(fs::exists(root_ + "/missing"));
}

TEST_F(TempRoot, RefusesAFolderOpenToOthers) {
    ASSERT_EQ(mkdir(privateDir_.c_str(), 0700), 0);
    ASSERT_EQ(chmod(privateDir_.c_str(), 0777), 0);
    ExpectRefused("0777");
}

TEST_F(TempRoot, RefusesAFolderOwnedBySomeoneElse) {
    if (geteuid() != 0) ORVANTA_SKIP_OUTSIDE_CI("handing a folder to another user needs root");
    ASSERT_EQ(mkdir(privateDir_.c_str(), 0700), 0);
    ASSERT_EQ(chown(privateDir_.c_str(), 65534, 65534), 0);
    ExpectRefused("uid 65534");
}

TEST_F(TempRoot, RefusesAPlainFile) {
    std::ofstream(privateDir_) << "not a folder";
    ExpectRefused("不是文件夹");
}

// The session's runtime folder is the first choice, but only when it is the user's own and
// closed to others; otherwise the temporary folder serves as before.
TEST_F(TempRoot, PrefersTheSessionRuntimeFolder) {
    const std::string runtime = root_ + "/run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(GetTempDir(), runtime + "/orvanta/");
    struct stat st {};
    ASSERT_EQ(lstat((runtime + "/orvanta").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_EQ(chmod(runtime.c_str(), 0755), 0);
    EXPECT_EQ(GetTempDir(), privateDir_ + "/");
    setenv("XDG_RUNTIME_DIR", (root_ + "/none").c_str(), 1);
    EXPECT_EQ(GetTempDir(), privateDir_ + "/");
}

TEST_F(TempRoot, NamesBothFoldersWhenNeitherIsSafe) {
    const std::string runtime = root_ + "/run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::ofstream(runtime + "/orvanta") << "not a folder";
    std::ofstream(privateDir_) << "not a folder";
    PrivateDir found = FindPrivateDir();
    EXPECT_EQ(found.path, "");
    EXPECT_NE(found.problem.find(runtime + "/orvanta：不是文件夹"), std::string::npos)
        << found.problem;
    EXPECT_NE(found.problem.find(privateDir_ + "：不是文件夹"), std::string::npos) << found.problem;
}

TEST_F(TempRoot, TheCacheFolderIsOnDiskAndPrivate) {
    const char* home = std::getenv("HOME");
    const std::string oldHome = home != nullptr ? home : "";
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const std::string oldXdg = xdg != nullptr ? xdg : "";
    struct Case {
        const char* name;
        std::string xdgCache;  // empty: unset
        std::string expected;
    };
    const Case cases[] = {
        {"XDG_CACHE_HOME", root_ + "/cache/", root_ + "/cache/orvanta/"},
        {"home's .cache", "", root_ + "/home/.cache/orvanta/"},
        {"a relative XDG_CACHE_HOME is not used", "cache", root_ + "/home/.cache/orvanta/"},
    };
    fs::create_directories(root_ + "/cache");
    fs::create_directories(root_ + "/home");
    setenv("HOME", (root_ + "/home").c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xdgCache.empty())
            unsetenv("XDG_CACHE_HOME");
        else
            setenv("XDG_CACHE_HOME", c.xdgCache.c_str(), 1);
        EXPECT_EQ(GetCacheDir(), c.expected);
        struct stat st {};
        ASSERT_EQ(lstat(c.expected.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    // Open to others: refused, as every private folder.
    chmod((root_ + "/home/.cache/orvanta").c_str(), 0777);
    EXPECT_EQ(GetCacheDir(), "");
    if (home != nullptr) setenv("HOME", oldHome.c_str(), 1);
    if (xdg != nullptr)
        setenv("XDG_CACHE_HOME", oldXdg.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
}

TEST(GetModuleDir, IsTheFolderOfThisTestProgram) {
    const std::string dir = GetModuleDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), '/');
    EXPECT_TRUE(fs::exists(dir + "/common_platform_test"));
}

// A real child under a name of its own: a copy of sleep, started through exec so that its
// /proc entry names the copy.
class ChildProcess : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvanta-proc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        name_ = "OrvantaProbe" + std::to_string(getpid());
        const std::string exe = dir_ + "/" + name_;
        const char* sleepPath = fs::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep";
        fs::copy_file(sleepPath, exe);
        fs::permissions(exe, fs::perms::owner_all);

        // The pipe closes on exec: once it reads end-of-file the child runs the copy.
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        const uid_t runAs = ChildUser();
        if (runAs != geteuid()) {
            fs::permissions(dir_,
                            fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
            fs::permissions(exe,
                            fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        }
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            close(fds[0]);
            if (runAs != geteuid() && (setgid(runAs) != 0 || setuid(runAs) != 0)) _exit(126);
            execl(exe.c_str(), name_.c_str(), "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char byte;
        while (read(fds[0], &byte, 1) > 0) {
        }
        close(fds[0]);
    }
    // The user the child runs as; a fixture for another user's process overrides it.
    virtual uid_t ChildUser() const { return geteuid(); }
    void TearDown() override {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string dir_;
    std::string name_;
    pid_t child_ = -1;
};

TEST_F(ChildProcess, FoundByItsExactFileNameOnly) {
    EXPECT_EQ(FindProcessByName(name_), child_);
    const std::string lower = [&] {
        std::string s = name_;
        s[0] = 'o';
        return s;
    }();
    const std::string misses[] = {
        name_.substr(0, name_.size() - 1),  // a prefix
        name_ + "x",                        // longer
        lower,                              // another letter case
        dir_ + "/" + name_,                 // a path is not a file name
        "",
    };
    for (const std::string& miss : misses) EXPECT_EQ(FindProcessByName(miss), 0) << miss;
}

TEST_F(ChildProcess, FoundByItsProgramFileInItsOwnFolderOnly) {
    const std::string program = dir_ + "/" + name_;
    EXPECT_EQ(FindProcessByProgram(program), child_);
    // The same folder reached through a symbolic link is the same program.
    const std::string link = dir_ + "-link";
    fs::create_directory_symlink(dir_, link);
    EXPECT_EQ(FindProcessByProgram(link + "/" + name_), child_);
    fs::remove(link);
    // Another installation's copy of the same name is another program.
    fs::create_directory(dir_ + "/other");
    const std::string misses[] = {
        dir_ + "/other/" + name_,
        dir_ + "/" + name_ + "x",
        name_,  // no folder: nothing to compare with
        dir_ + "/",
        "",
    };
    for (const std::string& miss : misses) EXPECT_EQ(FindProcessByProgram(miss), 0) << miss;
    // Replaced since it started (the kernel then says "(deleted)"): still this program.
    fs::remove(program);
    EXPECT_EQ(FindProcessByProgram(program), child_);
}

TEST_F(ChildProcess, TerminatedWithSigkill) {
    ASSERT_EQ(FindProcessByName(name_), child_);
    ASSERT_TRUE(TerminateProcessById(child_));
    int status = 0;
    ASSERT_EQ(waitpid(child_, &status, 0), child_);
    child_ = -1;
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(FindProcessByName(name_), 0);
}

// The same program run by another user: neither found nor ended.
class OtherUsersProcess : public ChildProcess {
protected:
    void SetUp() override {
        if (geteuid() != 0) ORVANTA_SKIP_OUTSIDE_CI("starting another user's process needs root");
        ChildProcess::SetUp();
    }
    uid_t ChildUser() const override { return 65534; }
};

TEST_F(OtherUsersProcess, IsNeitherFoundNorEnded) {
    struct stat st {};
    ASSERT_EQ(stat(("/proc/" + std::to_string(child_)).c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(FindProcessByName(name_), 0);
    EXPECT_FALSE(TerminateProcessById(child_));
    EXPECT_EQ(waitpid(child_, nullptr, WNOHANG), 0);  // still running
}

TEST(TerminateProcessById, RefusesItselfAndInvalidIds) {
    EXPECT_FALSE(TerminateProcessById(0));
    EXPECT_FALSE(TerminateProcessById(-1));
    EXPECT_FALSE(TerminateProcessById(getpid()));
}

// Programs are looked for only in PATH's absolute folders, in order: a relative entry (or an
// empty one, which means the working folder) would let the folder a check runs in choose
// which soffice starts.
TEST(FindProgramFolders, TakesOnlyTheAbsoluteEntriesOfPath) {
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    struct Case {
        const char* path;
        std::vector<std::string> folders;
    } cases[] = {
        {"/usr/bin:/bin", {"/usr/bin", "/bin"}},
        {"bin:/opt/office/program::.:/usr/local/bin:", {"/opt/office/program", "/usr/local/bin"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        ::setenv("PATH", c.path, 1);
        const ProgramFolders folders = FindProgramFolders();
        EXPECT_EQ(folders.path, c.folders) << c.path;
        EXPECT_TRUE(folders.installed.empty()) << c.path;
    }
    ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace orvanta
