// The real program under Xvfb: offered, accepted with the keyboard, downloaded, verified,
// Orvanta ended and the installer started; every refused installer deleted unstarted with
// Orvanta started again and not offered again; a program folder it cannot replace named in
// the dialog, with Orvanta left running. Each test ends and starts a checker of its own name.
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

// The version after `version`: its last number raised by one.
std::string NextVersion(const std::string& version) {
    std::size_t dot = version.rfind('.');
    std::string last = version.substr(dot + 1);
    return version.substr(0, dot + 1) + std::to_string(std::stoul(last) + 1);
}

class ProgramEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") !=
            0) {
            if (test::UnderCi()) FAIL() << "Xvfb or xdotool is not installed";
            GTEST_SKIP() << "Xvfb or xdotool is not installed";
        }
        StartDisplay();
        // The program folder of this test: the updater and its checker, under a name of
        // this test's own.
        m_app = m_dir.path / "app";
        std::filesystem::create_directories(m_app);
        std::filesystem::copy_file(RENEWEL_E2E_PROGRAM, m_app / "Renewel-e2e");
        m_checker = std::make_unique<test::FakeChecker>(m_app);
        m_marker = m_dir / "installed.marker";
        m_installer = test::MarkerInstaller(m_marker);
        m_site.server.Get("/download/UpdateInfo.xml", [this](const httplib::Request&,
                                                             httplib::Response& res) {
            ++m_descriptionFetches;
            res.set_content("<UpdateInfo><Version>" + m_offered + "</Version><PageUrl>" +
                                m_site.Url("/news.html") + "</PageUrl><SetupUrl>" +
                                m_site.Url("/download/OrvantaSetup") + "</SetupUrl></UpdateInfo>",
                            "text/xml");
        });
        m_site.server.Get("/news.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><h1>Orvanta, the new version</h1></body></html>",
                            "text/html");
        });
        m_site.server.Get("/download/OrvantaSetup", [this](const httplib::Request&,
                                                           httplib::Response& res) {
            ++m_installerFetches;
            if (!m_hold) {
                res.set_content(m_served, "application/octet-stream");
                return;
            }
            // Announces the installer, then sends nothing until the end.
            res.set_content_provider(m_served.size(), "application/octet-stream",
                                     [this](std::size_t, std::size_t, httplib::DataSink&) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                         return !m_closing.load();
                                     });
        });
        m_site.server.Get("/download/OrvantaSetup.minisig",
                          [this](const httplib::Request&, httplib::Response& res) {
                              res.set_content(m_signature, "text/plain");
                          });
        m_site.Start();
        m_signature = SignRelease(m_installer, "--version " + m_offered);
    }

    // Signed the way a release is: the release script with the key this build trusts.
    std::string SignRelease(const std::string& content, const std::string& options) {
        const std::string file = m_dir / "OrvantaSetup.release";
        test::WriteAll(file, content);
        const std::string sign = "'" RENEWEL_SIGN_SCRIPT "' " + options + " '" + file +
                                 "' '" RENEWEL_E2E_SECRET_KEY "' >/dev/null";
        EXPECT_EQ(std::system(sign.c_str()), 0);
        return test::ReadAll(file + ".minisig");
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
            "DISPLAY=" + m_displayName,
            "QT_QPA_PLATFORM=xcb",
            "ORVANTA_UPDATE_URL=" + m_site.Url("/download/UpdateInfo.xml"),
            "ORVANTA_UPDATE_FIRST_WAIT_MS=0",
            "ORVANTA_UPDATE_RECHECK_WAIT_MS=100",
            "TMPDIR=" + m_dir.path.string(),
            "XDG_RUNTIME_DIR=",
            "XDG_CACHE_HOME=" + (m_dir.path / "cache").string(),
            "RENEWEL_TEST_CHECKER_NAME=" + m_checker->name};
        // A desktop session's UTF-8 locale, whatever the tests were started in: Xlib writes
        // the Chinese captions that xdotool looks for only under one.
        env.push_back("LC_ALL=C.UTF-8");
        if (::geteuid() == 0) {
            env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
            env.push_back("QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox --disable-gpu");
        }
        return env;
    }

    pid_t StartRenewel() {
        return Spawn({(m_app / "Renewel-e2e").string()}, Env(), m_dir / "renewel.log");
    }

    // Clicks a button of the new-version dialog once it is up: "下载更新" at the right end of
    // the row, or "稍后提醒我" beside it. The offer has no default button, so Enter does not do.
    bool AnswerOffer(bool accept = true) {
        const std::string x = accept ? "$((WIDTH-60))" : "$((WIDTH-185))";
        const std::string click =
            "DISPLAY=" + m_displayName +
            " timeout 60 sh -c 'id=$(xdotool search --sync --onlyvisible --name Tervo | head -1)"
            " && sleep 1 && eval $(xdotool getwindowgeometry --shell $id)"
            " && xdotool mousemove --window $id " +
            x +
            " $((HEIGHT-26)) click 1'"
            " >/dev/null 2>&1";
        return std::system(click.c_str()) == 0;
    }

    // Enter typed into the new-version dialog once it is up, as a stray key from elsewhere.
    bool PressEnterInOffer() {
        const std::string press =
            "DISPLAY=" + m_displayName +
            " timeout 60 sh -c 'id=$(xdotool search --sync --onlyvisible --name Tervo | head -1)"
            " && sleep 1 && xdotool windowfocus --sync $id key Return' >/dev/null 2>&1";
        return std::system(press.c_str()) == 0;
    }

    bool RefusalShown() const {
        const std::string search = "DISPLAY=" + m_displayName +
                                   " xdotool search --onlyvisible --name '^Renewel$'"
                                   " >/dev/null 2>&1";
        return std::system(search.c_str()) == 0;
    }

    bool OfferShown() const {
        const std::string search = "DISPLAY=" + m_displayName +
                                   " xdotool search --onlyvisible --name Tervo >/dev/null 2>&1";
        return std::system(search.c_str()) == 0;
    }

    void TearDown() override { m_closing = true; }

    std::string Log() const { return test::ReadAll(m_dir / "renewel.log"); }

    std::filesystem::path PrivateDir() const {
        return m_dir.path / ("orvanta-" + std::to_string(::geteuid()));
    }
    // Where the installer is downloaded: the cache folder on disk.
    std::filesystem::path CacheDir() const { return m_dir.path / "cache/orvanta"; }

    test::ScratchDir m_dir;
    Child m_display;
    std::string m_displayName;
    std::filesystem::path m_app;
    std::unique_ptr<test::FakeChecker> m_checker;
    test::UpdateServer m_site;
    std::string m_offered = NextVersion(ORVANTA_TEST_FILE_VERSION);
    std::string m_marker, m_installer, m_served, m_signature;
    std::atomic<int> m_descriptionFetches{0}, m_installerFetches{0};
    bool m_hold = false;  // the installer's body never comes
    std::atomic<bool> m_closing{false};
};

TEST_F(ProgramEndToEnd, AcceptedUpdateEndsOrvantaAndStartsTheInstaller) {
    m_served = m_installer;
    Child checker;
    checker.pid = m_checker->Start();
    ASSERT_GT(checker.pid, 0);

    Child renewel;
    renewel.pid = StartRenewel();
    ASSERT_GT(renewel.pid, 0);
    // A stray Enter answers nothing: the offer stays and nothing is fetched.
    ASSERT_TRUE(PressEnterInOffer()) << Log();
    EXPECT_EQ(renewel.WaitExit(1000), -1) << "the updater ended\n" << Log();
    EXPECT_TRUE(OfferShown());
    EXPECT_EQ(m_installerFetches, 0);
    ASSERT_TRUE(AnswerOffer()) << Log();

    int status = renewel.WaitExit();
    ASSERT_NE(status, -1) << "Renewel did not end after the hand-over\n" << Log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int checkerStatus = 0;
    ASSERT_EQ(::waitpid(checker.pid, &checkerStatus, 0), checker.pid);
    checker.pid = 0;
    EXPECT_TRUE(WIFSIGNALED(checkerStatus) && WTERMSIG(checkerStatus) == SIGKILL);
    EXPECT_TRUE(Eventually([&] { return ::access(m_marker.c_str(), F_OK) == 0; }));
}

TEST_F(ProgramEndToEnd, TheInstallerGetsNoneOfTheUpdatersDescriptors) {
    // The updater holds X, browser-engine and network descriptors; only 0-2 reach the installer.
    m_served = test::ReadAll(RENEWEL_FD_PROBE);
    m_signature = SignRelease(m_served, "--version " + m_offered);
    Child renewel;
    renewel.pid = StartRenewel();
    ASSERT_GT(renewel.pid, 0);
    ASSERT_TRUE(AnswerOffer()) << Log();
    ASSERT_NE(renewel.WaitExit(), -1) << Log();
    const std::string log = (PrivateDir() / "OrvantaSetup.log").string();
    ASSERT_TRUE(Eventually([&] { return !test::ReadAll(log).empty(); }));
    EXPECT_EQ(test::ReadAll(log), "0\n1\n2\n");
}

TEST_F(ProgramEndToEnd, ACancelledDownloadLeavesOrvantaRunning) {
    m_served = m_installer;
    m_hold = true;
    const pid_t before = m_checker->Start();
    ASSERT_GT(before, 0);
    Child renewel;
    renewel.pid = StartRenewel();
    ASSERT_GT(renewel.pid, 0);
    ASSERT_TRUE(AnswerOffer()) << Log();
    // "取消", the progress dialog's only button, has the focus; its caption is matched in a
    // UTF-8 locale too.
    const std::string cancel =
        "DISPLAY=" + m_displayName +
        " LC_ALL=C.UTF-8 timeout 60 sh -c"
        " 'id=$(xdotool search --sync --onlyvisible --name 系统正在自动下载更新 | head -1)"
        " && sleep 1 && xdotool windowfocus --sync $id key space' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cancel.c_str()), 0) << Log();
    ASSERT_TRUE(Eventually([&] { return Log().find("cancelled") != std::string::npos; })) << Log();
    // Orvanta ran through the download and runs on.
    EXPECT_EQ(::waitpid(before, nullptr, WNOHANG), 0) << "Orvanta was ended";
    EXPECT_EQ(m_checker->Running(), before);
    EXPECT_EQ(test::InstallerFilesIn(CacheDir()), std::vector<std::string>{});
    EXPECT_NE(::access(m_marker.c_str(), F_OK), 0);
    EXPECT_EQ(renewel.WaitExit(100), -1) << "the updater ended";
}

TEST_F(ProgramEndToEnd, EveryRefusedInstallerIsDeletedSaysWhyAndLeavesOrvantaRunning) {
    struct Case {
        const char* name;
        std::string served;
        std::string signature;
    };
    std::string tampered = m_installer;
    tampered[tampered.size() - 2] ^= 0x01;  // one byte changed after signing
    const Case cases[] = {
        {"tampered", tampered, m_signature},
        // A validly signed older release behind a description claiming a newer one.
        {"rollback", m_installer, SignRelease(m_installer, "--version " ORVANTA_TEST_FILE_VERSION)},
        {"signed under another name", m_installer,
         SignRelease(m_installer, "--version " + m_offered + " --name VistrelSetup")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_served = c.served;
        m_signature = c.signature;
        std::filesystem::remove(PrivateDir() / "update.refused");
        const pid_t before = m_checker->Start();
        ASSERT_GT(before, 0);
        Child renewel;
        renewel.pid = StartRenewel();
        ASSERT_GT(renewel.pid, 0);
        ASSERT_TRUE(AnswerOffer());
        ASSERT_TRUE(Eventually([&] {
            return Log().find("refused and deleted") != std::string::npos;
        })) << Log();
        // The checker was never ended, the window says why, and nothing of the installer is
        // left.
        EXPECT_EQ(::waitpid(before, nullptr, WNOHANG), 0) << "Orvanta was ended";
        EXPECT_EQ(m_checker->Running(), before);
        EXPECT_TRUE(Eventually([&] { return RefusalShown(); })) << "no window says why";
        EXPECT_EQ(test::InstallerFilesIn(CacheDir()), std::vector<std::string>{});
        EXPECT_NE(::access(m_marker.c_str(), F_OK), 0);

        // The same description is not offered again: neither by this updater, which keeps
        // checking, nor by the one the restarted Orvanta would start.
        const int fetches = m_descriptionFetches;
        ASSERT_TRUE(Eventually([&] { return m_descriptionFetches >= fetches + 3; }));
        EXPECT_EQ(renewel.WaitExit(100), -1) << "the updater ended";
        EXPECT_FALSE(OfferShown());
        renewel.Kill();
        const int installerFetches = m_installerFetches;
        renewel.pid = StartRenewel();
        const int restartFetches = m_descriptionFetches;
        ASSERT_TRUE(Eventually([&] { return m_descriptionFetches >= restartFetches + 3; }));
        EXPECT_FALSE(OfferShown());
        EXPECT_EQ(m_installerFetches, installerFetches);
        renewel.Kill();
        m_checker->EndAll();
    }
}

TEST_F(ProgramEndToEnd, AProgramFolderItCannotReplaceIsNamedAndOrvantaKeepsRunning) {
    m_served = m_installer;
    Child checker;
    checker.pid = m_checker->Start();
    ASSERT_GT(checker.pid, 0);
    // A system-wide install: the folder is not ours to write.
    if (const std::string why = test::MakeReadOnly(m_app.string()); !why.empty())
        ORVANTA_SKIP_OUTSIDE_CI(why);
    Child renewel;
    renewel.pid = StartRenewel();
    ASSERT_GT(renewel.pid, 0);
    ASSERT_TRUE(Eventually([&] { return m_descriptionFetches > 0; }));
    // Counted before the answer: the next check may come before the log line is read.
    const int fetches = m_descriptionFetches;
    ASSERT_TRUE(AnswerOffer(false)) << Log();  // the only button left is "稍后提醒我"
    ASSERT_TRUE(Eventually([&] {
        return Log().find("--prefix=$HOME/.local") != std::string::npos;
    })) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("不能替换程序文件夹 " + m_app.string()), std::string::npos) << log;
    ASSERT_TRUE(Eventually([&] { return m_descriptionFetches > fetches; }));
    EXPECT_EQ(::waitpid(checker.pid, nullptr, WNOHANG), 0) << "Orvanta was ended";
    EXPECT_EQ(m_installerFetches, 0);
    EXPECT_EQ(renewel.WaitExit(100), -1) << "the updater ended";
    renewel.Kill();
    test::UndoReadOnly(m_app.string());
}

}  // namespace
}  // namespace renewel
