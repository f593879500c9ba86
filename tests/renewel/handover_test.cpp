// The hand-over: Orvanta ended, the installer fetched, checked and started, or refused and gone.
#include "renewel/handover.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "common/platform.h"
#include "renewel/transfer.h"
#include "test_support.h"

extern char** environ;

namespace renewel {
namespace {

// The progress dialog without a window: the same transfer, run on the calling thread.
class DirectDownload final : public DownloadDialogPort {
public:
    bool cancel = false;
    int runs = 0;
    std::function<void()> onRun;  // what the test checks as the dialog comes up
    bool RunDownloadDialog(const std::string& url, const std::string& savePath) override {
        ++runs;
        if (onRun) onRun();
        if (cancel) return false;
        TransferCounters counters;
        std::atomic<bool> stop{false};
        return RunTransferAttempts(url, savePath, counters, stop, {});
    }
};

bool WaitForFile(const std::string& path) {
    // Bounded wait for the detached installer's marker; not a timing check.
    for (int i = 0; i < 1000; ++i) {
        if (::access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class HandOverTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_marker = m_dir / "installed.marker";
        m_installer = test::MarkerInstaller(m_marker);
        auto& s = m_server.server;
        s.Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            auto it = m_files.find(req.matches[1]);
            if (it == m_files.end()) {
                res.status = 404;
                res.set_content("<html>not found</html>", "text/html");
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        m_server.Start();
        m_config.processName = "renewel-test-no-such-program";
        m_config.installerFile = m_dir / "OrvantaSetup";
        m_config.publisherKey = m_key.PublicKeyLine();
        m_config.installDir = m_dir.path.string();
        m_config.logFile = m_dir / "OrvantaSetup.log";
    }

    test::UpdateServer m_server;
    test::ScratchDir m_dir;
    test::TestKey m_key;
    std::map<std::string, std::string> m_files;
    std::string m_marker, m_installer;
    HandOverConfig m_config;
};

TEST_F(HandOverTest, StartsTheSignedInstallerInTheProgramFolder) {
    m_files["OrvantaSetup"] = m_installer + "pwd > '" + (m_dir / "cwd") + "'\n";
    m_files["OrvantaSetup.minisig"] = m_key.Sign(m_files["OrvantaSetup"]);
    test::WriteAll(m_config.installerFile, "an old installer");
    DirectDownload download;
    HandOverReport report = RunHandOver(m_server.Url("/files/OrvantaSetup"), m_config, download);
    ASSERT_EQ(report.result, HandOverResult::Started);
    EXPECT_EQ(report.signature, SignatureCheck::Valid);
    EXPECT_GT(report.installerPid, 0);
    ASSERT_TRUE(WaitForFile(m_marker));
    EXPECT_EQ(test::ReadAll(m_marker), "installed\n");
    ASSERT_TRUE(WaitForFile(m_dir / "cwd"));
    EXPECT_EQ(test::ReadAll(m_dir / "cwd"), std::filesystem::canonical(m_dir.path).string() + "\n");
    EXPECT_EQ(test::ReadAll(m_config.installerFile), m_files["OrvantaSetup"]);
}

TEST_F(HandOverTest, EveryTamperedInstallerIsDeletedUnstarted) {
    test::TestKey otherKey;
    const std::string good = m_installer;
    std::string flipped = good;
    flipped[flipped.size() - 3] ^= 0x01;
    struct Case {
        const char* name;
        std::string served;                    // the installer the server gives
        std::optional<std::string> signature;  // nullopt: no .minisig on the server
        std::string key;
        SignatureCheck expected;
    };
    const Case cases[] = {
        {"wrong key", good, otherKey.Sign(good), m_key.PublicKeyLine(), SignatureCheck::OtherKey},
        {"flipped byte", flipped, m_key.Sign(good), m_key.PublicKeyLine(),
         SignatureCheck::BadSignature},
        {"truncated file", good.substr(0, good.size() - 5), m_key.Sign(good), m_key.PublicKeyLine(),
         SignatureCheck::BadSignature},
        {"missing signature", good, std::nullopt, m_key.PublicKeyLine(),
         SignatureCheck::MalformedSignature},
        {"signature of another file", good, m_key.Sign("#!/bin/sh\necho other\n"),
         m_key.PublicKeyLine(), SignatureCheck::BadSignature},
        {"no publisher key built in", good, m_key.Sign(good), "", SignatureCheck::NoPublisherKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_files.clear();
        m_files["OrvantaSetup"] = c.served;
        if (c.signature) m_files["OrvantaSetup.minisig"] = *c.signature;
        HandOverConfig config = m_config;
        config.publisherKey = c.key;
        DirectDownload download;
        HandOverReport report = RunHandOver(m_server.Url("/files/OrvantaSetup"), config, download);
        EXPECT_EQ(report.result, HandOverResult::Refused);
        EXPECT_EQ(report.signature, c.expected);
        EXPECT_EQ(report.installerPid, 0);
        EXPECT_NE(::access(config.installerFile.c_str(), F_OK), 0)
            << "the refused installer is still there";
        EXPECT_NE(::access((config.installerFile + ".minisig").c_str(), F_OK), 0);
        EXPECT_NE(::access(m_marker.c_str(), F_OK), 0) << "the refused installer ran";
    }
}

TEST_F(HandOverTest, CancelStartsNothing) {
    m_files["OrvantaSetup"] = m_installer;
    m_files["OrvantaSetup.minisig"] = m_key.Sign(m_installer);
    test::WriteAll(m_config.installerFile, "an old installer");
    DirectDownload download;
    download.cancel = true;
    HandOverReport report = RunHandOver(m_server.Url("/files/OrvantaSetup"), m_config, download);
    EXPECT_EQ(report.result, HandOverResult::Cancelled);
    EXPECT_NE(::access(m_config.installerFile.c_str(), F_OK), 0)
        << "the old installer was not deleted";
    EXPECT_NE(::access(m_marker.c_str(), F_OK), 0);

    HandOverConfig noFolder = m_config;
    noFolder.installerFile.clear();
    EXPECT_EQ(RunHandOver(m_server.Url("/files/OrvantaSetup"), noFolder, download).result,
              HandOverResult::Cancelled);
    EXPECT_EQ(download.runs, 1);
}

TEST_F(HandOverTest, EndsTheRunningCheckerFirst) {
    // The hand-over ends the first process of this name; never someone else's checker.
    test::OrvantaProcessLock lock;
    if (orvanta::FindProcessByName("Orvanta") != 0) GTEST_SKIP() << "another Orvanta is running";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    char* argv[] = {const_cast<char*>(RENEWEL_FAKE_ORVANTA), nullptr};
    pid_t checker = 0;
    ASSERT_EQ(posix_spawn(&checker, RENEWEL_FAKE_ORVANTA, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    char line[8] = {};
    ASSERT_GT(::read(ready[0], line, sizeof line), 0);  // it runs
    ::close(ready[0]);

    m_files["OrvantaSetup"] = m_installer;
    m_files["OrvantaSetup.minisig"] = m_key.Sign(m_installer);
    test::WriteAll(m_config.installerFile, "an old installer");
    HandOverConfig config = m_config;
    config.processName = "Orvanta";
    DirectDownload download;
    // The order of the hand-over: the checker ended and the old installer gone before the
    // download starts.
    int status = 0;
    bool endedBeforeDownload = false, oldInstallerGone = false;
    download.onRun = [&] {
        oldInstallerGone = ::access(m_config.installerFile.c_str(), F_OK) != 0;
        for (int i = 0; i < 1000 && !endedBeforeDownload; ++i) {
            endedBeforeDownload = ::waitpid(checker, &status, WNOHANG) == checker;
            if (!endedBeforeDownload) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    HandOverReport report = RunHandOver(m_server.Url("/files/OrvantaSetup"), config, download);
    EXPECT_TRUE(oldInstallerGone);
    ASSERT_TRUE(endedBeforeDownload) << "the checker still ran when the download started";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(report.terminatedPid, checker);
    EXPECT_EQ(report.result, HandOverResult::Started);
    EXPECT_TRUE(WaitForFile(m_marker));
}

TEST(SignatureUrl, SitsBesideTheInstaller) {
    EXPECT_EQ(SignatureUrlFor("https://h/download/OrvantaSetup"),
              "https://h/download/OrvantaSetup.minisig");
}

}  // namespace
}  // namespace renewel
