// The package `make package` writes, installed as a user installs it: its menu entry starts the
// installed Orvanta, started without a terminal it installs nothing, and its modes are the same
// whatever the umask.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_server.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using orvanta::testing::ReadAll;
using orvanta::testing::ScratchDir;

// `text` as one word for sh.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs `command` with sh; its exit status, -1 when it did not exit.
int Sh(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the package into `dir` under `umask`, as `make package` does; its path, or "".
std::string MakePackage(const fs::path& dir, const char* umask) {
    const std::string log = (dir / "cpack.log").string();
    if (Sh("umask " + std::string(umask) + " && cpack --config " + Quoted(ORVANTA_CPACK_CONFIG) +
           " -B " + Quoted(dir.string()) + " >" + Quoted(log) + " 2>&1") != 0) {
        ADD_FAILURE() << "cpack failed:\n" << ReadAll(log);
        return "";
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".sh") return entry.path().string();
    }
    ADD_FAILURE() << "cpack wrote no installer:\n" << ReadAll(log);
    return "";
}

// The running processes whose program lies below `dir`, with the program's path.
std::map<pid_t, fs::path> ProcessesBelow(const fs::path& dir) {
    std::map<pid_t, fs::path> found;
    const std::string prefix = dir.string() + "/";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
        if (!error && exe.string().rfind(prefix, 0) == 0) found[std::stoi(name)] = exe;
    }
    return found;
}

// Ends every process started from below `dir`: the installed programs this test started.
void EndProcessesBelow(const fs::path& dir) {
    for (int round = 0; round < 100; ++round) {
        const auto processes = ProcessesBelow(dir);
        if (processes.empty()) return;
        for (const auto& [pid, exe] : processes) ::kill(pid, round < 50 ? SIGTERM : SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The value of `key` in the [Desktop Entry] group of `entry`.
std::string EntryValue(const std::string& entry, const std::string& key) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
}

class Package : public testing::Test {
protected:
    void SetUp() override {
        m_installer = MakePackage(m_dir.Path(), "022");
        ASSERT_FALSE(m_installer.empty());
    }

    // Runs the installer in `workDir` with `arguments`, without a terminal.
    int Install(const fs::path& workDir, const std::string& arguments) const {
        return Sh("cd " + Quoted(workDir.string()) + " && sh " + Quoted(m_installer) + " " +
                  arguments + " </dev/null >" + Quoted((m_dir / "install.log").string()) + " 2>&1");
    }
    std::string InstallLog() const { return ReadAll(m_dir / "install.log"); }

    ScratchDir m_dir{"orvanta-package"};
    std::string m_installer;
};

TEST_F(Package, MenuEntryOfTheInstalledPackageStartsTheInstalledOrvanta) {
    // Prefixes as users pick them, one with characters the entry must quote.
    for (const char* name : {"prefix", "Program Files $HOME"}) {
        SCOPED_TRACE(name);
        const fs::path prefix = m_dir / name;
        ASSERT_EQ(Install(m_dir.Path(), "--prefix=" + Quoted(prefix.string())), 0) << InstallLog();
        const fs::path program = prefix / "opt/orvanta/Orvanta";
        const fs::path desktop = prefix / "share/applications/orvanta.desktop";
        ASSERT_TRUE(fs::exists(program));
        const std::string entry = ReadAll(desktop);
        ASSERT_FALSE(entry.empty());
        EXPECT_EQ(entry.find("_CPack_Packages"), std::string::npos) << entry;
        EXPECT_TRUE(fs::exists(EntryValue(entry, "Icon"))) << EntryValue(entry, "Icon");

        // Started the way a desktop's menu starts it, with every address the program would
        // reach out to on a port where nobody listens, and a home of the test's own.
        const std::string nowhere =
            "http://127.0.0.1:" + std::to_string(orvanta::testing::RefusedPort());
        const fs::path home = m_dir / (std::string(name) + " home");
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        const std::string launch =
            "env HOME=" + Quoted(home.string()) +
            " XDG_RUNTIME_DIR=" + Quoted((home / "run").string()) +
            " ORVANTA_UPDATE_URL=" + nowhere +
            "/download/UpdateInfo.xml ORVANTA_SITE_URL=" + nowhere +
            " ORVANTA_SEARCH_HOST=" + nowhere + " ORVANTA_VERIFY_HOST=" + nowhere + " gio launch " +
            Quoted(desktop.string()) + " >" + Quoted((m_dir / "launch.log").string()) + " 2>&1";
        ASSERT_EQ(Sh(launch), 0) << ReadAll(m_dir / "launch.log");

        pid_t started = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (started == 0 && std::chrono::steady_clock::now() < deadline) {
            for (const auto& [pid, exe] : ProcessesBelow(prefix)) {
                if (exe == program) started = pid;
            }
            if (started == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_NE(started, 0) << "the menu entry started no " << program << "\n" << entry;
        if (started != 0) {
            std::error_code error;
            EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(started) + "/cwd", error),
                      program.parent_path());
        }
        EndProcessesBelow(prefix);
    }
}

TEST_F(Package, WithoutATerminalOrAPrefixItInstallsNothing) {
    const fs::path downloads = m_dir / "downloads";
    fs::create_directories(downloads);
    EXPECT_EQ(Install(downloads, ""), 2);
    EXPECT_NE(InstallLog().find("--prefix="), std::string::npos) << InstallLog();
    EXPECT_TRUE(fs::is_empty(downloads));
}

TEST(PackageModes, AreTheSameWhateverTheUmask) {
    using fs::perms;
    const perms program = perms::owner_all | perms::group_read | perms::group_exec |
                          perms::others_read | perms::others_exec;
    const perms file =
        perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
    // The umask the package is built under, and the one it is installed under.
    for (const char* umask : {"022", "027", "000"}) {
        SCOPED_TRACE(umask);
        ScratchDir dir("orvanta-package");
        const std::string installer = MakePackage(dir.Path(), umask);
        ASSERT_FALSE(installer.empty());
        EXPECT_EQ(fs::status(installer).permissions(), program);

        // Every folder it makes is 0755, every file 0755 or 0644, whoever installs it.
        const fs::path prefix = dir / "prefix";
        ASSERT_EQ(Sh("umask " + std::string(umask) + " && sh " + Quoted(installer) +
                     " --prefix=" + Quoted(prefix.string()) + " </dev/null >/dev/null 2>&1"),
                  0);
        for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
            if (entry.is_symlink()) continue;
            const perms mode = entry.status().permissions();
            if (entry.is_directory())
                EXPECT_EQ(mode, program) << entry.path();
            else
                EXPECT_TRUE(mode == program || mode == file) << entry.path();
        }
    }
}

}  // namespace
