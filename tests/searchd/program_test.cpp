// The command-line program: exit status and messages for its error paths.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

#include "searchd/httplib_config.h"
#include "searchd/search_service.h"
#include "searchd/text_util.h"
#include "test_support.h"

extern char** environ;

namespace orvanta::searchd {
namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

// `prefix` runs in the same shell before the program (a ulimit, say).
Outcome RunProgram(const std::string& args, const std::string& prefix = "") {
    const std::string command =
        prefix + std::string("'") + ORVANTA_SEARCHD_PROGRAM + "' " + args + " 2>&1";
    Outcome o;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return o;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) o.output.append(buf, n);
    const int raw = pclose(pipe);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

// A Markdown file of brackets took about 190 bytes of memory per byte, and under a memory
// limit its allocation failure ended the whole run. Now it is read as plain text, the run
// goes on, and the output says how each unusual file was read.
TEST(ProgramOutput, AFileOfBracketsCannotEndTheRun) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a limit on the address space does not fit AddressSanitizer's shadow memory";
#else
    test::TempDir dir;
    test::WriteFile(dir / "corpus/brackets.md", "# 方括号\n\n" + std::string(8 << 20, '['));
    test::WriteFile(dir / "corpus/gbk.txt", WideToGbk(Utf8ToWide("国标编码的正文。")).bytes);
    test::WriteFile(dir / "corpus/plain.txt", "普通的正文照常收录。");
    const Outcome o = RunProgram("index '" + dir.path() + "/corpus' '" + dir.path() + "/index.db'",
                                 "ulimit -v 1000000; ");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("3 files: 3 added"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("read brackets.md: Markdown nesting 8388608 deep"), std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("read gbk.txt: GBK\n"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("plain.txt"), std::string::npos) << o.output;
#endif
}

struct ProgramCase {
    const char* name;
    std::string args;  // {dir} = a temporary folder, {corpus} = the sample corpus
    int status;
    std::string message;
};

class ProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramTest, ExitStatusAndMessage) {
    test::TempDir dir;
    test::WriteFile(dir / "garbage.db", "this is not an index");
    std::string args = GetParam().args;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{dir}", dir.path()},
                                     {"{corpus}", ORVANTA_SAMPLE_CORPUS}}) {
        for (size_t p = args.find(key); p != std::string::npos; p = args.find(key))
            args.replace(p, key.size(), value);
    }
    const Outcome o = RunProgram(args);
    EXPECT_EQ(o.status, GetParam().status) << o.output;
    EXPECT_NE(o.output.find(GetParam().message), std::string::npos) << o.output;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ProgramTest,
    ::testing::Values(
        ProgramCase{"NoArguments", "", 2, "Usage:"},
        ProgramCase{"Help", "--help", 0, "orvanta-searchd serve INDEX [options]"},
        ProgramCase{"IndexSampleCorpus", "index {corpus} {dir}/new.db", 0, "7 files: 7 added"},
        ProgramCase{"IndexMissingFolder", "index {dir}/none {dir}/new.db", 1, "does not exist"},
        ProgramCase{"IndexOverForeignFile", "index {corpus} {dir}/garbage.db", 1, "not touched"},
        ProgramCase{"ServeMissingIndex", "serve {dir}/none.db --listen 127.0.0.1:0", 1,
                    "cannot open the index"},
        ProgramCase{"ServeDamagedIndex", "serve {dir}/garbage.db --listen 127.0.0.1:0", 1,
                    "garbage.db"},
        ProgramCase{"ServeBadThreads", "serve {dir}/garbage.db --threads 0", 2, "--threads"},
        ProgramCase{"ServeBadConnectionCap", "serve {dir}/garbage.db --max-connections 0", 2,
                    "--max-connections"},
        ProgramCase{"ServeBadRequestTimeout", "serve {dir}/garbage.db --request-timeout 2s", 2,
                    "--request-timeout"},
        ProgramCase{"ServeBadKeepAlive", "serve {dir}/garbage.db --keep-alive 0", 2,
                    "--keep-alive"},
        ProgramCase{"ServeBadListen", "serve {dir}/garbage.db --listen 127.0.0.1:99999", 2,
                    "--listen"},
        ProgramCase{"ServeUnknownOption", "serve {dir}/garbage.db --open-wide", 2,
                    "unknown option"}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return info.param.name; });

// The whole path a user takes: index the sample corpus, serve it, query a copied sentence,
// stop the service with SIGTERM.
TEST(ProgramServeTest, IndexServeQueryStop) {
    test::TempDir dir;
    const std::string index = dir / "sample.db";
    ASSERT_EQ(RunProgram("index " + std::string(ORVANTA_SAMPLE_CORPUS) + " '" + index + "'").status,
              0);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = ORVANTA_SEARCHD_PROGRAM;
    std::string serve = "serve";
    std::string listen = "--listen";
    std::string address = "127.0.0.1:0";
    char* argv[] = {program.data(), serve.data(),   const_cast<char*>(index.c_str()),
                    listen.data(),  address.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    // The first line names the address it listens on.
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) line.push_back(c);
    std::smatch m;
    const bool found = std::regex_search(line, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)"));
    int status = -1;
    if (found) {
        httplib::Client client("127.0.0.1", std::stoi(m[1].str()));
        const std::string sentence = "元代的王祯改用木活字，并设计了一种可以转动的字盘";
        auto r = client.Get(("/s?wd=" + PercentEncodeStrict(sentence) + "&rn=50&pn=0").c_str());
        // No ASSERT before the child is ended.
        EXPECT_TRUE(r);
        if (r) {
            EXPECT_EQ(r->status, 200);
            EXPECT_EQ(test::LongestHighlight(r->body), sentence);
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    close(out[0]);
    ASSERT_TRUE(found) << line;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orvanta::searchd
