// The hand-over: the installer fetched and checked while Orvanta runs, then Orvanta ended and
// the installer started; or refused, with nothing left behind and Orvanta still running.
#include "renewel/handover.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "renewel/transfer.h"
#include "test_support.h"

namespace renewel {
namespace {

// The progress dialog without a window: the same transfer, run on the calling thread.
class DirectDownload final : public DownloadDialogPort {
public:
    bool cancel = false;
    int runs = 0;
    std::function<void()> onRun;  // what the test checks as the dialog comes up
    TransferResult RunDownloadDialog(const std::string& url, const std::string& savePath) override {
        ++runs;
        if (onRun) onRun();
        if (cancel) return TransferResult::Stopped;
        TransferCounters counters;
        std::atomic<bool> stop{false};
        TransferOptions options;
        options.retryPause = std::chrono::milliseconds(10);
        return RunTransferAttempts(url, savePath, counters, stop, {}, options);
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

// Bounded wait for the detached installer to have written and closed its output.
std::string WaitForOutput(const std::string& path, const std::string& last) {
    for (int i = 0; i < 1000; ++i) {
        std::string text = test::ReadAll(path);
        if (text.find(last) != std::string::npos) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return test::ReadAll(path);
}

const UpdateInfo kOffer{"1.0.0.6", "http://h/news.html", ""};

class HandOverTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(m_dir.path / "app");
        std::filesystem::create_directory(m_dir.path / "tmp");
        m_marker = m_dir / "installed.marker";
        m_installer = test::MarkerInstaller(m_marker);
        auto& s = m_server.server;
        s.Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            ++m_requests;
            auto it = m_files.find(req.matches[1]);
            if (it == m_files.end()) {
                res.status = 404;
                res.set_content("<html>not found</html>", "text/html");
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        s.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/passwd");
        });
        m_server.Start();
        m_config.checkerProgram = m_checker.path;
        m_config.installedVersion = "1.0.0.5";
        m_config.installerFile = m_dir / "tmp/OrvantaSetup";
        m_config.publisherKey = m_key.PublicKeyLine();
        m_config.installDir = (m_dir.path / "app").string();
        m_config.logFile = m_dir / "tmp/OrvantaSetup.log";
    }

    UpdateInfo Offer(const std::string& file = "OrvantaSetup") const {
        UpdateInfo info = kOffer;
        info.setupUrl = m_server.Url("/files/" + file);
        return info;
    }

    // Serves `installer` as OrvantaSetup with the signature `signature`.
    void Serve(const std::string& installer, const std::string& signature) {
        m_files["OrvantaSetup"] = installer;
        m_files["OrvantaSetup.minisig"] = signature;
    }

    // What every hand-over that did not start an installer leaves: no installer, and
    // `checker` still running, since only a verified installer ends it.
    void ExpectNothingStartedAndOrvantaRunning(const HandOverReport& report, pid_t checker) {
        EXPECT_EQ(report.installerPid, 0);
        EXPECT_NE(::access(m_marker.c_str(), F_OK), 0) << "an installer ran";
        EXPECT_EQ(test::InstallerFilesIn(m_dir.path / "tmp"), std::vector<std::string>{});
        EXPECT_EQ(report.terminatedPid, 0);
        EXPECT_EQ(report.restartedPid, 0);
        EXPECT_EQ(::waitpid(checker, nullptr, WNOHANG), 0) << "Orvanta was ended";
    }

    test::UpdateServer m_server;
    test::ScratchDir m_dir;
    test::FakeChecker m_checker{m_dir.path / "bin"};
    test::TestKey m_key;
    std::map<std::string, std::string> m_files;
    std::atomic<int> m_requests{0};
    std::string m_marker, m_installer;
    HandOverConfig m_config;
};

TEST_F(HandOverTest, VerifiesWhileOrvantaRunsThenEndsItAndStartsTheInstallerInTheProgramFolder) {
    const std::string installer = m_installer + "pwd > '" + (m_dir / "cwd") + "'\n";
    Serve(installer, m_key.Sign(installer));
    test::WriteAll(m_config.installerFile, "an old installer");
    const pid_t checker = m_checker.Start();
    ASSERT_GT(checker, 0);
    // Another installation's checker of the same name: not the one this update replaces.
    test::FakeChecker elsewhere(m_dir.path / "other");
    std::filesystem::rename(elsewhere.path, m_dir.path / "other" / m_checker.name);
    elsewhere.path = (m_dir.path / "other" / m_checker.name).string();
    elsewhere.name = m_checker.name;
    const pid_t other = elsewhere.Start();
    ASSERT_GT(other, 0);
    // The order of the hand-over: the old installer gone and the checker still running while
    // the download runs.
    bool runningDuringDownload = false, oldInstallerGone = false;
    DirectDownload download;
    download.onRun = [&] {
        oldInstallerGone = ::access(m_config.installerFile.c_str(), F_OK) != 0;
        runningDuringDownload = ::waitpid(checker, nullptr, WNOHANG) == 0;
    };
    HandOverReport report = RunHandOver(Offer(), m_config, download);
    ASSERT_EQ(report.result, HandOverResult::Started) << report.why;
    EXPECT_EQ(report.signature, SignatureCheck::Valid);
    EXPECT_TRUE(oldInstallerGone);
    EXPECT_TRUE(runningDuringDownload) << "the checker was ended before the download";
    int status = 0;
    ASSERT_EQ(::waitpid(checker, &status, 0), checker);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(::waitpid(other, nullptr, WNOHANG), 0) << "another installation's checker ended";
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    EXPECT_EQ(report.terminatedPid, checker);
    EXPECT_EQ(report.restartedPid, 0);  // the installer brings it back, not the updater
    EXPECT_GT(report.installerPid, 0);
    ASSERT_TRUE(WaitForFile(m_marker));
    EXPECT_EQ(test::ReadAll(m_marker), "installed\n");
    ASSERT_TRUE(WaitForFile(m_dir / "cwd"));
    EXPECT_EQ(WaitForOutput(m_dir / "cwd", "\n"),
              std::filesystem::canonical(m_dir.path / "app").string() + "\n");
    EXPECT_EQ(test::ReadAll(m_config.installerFile), installer);
}

TEST_F(HandOverTest, EveryRefusedInstallerIsDeletedUnstartedAndOrvantaKeepsRunning) {
    test::TestKey otherKey;
    const std::string good = m_installer;
    std::string flipped = good;
    flipped[flipped.size() - 3] ^= 0x01;
    auto signedAs = [&](const std::string& comment) { return m_key.Sign(good, "ED", comment); };
    struct Case {
        const char* name;
        std::string served;                    // the installer the server gives
        std::optional<std::string> signature;  // nullopt: no .minisig on the server
        std::string key;
        SignatureCheck expected;
        std::string file = "OrvantaSetup";  // the name the description's address asks for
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
        // Validly signed, but not the release the description offers.
        {"rollback: an older signed release", good,
         signedAs("timestamp:1\tfile:OrvantaSetup\tversion:1.0.0.5"), m_key.PublicKeyLine(),
         SignatureCheck::Valid},
        {"signed for another version", good,
         signedAs("timestamp:1\tfile:OrvantaSetup\tversion:1.0.0.7"), m_key.PublicKeyLine(),
         SignatureCheck::Valid},
        {"signed without a version", good, signedAs("timestamp:1\tfile:OrvantaSetup"),
         m_key.PublicKeyLine(), SignatureCheck::Valid},
        {"signed under another name", good,
         signedAs("timestamp:1\tfile:VistrelSetup\tversion:1.0.0.6"), m_key.PublicKeyLine(),
         SignatureCheck::Valid},
        {"two versions signed", good,
         signedAs("file:OrvantaSetup\tversion:1.0.0.6\tversion:1.0.0.5"), m_key.PublicKeyLine(),
         SignatureCheck::Valid},
        // The host names the file; the name it must be signed under is the program's own.
        {"signed and served under another name", good,
         signedAs("timestamp:1\tfile:OrvantaSetup-beta\tversion:1.0.0.6"), m_key.PublicKeyLine(),
         SignatureCheck::Valid, "OrvantaSetup-beta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_files.clear();
        m_files[c.file] = c.served;
        if (c.signature) m_files[c.file + ".minisig"] = *c.signature;
        HandOverConfig config = m_config;
        config.publisherKey = c.key;
        const pid_t checker = m_checker.Start();
        ASSERT_GT(checker, 0);
        DirectDownload download;
        HandOverReport report = RunHandOver(Offer(c.file), config, download);
        EXPECT_EQ(report.result, HandOverResult::Refused);
        EXPECT_EQ(report.signature, c.expected);
        EXPECT_FALSE(report.why.empty());
        ExpectNothingStartedAndOrvantaRunning(report, checker);
        m_checker.EndAll();
    }
}

TEST_F(HandOverTest, AnOfferNotNewerThanTheInstalledVersionIsNeitherFetchedNorEndsOrvanta) {
    Serve(m_installer, m_key.Sign(m_installer, "ED", "file:OrvantaSetup\tversion:1.0.0.5"));
    for (const char* version : {"1.0.0.5", "1.0.0.4", "1.0.0.05", "1.0.0.6 beta", ""}) {
        SCOPED_TRACE(version);
        ASSERT_GT(m_checker.Start(), 0);
        UpdateInfo info = Offer();
        info.version = version;
        DirectDownload download;
        HandOverReport report = RunHandOver(info, m_config, download);
        EXPECT_EQ(report.result, HandOverResult::Refused);
        EXPECT_EQ(download.runs, 0);
        EXPECT_EQ(m_requests, 0);
        EXPECT_EQ(report.terminatedPid, 0);
        EXPECT_GT(m_checker.Running(), 0);
        m_checker.EndAll();
    }
}

TEST_F(HandOverTest, CancelledFailedAndUnstartableHandOversLeaveOrvantaRunning) {
    Serve(m_installer, m_key.Sign(m_installer));
    struct Case {
        const char* name;
        bool cancel;
        std::string path;  // what the description's installer address asks for
        bool missingProgramFolderAfterCheck;
        HandOverResult expected;
    };
    const Case cases[] = {
        {"cancelled", true, "/files/OrvantaSetup", false, HandOverResult::Cancelled},
        // Reported as a failed download at once, not retried for ever.
        {"redirect to file:", false, "/elsewhere", false, HandOverResult::DownloadFailed},
        {"not startable", false, "/files/OrvantaSetup", true, HandOverResult::StartFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t checker = m_checker.Start();
        ASSERT_GT(checker, 0);
        test::WriteAll(m_config.installerFile, "an old installer");
        UpdateInfo info = Offer();
        info.setupUrl = m_server.Url(c.path);
        DirectDownload download;
        download.cancel = c.cancel;
        HandOverConfig config = m_config;
        if (c.missingProgramFolderAfterCheck) {
            // The folder passes the look before the checker is ended, then is gone when the
            // installer is to be started in it.
            download.onRun = [&] {
                std::filesystem::rename(m_dir.path / "app", m_dir.path / "moved");
            };
        }
        HandOverReport report = RunHandOver(info, config, download);
        if (c.missingProgramFolderAfterCheck) {
            std::filesystem::rename(m_dir.path / "moved", m_dir.path / "app");
        }
        EXPECT_EQ(report.result, c.expected) << report.why;
        if (c.expected == HandOverResult::StartFailed) {
            // Verified, so Orvanta was ended for it; the installer did not start, so
            // Orvanta is started again.
            EXPECT_EQ(report.installerPid, 0);
            EXPECT_EQ(report.terminatedPid, checker);
            EXPECT_GT(report.restartedPid, 0);
            EXPECT_GT(m_checker.WaitRunning(), 0) << "Orvanta was not started again";
            EXPECT_EQ(test::InstallerFilesIn(m_dir.path / "tmp"), std::vector<std::string>{});
        } else {
            ExpectNothingStartedAndOrvantaRunning(report, checker);
        }
        m_checker.EndAll();
    }

    HandOverConfig noFolder = m_config;
    noFolder.installerFile.clear();
    DirectDownload download;
    EXPECT_EQ(RunHandOver(Offer(), noFolder, download).result, HandOverResult::Cancelled);
    EXPECT_EQ(download.runs, 0);
}

TEST_F(HandOverTest, AProgramFolderThatCannotBeReplacedLeavesOrvantaRunning) {
    Serve(m_installer, m_key.Sign(m_installer));
    const pid_t checker = m_checker.Start();
    ASSERT_GT(checker, 0);
    if (const std::string why = test::MakeReadOnly(m_config.installDir); !why.empty())
        ORVANTA_SKIP_OUTSIDE_CI(why);
    DirectDownload download;
    HandOverReport report = RunHandOver(Offer(), m_config, download);
    test::UndoReadOnly(m_config.installDir);
    EXPECT_EQ(report.result, HandOverResult::NotReplaceable);
    EXPECT_FALSE(report.folder.replaceable);
    EXPECT_EQ(report.folder.blocker, m_config.installDir);
    EXPECT_EQ(report.terminatedPid, 0);
    EXPECT_EQ(::waitpid(checker, nullptr, WNOHANG), 0) << "Orvanta was ended";
    EXPECT_EQ(download.runs, 0);
    EXPECT_EQ(m_requests, 0);
    EXPECT_NE(::access(m_marker.c_str(), F_OK), 0);
}

TEST_F(HandOverTest, TheInstallerGetsOnlyStandardInputOutputAndError) {
    // Descriptors this process left open to children, as a GUI toolkit's are.
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);
    const int file = ::open(m_dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(file, 0);
    const std::string probe = test::ReadAll(RENEWEL_FD_PROBE);
    ASSERT_FALSE(probe.empty());
    Serve(probe, m_key.Sign(probe));
    DirectDownload download;
    HandOverReport report = RunHandOver(Offer(), m_config, download);
    ::close(leaked[0]);
    ::close(leaked[1]);
    ::close(file);
    ASSERT_EQ(report.result, HandOverResult::Started) << report.why;
    // The probe's output is the installer log, written in one piece as the probe ends.
    EXPECT_EQ(WaitForOutput(m_config.logFile, "\n"), "0\n1\n2\n");
}

TEST(ProgramFolder, EveryFolderBelowIsTestedAndTheFirstBlockerNamed) {
    test::ScratchDir dir;
    std::filesystem::create_directories(dir.path / "lib/plugins");
    test::WriteAll(dir / "Orvanta", "program");
    test::WriteAll(dir / "lib/plugins/p.so", "plugin");
    FolderCheck check = CheckProgramFolder(dir.path.string() + "/");
    EXPECT_TRUE(check.replaceable) << check.blocker << ": " << check.cause;
    // Nothing was left of the test.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              2);

    const std::string plugins = (dir.path / "lib/plugins").string();
    if (const std::string why = test::MakeReadOnly(plugins); !why.empty())
        ORVANTA_SKIP_OUTSIDE_CI(why);
    check = CheckProgramFolder(dir.path.string());
    test::UndoReadOnly(plugins);
    EXPECT_FALSE(check.replaceable);
    EXPECT_EQ(check.blocker, plugins);
    EXPECT_FALSE(check.cause.empty());

    check = CheckProgramFolder((dir.path / "missing").string());
    EXPECT_FALSE(check.replaceable);
}

TEST(ProgramFolder, TheFolderAboveMustTakeTheUpdateBesideIt) {
    test::ScratchDir dir;
    const std::string program = dir / "orvanta";
    std::filesystem::create_directories(program);
    test::WriteAll(program + "/Orvanta", "program");
    EXPECT_TRUE(CheckProgramFolder(program).replaceable);
    EXPECT_FALSE(CheckProgramFolder("/").replaceable);
    if (const std::string why = test::MakeReadOnly(dir.path.string()); !why.empty())
        ORVANTA_SKIP_OUTSIDE_CI(why);
    // As root the read-only mount covers the program folder too: it gets a writable one.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mount(program.c_str(), program.c_str(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(::mount(nullptr, program.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr), 0);
    }
    const FolderCheck check = CheckProgramFolder(program);
    if (root) ::umount2(program.c_str(), MNT_DETACH);
    test::UndoReadOnly(dir.path.string());
    EXPECT_FALSE(check.replaceable);
    EXPECT_EQ(check.blocker, dir.path.string());
    EXPECT_FALSE(check.cause.empty());
}

TEST(ProgramFolder, TheMessageSaysHowThisInstallIsUpdated) {
    FolderCheck check{false, "/x", "Permission denied"};
    struct Case {
        const char* dir;
        const char* command;
    };
    const Case cases[] = {
        {"/opt/orvanta", "sudo sh OrvantaSetup --prefix=/\n"},
        {"/usr/local/opt/orvanta/", "sudo sh OrvantaSetup --prefix=/usr/local\n"},
        {"/srv/tools/checker", "用新的安装程序更新它"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        const std::string text = CannotReplaceMessage(c.dir, check);
        EXPECT_NE(text.find("不能替换程序文件夹"), std::string::npos);
        EXPECT_NE(text.find("/x：Permission denied"), std::string::npos);
        EXPECT_NE(text.find(c.command), std::string::npos) << text;
        EXPECT_NE(text.find("sh OrvantaSetup --prefix=$HOME/.local"), std::string::npos);
    }
}

TEST(HandOverNames, TheSignatureSitsBesideTheInstaller) {
    EXPECT_EQ(SignatureUrlFor("https://h/download/OrvantaSetup"),
              "https://h/download/OrvantaSetup.minisig");
}

}  // namespace
}  // namespace renewel
