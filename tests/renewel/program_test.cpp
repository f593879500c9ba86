// The Renewel program itself: its arguments, its version note, its first fetch.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

#include "renewel/version_reader.h"
#include "test_support.h"

extern char** environ;

namespace renewel {
namespace {

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return 0;
    return pid;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_server.server.Get("/download/UpdateInfo.xml",
                            [this](const httplib::Request&, httplib::Response& res) {
                                ++m_fetches;
                                res.status = 404;
                            });
        m_server.Start();
        m_env = {"ORVANTA_UPDATE_URL=" + m_server.Url("/download/UpdateInfo.xml"),
                 "ORVANTA_UPDATE_FIRST_WAIT_MS=0", "QT_QPA_PLATFORM=offscreen",
                 "TMPDIR=" + m_dir.path.string(), "XDG_RUNTIME_DIR="};
    }
    test::UpdateServer m_server;
    test::ScratchDir m_dir;
    std::atomic<int> m_fetches{0};
    std::vector<std::string> m_env;
};

TEST_F(ProgramTest, AnyArgumentEndsItAtOnceWithoutFetching) {
    for (const char* arg : {"--help", "x", ""}) {
        SCOPED_TRACE(arg);
        pid_t pid = Spawn({RENEWEL_PROGRAM, arg}, m_env);
        ASSERT_GT(pid, 0);
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(m_fetches, 0);
}

TEST_F(ProgramTest, WithoutArgumentsItStaysAndFetchesTheDescription) {
    pid_t pid = Spawn({RENEWEL_PROGRAM}, m_env);
    ASSERT_GT(pid, 0);
    bool fetched = false;
    for (int i = 0; i < 3000 && !fetched; ++i) {
        fetched = m_fetches > 0;
        if (!fetched) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "it ended by itself";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(fetched);
    // The description went into the private folder below TMPDIR, and nowhere else.
    EXPECT_TRUE(std::filesystem::exists(m_dir.path / ("orvanta-" + std::to_string(::geteuid())) /
                                        "update.xml"));
}

TEST(ProgramDescription, ADescriptionBuiltToCrashTheParserIsSurvived) {
    // Stray closing tags that once unbalanced the nesting guard, then far too deep a nesting.
    std::string crashing;
    for (int i = 0; i < 150000; ++i) crashing += "</>";
    for (int i = 0; i < 150000; ++i) crashing += "<a>";
    std::atomic<int> fetches{0};
    test::UpdateServer server;
    server.server.Get("/download/UpdateInfo.xml",
                      [&](const httplib::Request&, httplib::Response& res) {
                          ++fetches;
                          res.set_content(crashing, "text/xml");
                      });
    server.Start();
    test::ScratchDir dir;
    pid_t pid =
        Spawn({RENEWEL_PROGRAM},
              {"ORVANTA_UPDATE_URL=" + server.Url("/download/UpdateInfo.xml"),
               "ORVANTA_UPDATE_FIRST_WAIT_MS=0", "ORVANTA_UPDATE_RETRY_WAIT_MS=20",
               "QT_QPA_PLATFORM=offscreen", "TMPDIR=" + dir.path.string(), "XDG_RUNTIME_DIR="});
    ASSERT_GT(pid, 0);
    // Each fetch is read and refused; the updater lives on to fetch again.
    for (int i = 0; i < 3000 && fetches < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "it ended: status " << status;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    EXPECT_GE(fetches, 3);
}

TEST(ProgramNote, EveryProgramCarriesItsFileVersion) {
    EXPECT_EQ(ReadFileVersion(RENEWEL_PROGRAM), ORVANTA_TEST_FILE_VERSION);
}

}  // namespace
}  // namespace renewel
