// The real program under Xvfb: offered, accepted with the keyboard, downloaded, verified,
// Orvanta ended and the installer started; and a tampered installer refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "test_support.h"

extern char** environ;

namespace renewel {
namespace {

struct Child {
    pid_t pid = 0;
    ~Child() { Kill(); }
    void Kill() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = 0;
        }
    }
    // Bounded wait for the child to end by itself; the status, or -1 if it still runs.
    int WaitExit(int boundMs = 60000) {
        for (int i = 0; i < boundMs / 10; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
};

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const std::string& outputFile = "", int stdoutFd = -1) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

bool Eventually(const std::function<bool()>& done, int boundMs = 60000) {
    for (int i = 0; i < boundMs / 10; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class ProgramEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") !=
            0)
            GTEST_SKIP() << "Xvfb or xdotool is not installed";
        StartDisplay();
        m_marker = m_dir / "installed.marker";
        m_installer = test::MarkerInstaller(m_marker);
        m_site.server.Get("/download/UpdateInfo.xml", [this](const httplib::Request&,
                                                             httplib::Response& res) {
            res.set_content("<UpdateInfo><Version>1.0.0.6</Version><PageUrl>" +
                                m_site.Url("/news.html") + "</PageUrl><SetupUrl>" +
                                m_site.Url("/download/OrvantaSetup") + "</SetupUrl></UpdateInfo>",
                            "text/xml");
        });
        m_site.server.Get("/news.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><h1>Orvanta 1.0.0.6</h1></body></html>", "text/html");
        });
        m_site.server.Get("/download/OrvantaSetup",
                          [this](const httplib::Request&, httplib::Response& res) {
                              res.set_content(m_served, "application/octet-stream");
                          });
        m_site.server.Get("/download/OrvantaSetup.minisig",
                          [this](const httplib::Request&, httplib::Response& res) {
                              res.set_content(m_signature, "text/plain");
                          });
        m_site.Start();
        // Signed the way a release is: the release script with the key this build trusts.
        const std::string file = m_dir / "OrvantaSetup.release";
        test::WriteAll(file, m_installer);
        const std::string sign =
            "'" RENEWEL_SIGN_SCRIPT "' '" + file + "' '" RENEWEL_E2E_SECRET_KEY "' >/dev/null";
        ASSERT_EQ(std::system(sign.c_str()), 0);
        m_signature = test::ReadAll(file + ".minisig");
    }

    void StartDisplay() {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        m_display.pid = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                               "-screen", "0", "1024x768x24"},
                              {}, m_dir / "xvfb.log");
        ::close(fds[1]);
        ASSERT_GT(m_display.pid, 0);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        ASSERT_FALSE(number.empty()) << test::ReadAll(m_dir / "xvfb.log");
        m_displayName = ":" + number;
    }

    std::vector<std::string> Env() const {
        std::vector<std::string> env = {
            "DISPLAY=" + m_displayName, "QT_QPA_PLATFORM=xcb",
            "ORVANTA_UPDATE_URL=" + m_site.Url("/download/UpdateInfo.xml"),
            "ORVANTA_UPDATE_FIRST_WAIT_MS=0", "TMPDIR=" + m_dir.path.string()};
        if (::geteuid() == 0) {
            env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
            env.push_back("QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox --disable-gpu");
        }
        return env;
    }

    // Presses Enter in the new-version dialog once it is up: its focused default button.
    bool AcceptOffer() {
        const std::string press =
            "DISPLAY=" + m_displayName +
            " timeout 60 sh -c 'id=$(xdotool search --sync --onlyvisible --name Tervo | head -1)"
            " && sleep 1 && xdotool windowfocus --sync $id key Return' >/dev/null 2>&1";
        return std::system(press.c_str()) == 0;
    }

    std::string InstallerPath() const {
        return (m_dir.path / ("orvanta-" + std::to_string(::geteuid())) / "OrvantaSetup").string();
    }

    test::ScratchDir m_dir;
    Child m_display;
    std::string m_displayName;
    test::UpdateServer m_site;
    std::string m_marker, m_installer, m_served, m_signature;
};

TEST_F(ProgramEndToEnd, AcceptedUpdateEndsOrvantaAndStartsTheInstaller) {
    test::OrvantaProcessLock lock;
    if (orvanta::FindProcessByName("Orvanta") != 0) GTEST_SKIP() << "another Orvanta is running";
    m_served = m_installer;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    Child checker;
    checker.pid = Spawn({RENEWEL_E2E_ORVANTA}, {}, "", ready[1]);
    ::close(ready[1]);
    char line[8] = {};
    ASSERT_GT(::read(ready[0], line, sizeof line), 0);
    ::close(ready[0]);

    Child renewel;
    renewel.pid = Spawn({RENEWEL_E2E_PROGRAM}, Env(), m_dir / "renewel.log");
    ASSERT_GT(renewel.pid, 0);
    ASSERT_TRUE(AcceptOffer()) << test::ReadAll(m_dir / "renewel.log");

    int status = renewel.WaitExit();
    ASSERT_NE(status, -1) << "Renewel did not end after the hand-over\n"
                          << test::ReadAll(m_dir / "renewel.log");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int checkerStatus = 0;
    ASSERT_EQ(::waitpid(checker.pid, &checkerStatus, 0), checker.pid);
    checker.pid = 0;
    EXPECT_TRUE(WIFSIGNALED(checkerStatus) && WTERMSIG(checkerStatus) == SIGKILL);
    EXPECT_TRUE(Eventually([&] { return ::access(m_marker.c_str(), F_OK) == 0; }));
}

TEST_F(ProgramEndToEnd, TamperedInstallerIsRefusedAndTheUpdaterStays) {
    // Accepting ends every process named Orvanta of this user: not another test's checker.
    test::OrvantaProcessLock lock;
    if (orvanta::FindProcessByName("Orvanta") != 0) GTEST_SKIP() << "another Orvanta is running";
    m_served = m_installer;
    m_served[m_served.size() - 2] ^= 0x01;  // one byte changed after signing
    Child renewel;
    renewel.pid = Spawn({RENEWEL_E2E_PROGRAM}, Env(), m_dir / "renewel.log");
    ASSERT_GT(renewel.pid, 0);
    ASSERT_TRUE(AcceptOffer());
    ASSERT_TRUE(Eventually([&] {
        return test::ReadAll(m_dir / "renewel.log").find("refused and deleted") !=
               std::string::npos;
    })) << test::ReadAll(m_dir / "renewel.log");
    EXPECT_EQ(renewel.WaitExit(200), -1) << "the updater ended";
    EXPECT_NE(::access(InstallerPath().c_str(), F_OK), 0);
    EXPECT_NE(::access(m_marker.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace renewel
