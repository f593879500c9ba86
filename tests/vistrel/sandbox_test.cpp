// Chromium's sandbox for a user other than root: the program runs as "nobody" and its renderer
// must be confined by seccomp-bpf. Only a root test run can start it that way; a CI run (CI set
// in the environment, as CI services do) fails where another run would skip.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "page_server.h"
#include "tests/support/ci.h"

namespace {

namespace fs = std::filesystem;

bool Succeeds(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every process below `root`, found through the parent ids in /proc.
std::vector<pid_t> Descendants(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadWhole(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        children.emplace(parent, static_cast<pid_t>(std::stol(name)));
    }
    std::vector<pid_t> found;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        pid_t pid = todo.back();
        todo.pop_back();
        auto range = children.equal_range(pid);
        for (auto it = range.first; it != range.second; ++it) {
            found.push_back(it->second);
            todo.push_back(it->second);
        }
    }
    return found;
}

std::string CommandLine(pid_t pid) {
    std::string line = ReadWhole(fs::path("/proc") / std::to_string(pid) / "cmdline");
    for (char& c : line) {
        if (c == '\0') c = ' ';
    }
    return line;
}

std::string StatusField(pid_t pid, const std::string& key) {
    std::istringstream status(ReadWhole(fs::path("/proc") / std::to_string(pid) / "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            auto value = line.find_first_not_of(" \t", key.size() + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
    }
    return "";
}

// A home folder of the other user's own, removed with everything in it.
class UserHome {
public:
    UserHome(uid_t uid, gid_t gid) {
        char pattern[] = "/tmp/vistrel-sandbox-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        m_path = pattern;
        fs::create_directory(m_path / "run");
        fs::permissions(m_path / "run", fs::perms::owner_all);
        m_ok = ::chown(m_path.c_str(), uid, gid) == 0 &&
               ::chown((m_path / "run").c_str(), uid, gid) == 0;
    }
    ~UserHome() {
        std::error_code error;
        if (!m_path.empty()) fs::remove_all(m_path, error);
    }
    UserHome(const UserHome&) = delete;
    UserHome& operator=(const UserHome&) = delete;

    bool ok() const { return m_ok; }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
    bool m_ok = false;
};

struct SandboxCase {
    const char* name;
    bool asNobody;   // started as "nobody" through runuser, otherwise as root itself
    bool sandboxed;  // Chromium's helpers confined by seccomp-bpf
};
void PrintTo(const SandboxCase& c, std::ostream* out) {
    *out << c.name;
}

class ViewerSandbox : public testing::TestWithParam<SandboxCase> {};

TEST_P(ViewerSandbox, IsOnExceptForRoot) {
    const SandboxCase& c = GetParam();
    if (::geteuid() != 0)
        ORVANTA_SKIP_OUTSIDE_CI("only root can run the program both as root and as another user");
    const QString runuser = QStandardPaths::findExecutable("runuser");
    const passwd* nobody = ::getpwnam("nobody");
    if (runuser.isEmpty() || nobody == nullptr)
        ORVANTA_SKIP_OUTSIDE_CI("no runuser or no user nobody");
    if (!Succeeds(runuser, {"-u", "nobody", "--", "unshare", "-U", "true"})) {
        ORVANTA_SKIP_OUTSIDE_CI("no user namespaces here, so Chromium's sandbox cannot run at all");
    }
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr) << "the viewer's tests run under an X server of their own";

    const uid_t uid = c.asNobody ? nobody->pw_uid : 0;
    const gid_t gid = c.asNobody ? nobody->pw_gid : 0;
    UserHome home(uid, gid);
    ASSERT_TRUE(home.ok());

    // A copy of the program in the user's own folder: the build folder may lie below a folder
    // the other user cannot enter (root's home, say).
    const fs::path program = home.path() / "Vistrel";
    {
        std::error_code error;
        fs::copy_file(VISTREL_PROGRAM, program, error);
        ASSERT_FALSE(error) << error.message();
        fs::permissions(program,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        error);
        ASSERT_FALSE(error) << error.message();
    }
    if (c.asNobody) {
        ASSERT_TRUE(Succeeds(runuser,
                             {"-u", "nobody", "--", "test", "-x", QString::fromStdString(program)}))
            << "nobody cannot run " << program;
    }
    QStringList environment{"HOME=" + QString::fromStdString(home.path()),
                            "XDG_RUNTIME_DIR=" + QString::fromStdString(home.path() / "run"),
                            QStringLiteral("DISPLAY=") + display, "QT_QPA_PLATFORM=xcb"};
    if (const char* cookie = std::getenv("XAUTHORITY"); cookie != nullptr && *cookie != '\0') {
        // The X server's cookie, readable by the user the viewer runs as alone.
        const fs::path copy = home.path() / "Xauthority";
        std::error_code error;
        fs::copy_file(cookie, copy, error);
        ASSERT_FALSE(error) << error.message();
        ASSERT_EQ(::chown(copy.c_str(), uid, gid), 0);
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
        environment << "XAUTHORITY=" + QString::fromStdString(copy);
    }

    PageServer site(std::map<std::string, std::string>{
        {"/pc/",
         "<!doctype html><title>Quillora</title><script>"
         "addEventListener('load', function () { new Image().src = '/pc/loaded'; });"
         "</script>"}});
    ASSERT_TRUE(site.ok());
    environment << "ORVANTA_SITE_URL=" + QString::fromStdString(site.SiteUrl());

    // env -i: nothing of the test's own environment reaches the viewer.
    QStringList command{"env", "-i"};
    if (c.asNobody) command = QStringList{runuser, "-u", "nobody", "--"} + command;
    command << environment << QString::fromStdString(program);
    QProcess viewer;
    viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    viewer.start(command.first(), command.mid(1));
    ASSERT_TRUE(viewer.waitForStarted(30000));
    const pid_t root = static_cast<pid_t>(viewer.processId());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!site.WasRequested("/pc/loaded") && viewer.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(site.WasRequested("/pc/loaded")) << "the page did not load";

    // The processes below the viewer: the renderer forked from Chromium's zygote carries the
    // zygote's command line, so it is told apart by its seccomp mode (2: a filter confines it).
    std::vector<pid_t> processes = Descendants(root);
    int confined = 0;
    for (pid_t pid : processes) {
        if (StatusField(pid, "Seccomp") == "2") ++confined;
        if (c.sandboxed) {
            EXPECT_EQ(CommandLine(pid).find("--no-sandbox"), std::string::npos) << CommandLine(pid);
        }
    }
    if (c.sandboxed) {
        EXPECT_GT(confined, 0);
    } else {
        EXPECT_EQ(confined, 0);
    }

    // End the viewer; its helpers follow it.
    for (pid_t pid : processes) {
        if (CommandLine(pid).rfind(program.string(), 0) == 0) ::kill(pid, SIGTERM);
    }
    if (c.asNobody == false) viewer.terminate();
    if (!viewer.waitForFinished(30000)) {
        for (pid_t pid : Descendants(root)) ::kill(pid, SIGKILL);
        viewer.kill();
        viewer.waitForFinished(30000);
    }
}

const SandboxCase kSandboxCases[] = {
    {"OrdinaryUserKeepsIt", true, true},
    {"RootTurnsItOff", false, false},
};
INSTANTIATE_TEST_SUITE_P(Users, ViewerSandbox, testing::ValuesIn(kSandboxCases),
                         [](const testing::TestParamInfo<SandboxCase>& info) {
                             return info.param.name;
                         });

}  // namespace
