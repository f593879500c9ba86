// orvanta-check as a user runs it: its options, exit statuses, summary, JSON and the code
// prompt on standard input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "orvanta/cli/options.h"
#include "searchd/search_service.h"
#include "tests/support/e2e_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using orvanta::cli::ParseOptions;
using orvanta::e2e::ReadAll;
using orvanta::e2e::Scratch;

const std::string kProgram = ORVANTA_CHECK_PROGRAM;
const std::string kSourceDir = ORVANTA_SOURCE_DIR;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs orvanta-check with the arguments, standard input from `input`, in a private cache and
// temporary folder.
Outcome RunCheck(const std::vector<std::string>& args, const Scratch& dir,
                 const std::string& input = "") {
    const fs::path in = dir.Path() / "stdin", out = dir.Path() / "stdout",
                   err = dir.Path() / "stderr";
    { std::ofstream(in) << input; }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argvStore{kProgram};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore{"XDG_CACHE_HOME=" + (dir.Path() / "cache").string(),
                                      "TMPDIR=" + (dir.Path() / "tmp").string(),
                                      "HOME=" + dir.Path().string(), "PATH=/usr/bin:/bin"};
    fs::create_directories(dir.Path() / "tmp");
    std::vector<char*> env;
    for (auto& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    Outcome o;
    if (posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), env.data()) != 0)
        return o;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = ReadAll(out);
    o.err = ReadAll(err);
    return o;
}

TEST(CheckOptions, ParsesAndRefuses) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    } cases[] = {
        {{"a.docx"}, true},
        {{"--corpus", "c", "--json", "--quiet", "a.docx", "b.doc"}, true},
        {{"--search-host=http://h:1", "--verify-host", "http://v", "--pause", "0-10", "a.docx"},
         true},
        {{"--pause", "250", "a.docx"}, true},
        {{"--", "--odd-name.docx"}, true},
        {{}, false},
        {{"--corpus", "c", "--search-host", "http://h", "a.docx"}, false},
        {{"--pause", "300-200", "a.docx"}, false},
        {{"--pause", "x", "a.docx"}, false},
        {{"--search-host", "ftp://h", "a.docx"}, false},
        {{"--limit-keys"}, false},
        {{"--what", "a.docx"}, false},
    };
    for (const auto& c : cases) {
        auto r = ParseOptions(c.args);
        std::string joined;
        for (auto& a : c.args) joined += a + " ";
        EXPECT_EQ(r.ok, c.ok) << joined << r.error;
    }
    auto r = ParseOptions({"--pause", "5-9", "--", "--x.docx"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.pauseMin, 5);
    EXPECT_EQ(r.options.pauseMax, 9);
    EXPECT_EQ(r.options.documents, std::vector<std::string>{"--x.docx"});
}

TEST(CheckProgram, ExitStatuses) {
    Scratch dir;
    const std::string corpus = kSourceDir + "/samples/corpus";
    { std::ofstream(dir.Path() / "broken.docx") << "this is no Word document"; }
    fs::create_directory(dir.Path() / "folder.docx");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* says;  // on standard output, for a document that cannot be checked
    } cases[] = {
        {"Usage", {}, 2, ""},
        {"UnknownOption", {"--frobnicate", "x.docx"}, 2, ""},
        {"NoSuchCorpus", {"--corpus", (dir.Path() / "nothing").string(), "x.docx"}, 2, ""},
        {"MissingLimitKeys",
         {"--corpus", corpus, "--limit-keys", (dir.Path() / "none.txt").string(), "x.docx"},
         2,
         ""},
        {"MissingDocument",
         {"--corpus", corpus, (dir.Path() / "missing.docx").string()},
         1,
         "no such file"},
        {"AFolder", {"--corpus", corpus, (dir.Path() / "folder.docx").string()}, 1, "is a folder"},
        {"NotAWordDocument",
         {"--corpus", corpus, (dir.Path() / "broken.docx").string()},
         1,
         "读取word文档内容失败"},
    };
    for (const auto& c : cases) {
        Outcome o = RunCheck(c.args, dir);
        EXPECT_EQ(o.status, c.status) << c.name << "\n" << o.err;
        EXPECT_NE(o.out.find(c.says), std::string::npos) << c.name << "\n" << o.out;
    }
    // A file that is not there is not taken for a Word failure, and its full path is shown.
    Outcome missing = RunCheck({"--corpus", corpus, "missing.docx"}, dir);
    EXPECT_EQ(missing.err.find("读取word"), std::string::npos) << missing.err;
    EXPECT_NE(missing.out.find("/missing.docx"), std::string::npos) << missing.out;
    EXPECT_EQ(RunCheck({"--help"}, dir).status, 0);
}

TEST(CheckProgram, ChecksTheSampleThesis) {
    Scratch dir;
    const fs::path thesis = dir.Path() / "论文 v1.0" / "thesis.docx";
    fs::create_directories(thesis.parent_path());
    fs::copy_file(kSourceDir + "/samples/thesis.docx", thesis);
    Outcome o = RunCheck({"--corpus", kSourceDir + "/samples/corpus", thesis.string()}, dir);
    ASSERT_EQ(o.status, 0) << o.err;
    const fs::path report = dir.Path() / "论文 v1.0" / "thesis_文章相似度检测报告.doc";
    EXPECT_TRUE(fs::exists(report));
    EXPECT_NE(o.out.find("相似度："), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("去除引用后相似度："), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("单篇最大文字复制比："), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(report.string()), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("恭喜你，检测完成！"), std::string::npos) << o.err;
    // The index went to the cache, not into the corpus.
    bool cached = false;
    for (const auto& e : fs::recursive_directory_iterator(dir.Path() / "cache"))
        cached = cached || e.is_regular_file();
    EXPECT_TRUE(cached);

    // JSON, quietly: one object, the fields a script reads.
    Outcome j = RunCheck(
        {"--quiet", "--json", "--corpus", kSourceDir + "/samples/corpus", thesis.string()}, dir);
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_TRUE(j.err.empty()) << j.err;
    EXPECT_EQ(std::count(j.out.begin(), j.out.end(), '\n'), 1);
    for (const char* key :
         {"\"document\":", "\"report\":\"", "\"similarity\":0.", "\"pieces\":", "\"length\":",
          "\"units\":[{\"index\":0,\"paragraph\":", "\"flagged\":true", "\"flagged_paragraphs\":[",
          "\"sources\":[{\"text\":", "\"flagged\":true,\"title\":\"", "\",\"url\":\"",
          "\"similarity_excluding_quotes\":0.", "\"largest_single_source\":{\"title\":\"",
          "\"chapters\":[{\"title\":\"前言部分\",\"characters\":"}) {
        EXPECT_NE(j.out.find(key), std::string::npos) << key << "\n" << j.out;
    }

    // A report that cannot be put in place: status 3, said as such and never as a success.
    fs::remove(report);
    fs::create_directory(report);
    Outcome r = RunCheck({"--corpus", kSourceDir + "/samples/corpus", thesis.string()}, dir);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(r.err.find("恭喜你"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("检测完成，但报告未能生成！"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("报告未能生成：cannot"), std::string::npos) << r.out;
    Outcome rj = RunCheck(
        {"--quiet", "--json", "--corpus", kSourceDir + "/samples/corpus", thesis.string()}, dir);
    EXPECT_EQ(rj.status, 3);
    EXPECT_NE(rj.out.find("\"report\":null"), std::string::npos) << rj.out;
    EXPECT_NE(rj.out.find("\"error\":\"cannot"), std::string::npos) << rj.out;
}

TEST(CheckProgram, AsksForTheCodeOnStandardInput) {
    Scratch dir;
    orvanta::searchd::ServerOptions options = orvanta::testing::SampleService::Small();
    options.verifyEvery = 5;
    options.fixedCode = "4321";
    orvanta::testing::SampleService server(options);
    ASSERT_TRUE(server.ok()) << server.error();
    fs::copy_file(kSourceDir + "/samples/thesis.docx", dir.Path() / "thesis.docx");
    const std::vector<std::string> args{"--search-host",
                                        server.BaseUrl(),
                                        "--verify-host",
                                        server.BaseUrl(),
                                        "--pause",
                                        "0",
                                        (dir.Path() / "thesis.docx").string()};
    std::string codes;
    for (int i = 0; i < 40; ++i) codes += " 4321 \n";
    struct {
        const char* name;
        std::string input;
        const char* expectedNotice;
        const char* absentNotice;
    } cases[] = {
        // Answered: the check goes on with the service's answer, never with the challenge.
        {"Answered", codes, "vcode.jpg", "百度出现验证码"},
        // No input at all: each prompt is cancelled, the fetcher reports it and asks again.
        {"NoAnswer", "", "百度出现验证码", nullptr},
    };
    for (const auto& c : cases) {
        Outcome o = RunCheck(args, dir, c.input);
        EXPECT_EQ(o.status, 0) << c.name << "\n" << o.err;
        EXPECT_NE(o.err.find(c.expectedNotice), std::string::npos) << c.name << "\n" << o.err;
        if (c.absentNotice != nullptr) {
            EXPECT_EQ(o.err.find(c.absentNotice), std::string::npos) << c.name << "\n" << o.err;
        }
        EXPECT_NE(o.out.find("相似度："), std::string::npos) << c.name;
    }
}

}  // namespace
