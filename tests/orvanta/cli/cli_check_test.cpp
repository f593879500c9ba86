// orvanta-check as a user runs it: its options, exit statuses, summary, JSON and the code
// prompt on standard input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvanta/cli/batch.h"
#include "orvanta/cli/options.h"
#include "searchd/search_service.h"
#include "tests/orvanta/cli/check_program.h"
#include "tests/support/ci.h"
#include "tests/support/e2e_support.h"
#include "tests/support/engine_support.h"

namespace {

namespace fs = std::filesystem;
using orvanta::cli::ParseOptions;
using orvanta::e2e::ReadAll;
using orvanta::e2e::Scratch;
using orvanta::testing::Child;
using orvanta::testing::EndsWithin;
using orvanta::testing::Finish;
using orvanta::testing::Outcome;
using orvanta::testing::RunCheck;
using orvanta::testing::Spawn;
using orvanta::testing::SpawnWith;

const std::string kSourceDir = ORVANTA_SOURCE_DIR;

// The same with standard input and error on a new terminal; `master` is its other end.
Child SpawnOnTerminal(const std::vector<std::string>& args, const Scratch& dir, int& master) {
    Child c;
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return c;
    const std::string slave = ::ptsname(master);
    c.out = dir.Path() / "ttyout";
    c.err = dir.Path() / "ttyerr";  // unused: the terminal has it
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, slave.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_addopen(&actions, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    c.pid = SpawnWith(actions, args, dir);
    posix_spawn_file_actions_destroy(&actions);
    return c;
}

// Waits until the child's standard error holds `text` (false after the time-out).
bool WaitForError(const Child& c, const std::string& text,
                  std::chrono::seconds timeout = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadAll(c.err).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// What a check may leave in the private folder and beside the documents while it runs.
std::vector<std::string> Leftovers(const Scratch& dir) {
    std::vector<std::string> left;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir.Path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("check-", 0) == 0 || name.rfind("htmlcode", 0) == 0 ||
            name.find(".doc.~") != std::string::npos)
            left.push_back(it->path().string());
    }
    return left;
}

// A local search service over the sample corpus, for checks that name it with --search-host.
struct LocalService {
    std::unique_ptr<orvanta::searchd::SearchServer> server;
    explicit LocalService(const Scratch& dir) {
        const std::string index = (dir.Path() / "index.sqlite").string();
        std::string error;
        EXPECT_TRUE(
            orvanta::searchd::BuildIndex(kSourceDir + "/samples/corpus", index, nullptr, &error))
            << error;
        orvanta::searchd::ServerOptions options;
        options.threads = 8;
        server = std::make_unique<orvanta::searchd::SearchServer>(options);
        const orvanta::searchd::Status opened = server->Open(index);
        EXPECT_TRUE(opened) << opened.message();
        const orvanta::searchd::Status started = server->Start();
        EXPECT_TRUE(started) << started.message();
        EXPECT_TRUE(server->WaitUntilReady());
    }
    std::string Url() const { return server->BaseUrl(); }
};

std::string CopyThesis(const Scratch& dir, const std::string& name) {
    const fs::path target = dir.Path() / name;
    fs::create_directories(target.parent_path());
    fs::copy_file(kSourceDir + "/samples/thesis.docx", target,
                  fs::copy_options::overwrite_existing);
    return target.string();
}

// A check of `document` killed after a few pieces, so that its resume journal stays.
void LeaveAJournal(const LocalService& service, const Scratch& dir, const std::string& document) {
    const std::int64_t start = service.server->QueriesServed();
    Child child = Spawn(
        {"--search-host", service.Url(), "--pause", "150", "--no-resume", "--quiet", document}, dir,
        "", "killed");
    while (service.server->QueriesServed() - start < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(child.pid, SIGKILL);
    Finish(child);
}

// The similarity line of a summary.
std::string SimilarityOf(const std::string& out, const std::string& document) {
    auto p = out.find(document + "\n");
    if (p == std::string::npos) return {};
    auto s = out.find("相似度：", p);
    if (s == std::string::npos) return {};
    return out.substr(s, out.find('\n', s) - s);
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
        {{"--jobs", "8", "--resume", "a.docx"}, true},
        {{"--jobs=1", "--no-resume", "a.docx"}, true},
        {{"--jobs", "0", "a.docx"}, false},
        {{"--jobs", "65", "a.docx"}, false},
        {{"--jobs", "-2", "a.docx"}, false},
        {{"--resume", "--no-resume", "a.docx"}, false},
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

// Checks that outlast the stop's grace leave the program without their summaries; what it
// prints then still has every document, in order: the ones done as they are, the one being
// checked and the one not begun said as such, and nothing once it has left.
TEST(CheckBatch, AStopPastItsGraceStillSummarisesEveryDocument) {
    for (const bool json : {false, true}) {
        orvanta::cli::Options options;
        options.json = json;
        orvanta::cli::Batch batch(options);
        batch.documents = {"/a.docx", "/b.docx", "/c.docx"};
        batch.outcomes.resize(3);
        batch.next = 2;  // a and b taken up, c not yet
        const std::string done = json ? "{\"document\":\"/b.docx\"}\n" : "/b.docx\n  done\n";
        batch.Deposit(1, {done, 0});  // not due: a is still being checked
        const std::string text = batch.TakeUnprinted(SIGINT);
        batch.Deposit(0, {"late\n", 3});
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (!json) {
            EXPECT_EQ(text, "/a.docx\n  检测已中断（SIGINT）：未能及时停止，未生成报告\n" + done +
                                "/c.docx\n  未检测（已中断：SIGINT）\n");
            continue;
        }
        ASSERT_EQ(lines.size(), 3u) << text;
        const auto a = nlohmann::json::parse(lines[0], nullptr, false);
        const auto c = nlohmann::json::parse(lines[2], nullptr, false);
        ASSERT_TRUE(a.is_object() && c.is_object()) << text;
        EXPECT_EQ(a["document"], "/a.docx");
        EXPECT_TRUE(a["report"].is_null());
        EXPECT_NE(a.value("error", "").find("检测已中断（SIGINT）"), std::string::npos) << text;
        EXPECT_EQ(lines[1] + "\n", done);
        EXPECT_EQ(c["document"], "/c.docx");
        EXPECT_NE(c.value("error", "").find("未检测"), std::string::npos) << text;
    }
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
    for (const char* key : {"\"document\":",
                            "\"report\":\"",
                            "\"similarity\":0.",
                            "\"pieces\":",
                            "\"length\":",
                            "\"units\":[{\"index\":0,\"paragraph\":",
                            "\"flagged\":true",
                            "\"flagged_paragraphs\":[",
                            "\"sources\":[{\"text\":",
                            "\"flagged\":true,\"checked\":true,\"title\":\"",
                            "\",\"url\":\"",
                            "\"similarity_excluding_quotes\":0.",
                            "\"largest_single_source\":{\"title\":\"",
                            "\"checked\":true",
                            "\"passage\":\"",
                            "\"copied_share\":0.",
                            "\"units_too_short\":0",
                            "\"source_documents\":[{\"title\":\"",
                            "\"warnings\":[]",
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
    // Why, in Chinese and naming the report, then the short code with the system's reason.
    EXPECT_NE(r.out.find("报告未能生成：报告无法写入"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("thesis_文章相似度检测报告.doc（write-failed: "), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(".tmp"), std::string::npos)
        << "a temporary file is no concern of the user's";
    Outcome rj = RunCheck(
        {"--quiet", "--json", "--corpus", kSourceDir + "/samples/corpus", thesis.string()}, dir);
    EXPECT_EQ(rj.status, 3);
    EXPECT_NE(rj.out.find("\"report\":null"), std::string::npos) << rj.out;
    EXPECT_NE(rj.out.find("\"error\":\"write-failed: "), std::string::npos) << rj.out;

    // A corpus index that cannot be written (its name taken by a folder here; a full disk in
    // life) is no usage error: status 3.
    for (const auto& e : fs::recursive_directory_iterator(dir.Path() / "cache")) {
        if (e.path().extension() == ".sqlite") {
            const fs::path index = e.path();
            fs::remove(index);
            fs::create_directory(index);
            break;
        }
    }
    Outcome c =
        RunCheck({"--quiet", "--corpus", kSourceDir + "/samples/corpus", thesis.string()}, dir);
    EXPECT_EQ(c.status, 3) << c.err;
    EXPECT_NE(c.err.find("cannot index"), std::string::npos) << c.err;
}

// A document named through a link is the user's document where the link lies: the report goes
// beside the link, under the link's name, and not into the folder of the file it points at.
TEST(CheckProgram, TheReportOfALinkedDocumentGoesBesideTheLink) {
    Scratch dir;
    fs::create_directories(dir.Path() / "target");
    fs::create_directories(dir.Path() / "我的 论文");
    fs::copy_file(kSourceDir + "/samples/thesis.docx", dir.Path() / "target" / "thesis.docx");
    fs::create_symlink(dir.Path() / "target" / "thesis.docx",
                       dir.Path() / "我的 论文" / "初稿.docx");
    const fs::path named = dir.Path() / "target" / ".." / "我的 论文" / "初稿.docx";
    Outcome o = RunCheck(
        {"--quiet", "--json", "--corpus", kSourceDir + "/samples/corpus", named.string()}, dir);
    ASSERT_EQ(o.status, 0) << o.err;
    const fs::path report = dir.Path() / "我的 论文" / "初稿_文章相似度检测报告.doc";
    EXPECT_TRUE(fs::exists(report));
    EXPECT_FALSE(fs::exists(dir.Path() / "target" / "thesis_文章相似度检测报告.doc"));
    EXPECT_NE(o.out.find("\"report\":\"" + report.string() + "\""), std::string::npos) << o.out;
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "我的 论文" / "初稿.docx"));
}

// Several documents at once, each a full check with its report; the summaries come in the
// order given, whichever check ends first.
TEST(CheckProgram, ChecksDocumentsSideBySide) {
    Scratch dir;
    LocalService service(dir);
    std::vector<std::string> args{"--search-host", service.Url(), "--pause", "0", "--jobs", "3"};
    std::vector<std::string> documents;
    for (const char* name : {"c.docx", "a.docx", "sub/b.docx", "d.docx"}) {
        documents.push_back(CopyThesis(dir, name));
        args.push_back(documents.back());
    }
    args.insert(args.end() - 1, (dir.Path() / "missing.docx").string());
    Outcome o = RunCheck(args, dir);
    EXPECT_EQ(o.status, 1) << o.err;  // the missing one
    std::size_t at = 0;
    const std::string expected = SimilarityOf(o.out, documents[0]);
    EXPECT_FALSE(expected.empty()) << o.out;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        if (i == 3) {
            std::size_t missing = o.out.find("missing.docx", at);
            EXPECT_NE(missing, std::string::npos) << o.out;
            at = missing;
        }
        std::size_t p = o.out.find(documents[i] + "\n", at);
        ASSERT_NE(p, std::string::npos) << documents[i] << "\n" << o.out;
        at = p;
        EXPECT_EQ(SimilarityOf(o.out, documents[i]), expected) << documents[i];
        const std::string report =
            documents[i].substr(0, documents[i].size() - 5) + "_文章相似度检测报告.doc";
        EXPECT_TRUE(fs::exists(report)) << report;
    }
    EXPECT_TRUE(Leftovers(dir).empty());
}

// thesis.docx, its copy saved as thesis.doc and thesis.docx again would all write
// thesis_文章相似度检测报告.doc: the first is checked, the others are refused and say why
// rather than overwrite its report, side by side or one after the other.
TEST(CheckProgram, DocumentsSharingAReportNameAreNotOverwritten) {
    Scratch dir;
    LocalService service(dir);
    const std::string docx = CopyThesis(dir, "thesis.docx");
    const std::string doc = CopyThesis(dir, "thesis.doc");
    for (const char* jobs : {"1", "3"}) {
        Outcome o = RunCheck({"--search-host", service.Url(), "--pause", "0", "--jobs", jobs,
                              "--json", docx, doc, docx},
                             dir);
        EXPECT_EQ(o.status, 3) << jobs << "\n" << o.err;
        std::istringstream lines(o.out);
        std::vector<std::string> objects;
        for (std::string line; std::getline(lines, line);) objects.push_back(line);
        ASSERT_EQ(objects.size(), 3u) << o.out;
        EXPECT_NE(objects[0].find("\"similarity\""), std::string::npos) << objects[0];
        for (std::size_t i = 1; i < 3; ++i) {
            EXPECT_NE(objects[i].find("\"report\":null"), std::string::npos) << objects[i];
            EXPECT_NE(objects[i].find("同名"), std::string::npos) << objects[i];
            EXPECT_NE(objects[i].find(docx), std::string::npos) << objects[i];
        }
        EXPECT_TRUE(fs::exists(dir.Path() / "thesis_文章相似度检测报告.doc"));
        EXPECT_TRUE(Leftovers(dir).empty());
    }
}

// A check whose search host is down retries for ever; four other checks of the same user
// meanwhile run to their end with the right results, and the stuck one still stops on SIGTERM.
TEST(CheckProgram, AStuckCheckBlocksNoOther) {
    Scratch dir;
    LocalService service(dir);
    const std::string down = "http://127.0.0.1:" + std::to_string(orvanta::testing::RefusedPort());
    Child stuck =
        Spawn({"--search-host", down, CopyThesis(dir, "stuck/thesis.docx")}, dir, "", "stuck");
    ASSERT_TRUE(WaitForError(stuck, "在线比对失败，请检查网络是否正常！"));
    Outcome alone = RunCheck(
        {"--search-host", service.Url(), "--pause", "0", CopyThesis(dir, "alone/thesis.docx")},
        dir);
    ASSERT_EQ(alone.status, 0) << alone.err;
    const std::string expected =
        SimilarityOf(alone.out, (dir.Path() / "alone/thesis.docx").string());
    ASSERT_FALSE(expected.empty()) << alone.out;
    std::vector<Child> four;
    std::vector<std::string> documents;
    for (int i = 0; i < 4; ++i) {
        documents.push_back(CopyThesis(dir, "c" + std::to_string(i) + "/thesis.docx"));
        four.push_back(Spawn({"--search-host", service.Url(), "--pause", "0", documents.back()},
                             dir, "", "c" + std::to_string(i)));
    }
    for (int i = 0; i < 4; ++i) {
        Outcome o = Finish(four[static_cast<std::size_t>(i)]);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(SimilarityOf(o.out, documents[static_cast<std::size_t>(i)]), expected) << o.out;
        EXPECT_EQ(o.err.find("另一个检测正在进行"), std::string::npos) << o.err;
    }
    ::kill(stuck.pid, SIGTERM);
    Outcome s = Finish(stuck);
    EXPECT_EQ(s.status, 143) << s.err;
    EXPECT_TRUE(Leftovers(dir).empty());
}

// SIGINT and SIGTERM stop the check as the stop button would, at the next unit boundary, or
// let a report being written finish; either way the work folder and temporary report names
// go, what was done is printed, and the status says which signal came.
TEST(CheckProgram, SignalsStopTheCheckAndLeaveNothing) {
    struct Case {
        const char* name;
        int signal;
        const char* waitFor;  // on standard error, before the signal
        bool midRun;          // and then until the service has answered the check's first query
        int status;
    } cases[] = {
        {"SigintMidRun", SIGINT, "请稍等，正在读取文本.....", true, 130},
        {"SigtermMidRun", SIGTERM, "请稍等，正在读取文本.....", true, 143},
        {"SigintMidReport", SIGINT, "正在生成报告文档......", false, 130},
        {"SigtermMidReport", SIGTERM, "正在生成报告文档......", false, 143},
    };
    Scratch dir;
    LocalService service(dir);
    for (const Case& c : cases) {
        const std::string document = CopyThesis(dir, std::string(c.name) + "/thesis.docx");
        const std::string second = CopyThesis(dir, std::string(c.name) + "/second.docx");
        // 60 ms after every piece: long enough to be caught mid-run.
        const std::int64_t served = service.server->QueriesServed();
        Child child = Spawn({"--search-host", service.Url(), "--pause", "60", document, second},
                            dir, "", c.name);
        ASSERT_TRUE(WaitForError(child, c.waitFor)) << c.name;
        if (c.midRun) {
            // Past the reading, however slow the machine: the first piece has been asked.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (service.server->QueriesServed() == served &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_GT(service.server->QueriesServed(), served) << c.name;
        }
        ::kill(child.pid, c.signal);
        Outcome o = Finish(child);
        EXPECT_EQ(o.status, c.status) << c.name << "\n" << o.err;
        EXPECT_TRUE(Leftovers(dir).empty()) << c.name;
        // What was done: the first document's line, and the second one not checked. A report
        // can be done before the signal lands; the second check then stops in its run.
        EXPECT_NE(o.out.find(document + "\n"), std::string::npos) << c.name << "\n" << o.out;
        const bool secondNotChecked =
            o.out.find(second + "\n  未检测（已中断") != std::string::npos;
        const bool secondStopped = o.out.find(second + "\n  检测已中断") != std::string::npos;
        EXPECT_TRUE(secondNotChecked || (!c.midRun && secondStopped)) << c.name << "\n" << o.out;
        const std::string report =
            document.substr(0, document.size() - 5) + "_文章相似度检测报告.doc";
        if (c.midRun) {
            EXPECT_NE(o.out.find("检测已中断"), std::string::npos) << c.name << "\n" << o.out;
            EXPECT_FALSE(fs::exists(report)) << c.name;
        } else {
            // The report being written was finished and is named; or none was written.
            EXPECT_EQ(fs::exists(report), o.out.find("报告：" + report) != std::string::npos)
                << c.name << "\n"
                << o.out;
        }
    }
}

// A search host that takes the connection and never answers: listening, it never accepts, and
// the kernel completes the connect. The listener is readable once a check has connected.
struct SilentHost {
    int listener = -1;
    std::string url;
    SilentHost() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener < 0 ||
            ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener, 16) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    }
    ~SilentHost() {
        if (listener >= 0) ::close(listener);
    }
    // Until a query waits for an answer here (false after the time-out).
    bool WaitForQuery() const {
        pollfd p{listener, POLLIN, 0};
        return ::poll(&p, 1, 60000) == 1;
    }
};

// orvanta-check with --json against `host`, checking the thesis, once the host holds its first
// query.
void StartHeldByHost(const Scratch& dir, const SilentHost& host, Child& child) {
    ASSERT_FALSE(host.url.empty());
    child = Spawn({"--json", "--search-host", host.url, "--verify-host", host.url, "--pause", "0",
                   CopyThesis(dir, "thesis.docx")},
                  dir);
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(host.WaitForQuery());
}

// The first signal against a host that holds the query unanswered acts within a second or
// two: the download is cut off rather than waited out (the low-speed limit is 15 s), standard
// error says the check is stopping, and the JSON object tells what was done.
TEST(CheckProgram, AStopCutsOffAQueryTheHostHolds) {
    Scratch dir;
    SilentHost host;
    Child child;
    ASSERT_NO_FATAL_FAILURE(StartHeldByHost(dir, host, child));
    ::kill(child.pid, SIGINT);
    // Well inside the host's low-speed limit and the program's grace, on a loaded machine too.
    int status = 0;
    const bool ended = EndsWithin(child.pid, std::chrono::seconds(8), status);
    ASSERT_TRUE(ended) << "the stop waited for the host\n" << ReadAll(child.err);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const std::string err = ReadAll(child.err);
    EXPECT_NE(err.find("正在停止检测（SIGINT），再次中断则立即退出"), std::string::npos) << err;
    EXPECT_EQ(err.find("在线比对失败"), std::string::npos) << "a cut-off is no network trouble\n"
                                                           << err;
    const std::string out = ReadAll(child.out);
    const auto object = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(object.is_object()) << out;
    EXPECT_TRUE(object["report"].is_null()) << out;
    EXPECT_NE(object.value("error", "").find("检测已中断（SIGINT）"), std::string::npos) << out;
    EXPECT_TRUE(Leftovers(dir).empty());
}

// A second signal ends the run at once, without waiting for the first to end it; with --json
// that end is an object too, and the status is the first signal's. Both are sent while the
// program is held (SIGSTOP), so the second comes before the first can end the run.
TEST(CheckProgram, ASecondSignalEndsTheRunWithItsJsonObject) {
    Scratch dir;
    SilentHost host;
    Child child;
    ASSERT_NO_FATAL_FAILURE(StartHeldByHost(dir, host, child));
    ::kill(child.pid, SIGSTOP);
    ::kill(child.pid, SIGINT);
    ::kill(child.pid, SIGTERM);
    ::kill(child.pid, SIGCONT);
    Outcome o = Finish(child);
    EXPECT_EQ(o.status, 130) << o.err;
    const auto object = nlohmann::json::parse(o.out, nullptr, false);
    ASSERT_TRUE(object.is_object()) << o.out;
    EXPECT_TRUE(object["report"].is_null()) << o.out;
    EXPECT_NE(object.value("error", "").find("已强制中断（SIGTERM）"), std::string::npos) << o.out;
    EXPECT_TRUE(Leftovers(dir).empty());
}

// A standard output nobody reads (a pipe that is full) holds no stop: a second signal ends the
// run at once, and the end of the grace ends it too. What the pipe could not take is lost, but
// no line on it is cut into by another, and nothing is left behind.
TEST(CheckProgram, AStandardOutputNobodyReadsHoldsNoStop) {
    struct Case {
        const char* name;
        int signals;
        int endsWithin;  // seconds: the grace and its allowance, or at once
        const char* note;
    };
    const Case cases[] = {{"SecondSignal", 2, 15, "已强制中断（SIGINT）"},
                          {"GraceEnd", 1, 90, "已中断（SIGINT）"}};
    for (const Case& c : cases) {
        Scratch dir;
        SilentHost host;
        ASSERT_FALSE(host.url.empty());
        // The held check first, so that nothing is printed before the stop; then enough
        // refusals that their summaries overfill the pipe.
        std::vector<std::string> args{"--json", "--jobs",
                                      "2",      "--search-host",
                                      host.url, "--verify-host",
                                      host.url, "--pause",
                                      "0",      CopyThesis(dir, "thesis.docx")};
        for (int i = 0; i < 400; ++i)
            args.push_back(
                (dir.Path() / ("missing" + std::to_string(i) + std::string(200, 'x') + ".docx"))
                    .string());
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        const fs::path err = dir.Path() / "err";
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const pid_t pid = SpawnWith(actions, args, dir);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(host.WaitForQuery()) << c.name;
        ::kill(pid, SIGINT);
        // The stopped check's summary and the refusals after it fill the pipe.
        int queued = 0;
        for (int i = 0; i < 600 && queued < 2048; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::ioctl(ends[0], FIONREAD, &queued);
        }
        EXPECT_GE(queued, 2048) << c.name;
        if (c.signals > 1) ::kill(pid, SIGINT);
        int status = 0;
        const bool ended = EndsWithin(pid, std::chrono::seconds(c.endsWithin), status);
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<std::size_t>(n));
        ::close(ends[0]);
        ASSERT_TRUE(ended) << c.name << ": the stop waited for a reader\n" << ReadAll(err);
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), 130) << c.name;
        EXPECT_NE(ReadAll(err).find(c.note), std::string::npos) << c.name << "\n" << ReadAll(err);
        // Every whole line is one object, the stopped check's first; a line cut short by the
        // end is the one the pipe had no room for.
        std::istringstream lines(out);
        std::size_t whole = 0;
        for (std::string line; std::getline(lines, line) && !lines.eof(); ++whole) {
            const auto object = nlohmann::json::parse(line, nullptr, false);
            EXPECT_TRUE(object.is_object()) << c.name << "\n" << line;
            if (whole == 0) {
                EXPECT_NE(object.value("error", "").find("检测已中断（SIGINT）"), std::string::npos)
                    << c.name << "\n"
                    << line;
            }
        }
        EXPECT_GT(whole, 0u) << c.name << "\n" << out;
        EXPECT_TRUE(Leftovers(dir).empty()) << c.name;
    }
}

// A check killed at several points (after some pieces, while writing its report) is taken up
// by the next check of the unchanged document with --resume: the same JSON as an uninterrupted
// check, and over both checks every piece asked once at the service. --no-resume, no terminal
// to ask on, or a changed document start afresh.
TEST(CheckProgram, ResumesAKilledCheck) {
    Scratch dir;
    LocalService service(dir);
    const std::string document = CopyThesis(dir, "resume/thesis.docx");
    auto served = [&] { return service.server->QueriesServed(); };
    const std::vector<std::string> base{"--json", "--quiet", "--search-host", service.Url()};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(document);
        return args;
    };
    std::int64_t before = served();
    Outcome whole = RunCheck(with({"--pause", "0"}), dir);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::int64_t queries = served() - before;
    ASSERT_GT(queries, 20);

    // Killed after `after` answered queries (in the pause that follows), or once the report is
    // being written: right after the engine announces it, since the report is written in
    // memory and saved in one go. A check that ends on its own before the kill lands is run
    // again (its journal is gone with it).
    auto killed = [&](std::int64_t after) {
        for (int attempt = 0;; ++attempt) {
            const std::int64_t start = served();
            std::vector<std::string> args =
                with({"--pause", after > 0 ? "150" : "0", "--no-resume"});
            if (after == 0) args.erase(std::find(args.begin(), args.end(), "--quiet"));
            Child child = Spawn(args, dir, "", "killed");
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            bool endedAlone = false;
            auto reached = [&] {
                if (after > 0) return served() - start >= after;
                return ReadAll(child.err).find("正在生成报告文档") != std::string::npos;
            };
            while (!reached()) {
                int status = 0;
                if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
                    endedAlone = true;
                    break;
                }
                if (std::chrono::steady_clock::now() > deadline) break;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (!endedAlone) {
                if (after > 0) std::this_thread::sleep_for(std::chrono::milliseconds(60));
                ::kill(child.pid, SIGKILL);
                int status = 0;
                endedAlone = ::waitpid(child.pid, &status, 0) == child.pid && WIFEXITED(status);
            }
            if (!endedAlone || attempt >= 4) return served() - start;
        }
    };
    struct Case {
        const char* name;
        std::int64_t after;
    } cases[] = {{"AfterOne", 1}, {"AfterTen", 10}, {"AfterTwenty", 20}, {"InTheReport", 0}};
    for (const Case& c : cases) {
        const std::int64_t first = killed(c.after);
        const std::int64_t start = served();
        Outcome resumed = RunCheck(with({"--pause", "0", "--resume"}), dir);
        EXPECT_EQ(resumed.status, 0) << c.name << resumed.err;
        EXPECT_EQ(resumed.out, whole.out) << c.name;
        EXPECT_EQ(first + served() - start, queries) << c.name;
        EXPECT_TRUE(Leftovers(dir).empty()) << c.name;
    }
    // Afresh, each way: every piece asked again.
    for (const char* flag : {"--no-resume", ""}) {
        killed(10);
        const std::int64_t start = served();
        std::vector<std::string> extra{"--pause", "0"};
        if (*flag) extra.push_back(flag);
        Outcome again = RunCheck(with(extra), dir);
        EXPECT_EQ(again.out, whole.out) << flag;
        EXPECT_EQ(served() - start, queries) << flag;
    }
    // On a terminal, without either option, it asks; "y" goes on.
    {
        const std::int64_t first = killed(10);
        const std::int64_t start = served();
        int master = -1;
        Child child = SpawnOnTerminal(with({"--pause", "0"}), dir, master);
        ASSERT_GT(child.pid, 0);
        std::string screen;
        bool answered = false;
        while (true) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) break;
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;  // the program has ended: its terminal is gone
            screen.append(buffer, static_cast<std::size_t>(n));
            if (!answered && screen.find("上次检测未完成，是否继续？") != std::string::npos) {
                answered = ::write(master, "y\n", 2) == 2;
            }
        }
        Outcome o = Finish(child);
        ::close(master);
        EXPECT_TRUE(answered) << screen;
        EXPECT_EQ(o.status, 0) << screen;
        EXPECT_EQ(o.out, whole.out);
        EXPECT_EQ(first + served() - start, queries);
    }
    // A changed document is another document: nothing of the old check is taken.
    killed(10);
    fs::copy_file(kSourceDir + "/samples/corpus/papers/elderly_smartphone.docx", document,
                  fs::copy_options::overwrite_existing);
    std::int64_t start = served();
    Outcome changed = RunCheck(with({"--pause", "0", "--resume"}), dir);
    EXPECT_EQ(changed.status, 0) << changed.err;
    const std::int64_t changedQueries = served() - start;
    start = served();
    Outcome fresh = RunCheck(with({"--pause", "0", "--no-resume"}), dir);
    EXPECT_EQ(changed.out, fresh.out);
    EXPECT_EQ(changedQueries, served() - start);
}

// When no report can be made (a folder holds its name), the marked copy stays beside the
// document, and the summary and the JSON say where it is.
TEST(CheckProgram, SaysWhereTheMarkedCopyStays) {
    Scratch dir;
    LocalService service(dir);
    const std::string document = CopyThesis(dir, "thesis.docx");
    fs::create_directory(dir.Path() / "thesis_文章相似度检测报告.doc");
    const std::string marked = (dir.Path() / "thesis_抄袭比对.doc").string();
    for (const bool json : {false, true}) {
        std::vector<std::string> args{"--search-host", service.Url(), "--pause", "0", document};
        if (json) args.insert(args.begin(), "--json");
        Outcome o = RunCheck(args, dir);
        EXPECT_EQ(o.status, 3) << o.err;
        EXPECT_TRUE(fs::exists(marked));
        const std::string said =
            json ? "\"marked_copy\":\"" + marked + "\"" : "  标红副本：" + marked + "\n";
        EXPECT_NE(o.out.find(said), std::string::npos) << o.out;
    }
}

// A summary that cannot be written (standard output on a full disk) fails the run: a script
// reading the JSON must not take an empty file for a success.
TEST(CheckProgram, ASummaryThatCannotBeWrittenIsAFailure) {
    Scratch dir;
    LocalService service(dir);
    const std::string document = CopyThesis(dir, "thesis.docx");
    fs::create_symlink("/dev/full", dir.Path() / "fullout");
    Child child = Spawn({"--search-host", service.Url(), "--pause", "0", "--json", document}, dir,
                        "", "full");
    ASSERT_GT(child.pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    const std::string err = ReadAll(child.err);
    EXPECT_NE(err.find("cannot write the summary to standard output"), std::string::npos) << err;
}

// Ctrl-C while the resume question waits for an answer stops the check as anywhere else: it
// ends with its line and its status, not silently once the program's grace has run out.
TEST(CheckProgram, InterruptAtTheResumeQuestion) {
    Scratch dir;
    LocalService service(dir);
    const std::string document = CopyThesis(dir, "thesis.docx");
    LeaveAJournal(service, dir, document);
    int master = -1;
    Child child =
        SpawnOnTerminal({"--search-host", service.Url(), "--pause", "0", document}, dir, master);
    ASSERT_GT(child.pid, 0);
    std::string screen;
    bool interrupted = false;
    while (true) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        screen.append(buffer, static_cast<std::size_t>(n));
        if (!interrupted && screen.find("上次检测未完成，是否继续？") != std::string::npos)
            interrupted = ::kill(child.pid, SIGINT) == 0;
    }
    Outcome o = Finish(child);
    ::close(master);
    EXPECT_TRUE(interrupted) << screen;
    EXPECT_EQ(o.status, 130) << screen;
    EXPECT_NE(o.out.find(document + "\n  检测已中断（SIGINT）"), std::string::npos) << o.out;
    EXPECT_TRUE(Leftovers(dir).empty());
}

// With --corpus the service listens on a new port each time; the journal names the corpus, so
// the next check still takes the killed one's pieces up (and so leaves no journal behind).
TEST(CheckProgram, ResumesAKilledCheckAgainstALocalCorpus) {
    Scratch dir;
    const std::string corpus = kSourceDir + "/samples/corpus";
    const std::string document = CopyThesis(dir, "thesis.docx");
    Outcome whole = RunCheck({"--json", "--quiet", "--corpus", corpus, document}, dir);
    ASSERT_EQ(whole.status, 0) << whole.err;
    Child child = Spawn({"--corpus", corpus, "--pause", "100", document}, dir, "", "killed");
    ASSERT_TRUE(WaitForError(child, "请稍等，正在读取文本....."));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ::kill(child.pid, SIGKILL);
    Finish(child);
    auto journals = [&] {
        int n = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir.Path() / "tmp"))
            n += e.path().filename().string().rfind("resume-", 0) == 0;
        return n;
    };
    ASSERT_EQ(journals(), 1);
    Outcome resumed =
        RunCheck({"--json", "--quiet", "--corpus", corpus, "--resume", document}, dir);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.out, whole.out);
    EXPECT_EQ(journals(), 0);
    EXPECT_TRUE(Leftovers(dir).empty());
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
        int status;
        const char* expectedNotice;
        const char* absentNotice;
    } cases[] = {
        // Answered: the check goes on with the service's answer, never with the challenge.
        {"Answered", codes, 0, "vcode.jpg", "百度出现验证码"},
        // Standard input at its end: no code can ever come, so the first prompt stops the
        // check (a service asking on every query would otherwise be asked for good).
        {"InputEnded", "", 3, "无法输入验证码（输入已结束），在线比对已停止！", nullptr},
    };
    for (const auto& c : cases) {
        Outcome o = RunCheck(args, dir, c.input);
        EXPECT_EQ(o.status, c.status) << c.name << "\n" << o.err;
        EXPECT_NE((o.err + o.out).find(c.expectedNotice), std::string::npos) << c.name << "\n"
                                                                             << o.err << o.out;
        if (c.absentNotice != nullptr) {
            EXPECT_EQ(o.err.find(c.absentNotice), std::string::npos) << c.name << "\n" << o.err;
        }
        if (c.status == 0) {
            EXPECT_NE(o.out.find("相似度："), std::string::npos) << c.name;
        }
    }
}

}  // namespace

namespace {

// With --json every failure is one object on standard output: a run that cannot start at all
// (exit 2, or a corpus that cannot be indexed) has `document` and `report` null and says why.
TEST(CheckProgram, EveryFailureIsOneJsonObject) {
    Scratch dir;
    const std::string corpus = kSourceDir + "/samples/corpus";
    const std::string pipe = (dir.Path() / "keys.fifo").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    { std::ofstream(dir.Path() / "broken.docx") << "this is no Word document"; }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        bool runFailure;  // no document was taken up
    } cases[] = {
        {"NoDocument", {"--json"}, 2, true},
        {"UnknownOption", {"--json", "--frobnicate", "x.docx"}, 2, true},
        {"NoSuchCorpus",
         {"--json", "--corpus", (dir.Path() / "nothing").string(), "x.docx"},
         2,
         true},
        {"MissingLimitKeys",
         {"--json", "--corpus", corpus, "--limit-keys", (dir.Path() / "none.txt").string(),
          "x.docx"},
         2,
         true},
        // A named pipe as the key file is refused at once (it would wait for a writer).
        {"LimitKeysAPipe", {"--json", "--corpus", corpus, "--limit-keys", pipe, "x.docx"}, 2, true},
        {"NotAWordDocument",
         {"--json", "--corpus", corpus, (dir.Path() / "broken.docx").string()},
         1,
         false},
    };
    for (const auto& c : cases) {
        Outcome o = RunCheck(c.args, dir);
        EXPECT_EQ(o.status, c.status) << c.name << "\n" << o.err;
        ASSERT_FALSE(o.out.empty()) << c.name;
        EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1) << c.name << "\n" << o.out;
        const auto object = nlohmann::json::parse(o.out, nullptr, false);
        ASSERT_TRUE(object.is_object()) << c.name << "\n" << o.out;
        EXPECT_TRUE(object["report"].is_null()) << c.name;
        EXPECT_FALSE(object.value("error", "").empty()) << c.name;
        EXPECT_EQ(object["document"].is_null(), c.runFailure) << c.name;
    }
}

// A reader of the summary that has gone (a closed pipe) makes the run fail with 3 and the
// reason, instead of killing it with SIGPIPE.
TEST(CheckProgram, AClosedStandardOutputIsAWriteError) {
    Scratch dir;
    LocalService service(dir);
    const std::string document = CopyThesis(dir, "thesis.docx");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    const fs::path err = dir.Path() / "pipeerr";
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = SpawnWith(
        actions, {"--search-host", service.Url(), "--pause", "0", "--json", document}, dir);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_NE(ReadAll(err).find("cannot write the summary to standard output: Broken pipe"),
              std::string::npos)
        << ReadAll(err);
}

// A file name is bytes: one that is not UTF-8 comes out of the JSON with each such byte as
// \udcXX, so the path decoded the way Python decodes file names (surrogateescape) names the
// very file.
TEST(CheckProgram, FileNamesThatAreNotUtf8RoundTrip) {
    Scratch dir;
    LocalService service(dir);
    const std::string document = CopyThesis(dir, "论文\xff\xfe.docx");
    Outcome o = RunCheck({"--search-host", service.Url(), "--pause", "0", "--json", document}, dir);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string report = (dir.Path() / "论文\xff\xfe_文章相似度检测报告.doc").string();
    ASSERT_TRUE(fs::exists(report));
    auto escaped = [](std::string text) {
        std::string out;
        for (char c : text) {
            if (c == '\xff')
                out += "\\udcff";
            else if (c == '\xfe')
                out += "\\udcfe";
            else
                out.push_back(c);
        }
        return out;
    };
    EXPECT_NE(o.out.find("\"document\":\"" + escaped(document) + "\""), std::string::npos)
        << o.out.substr(0, 300);
    EXPECT_NE(o.out.find("\"report\":\"" + escaped(report) + "\""), std::string::npos)
        << o.out.substr(0, 300);
    EXPECT_EQ(o.out.find("\xEF\xBF\xBD"), std::string::npos);  // no U+FFFD
}

// A folder on a file system of its own (tmpfs), mounted in a mount namespace of this test
// process, which the checks it starts share. Empty when done, else why not here.
std::string MountFolder(const fs::path& at, const char* options) {
    static const std::string entered = [] {
        if (::geteuid() != 0) return std::string("mounting a file system needs root");
        if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("making / private (is / a mount point?): ") + std::strerror(errno);
        return std::string();
    }();
    if (!entered.empty()) return entered;
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options) != 0)
        return std::string("mounting tmpfs: ") + std::strerror(errno);
    return {};
}

// A report that cannot be written (a read-only folder, a full disk) is found out before the
// first query, and the message gives the system's reason.
TEST(CheckProgram, AReportFolderThatCannotTakeTheReportCostsNoQuery) {
    Scratch dir;
    LocalService service(dir);
    const fs::path readOnly = dir.Path() / "ro";
    const fs::path full = dir.Path() / "full";
    for (const fs::path& folder : {readOnly, full}) {
        if (const std::string why = MountFolder(folder, "size=2m"); !why.empty())
            ORVANTA_SKIP_OUTSIDE_CI(why);
        CopyThesis(dir, (folder / "thesis.docx").lexically_relative(dir.Path()).string());
    }
    ASSERT_EQ(::mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    {
        // Filled to the last block.
        std::ofstream filler(full / "filler", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (filler.write(block.data(), block.size())) {
        }
    }
    const struct {
        fs::path folder;
        const char* reason;
    } cases[] = {{readOnly, "Read-only file system"}, {full, "No space left on device"}};
    for (const auto& c : cases) {
        const std::int64_t before = service.server->QueriesServed();
        Outcome o = RunCheck(
            {"--search-host", service.Url(), "--pause", "0", (c.folder / "thesis.docx").string()},
            dir);
        EXPECT_EQ(o.status, 3) << c.reason << "\n" << o.out << o.err;
        EXPECT_NE(o.out.find(c.reason), std::string::npos) << o.out;
        EXPECT_NE(o.out.find(c.folder.string()), std::string::npos) << o.out;
        EXPECT_EQ(service.server->QueriesServed(), before) << c.reason;
    }
    ::umount2(readOnly.c_str(), MNT_DETACH);
    ::umount2(full.c_str(), MNT_DETACH);
}

// A disk that fills up while the document is being checked costs the report only: the scores
// stay in the resume journal, and once there is room again --resume writes the report without
// asking the service anything, with the results of an uninterrupted check.
TEST(CheckProgram, AReportThatFindsTheDiskFullKeepsTheScores) {
    Scratch dir;
    LocalService service(dir);
    const fs::path folder = dir.Path() / "small";
    if (const std::string why = MountFolder(folder, "size=12m"); !why.empty())
        ORVANTA_SKIP_OUTSIDE_CI(why);
    const std::string document =
        CopyThesis(dir, (folder / "thesis.docx").lexically_relative(dir.Path()).string());
    const fs::path report = folder / "thesis_文章相似度检测报告.doc";
    auto args = [&](std::vector<std::string> extra) {
        std::vector<std::string> all{"--json", "--quiet", "--search-host", service.Url()};
        all.insert(all.end(), extra.begin(), extra.end());
        all.push_back(document);
        return all;
    };
    std::int64_t start = service.server->QueriesServed();
    const Outcome whole = RunCheck(args({"--pause", "0"}), dir);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::int64_t queries = service.server->QueriesServed() - start;
    fs::remove(report);

    // Filled once the check is past its look at the folder and has begun asking.
    start = service.server->QueriesServed();
    Child child = Spawn(args({"--pause", "20", "--no-resume"}), dir, "", "filled");
    ASSERT_GT(child.pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (service.server->QueriesServed() == start && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::ofstream filler(folder / "filler", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (filler.write(block.data(), block.size())) {
        }
    }
    const Outcome full = Finish(child);
    EXPECT_EQ(full.status, 3) << full.err;
    EXPECT_NE(full.out.find("\"error\":\"no-space: "), std::string::npos) << full.out;
    EXPECT_FALSE(fs::exists(report));
    EXPECT_EQ(service.server->QueriesServed() - start, queries);

    fs::remove(folder / "filler");
    start = service.server->QueriesServed();
    const Outcome resumed = RunCheck(args({"--pause", "0", "--resume"}), dir);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.out, whole.out);
    EXPECT_EQ(service.server->QueriesServed(), start) << "the scores were asked for again";
    EXPECT_TRUE(fs::exists(report));
    EXPECT_TRUE(Leftovers(dir).empty());
    ::umount2(folder.c_str(), MNT_DETACH);
}

// The corpus index is built once and then used as it is, without the indexing notice; a
// cached index that is damaged is put aside under a name the message gives and built anew.
TEST(CheckProgram, TheCorpusCacheIsReusedAndADamagedOneRebuilt) {
    Scratch dir;
    const std::string corpus = kSourceDir + "/samples/corpus";
    const std::string document = CopyThesis(dir, "thesis.docx");
    const std::vector<std::string> args{"--corpus", corpus, document};
    Outcome first = RunCheck(args, dir);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("正在建立语料索引"), std::string::npos) << first.err;
    Outcome again = RunCheck(args, dir);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("正在建立语料索引"), std::string::npos) << again.err;

    fs::path index;
    for (const auto& e : fs::directory_iterator(dir.Path() / "cache" / "orvanta"))
        if (e.path().extension() == ".sqlite") index = e.path();
    ASSERT_FALSE(index.empty());
    { std::ofstream(index, std::ios::binary | std::ios::trunc) << std::string(8192, '\x5a'); }
    Outcome damaged = RunCheck(args, dir);
    EXPECT_EQ(damaged.status, 0) << damaged.err;
    const std::string aside = index.string() + ".damaged";
    EXPECT_NE(damaged.err.find(aside), std::string::npos) << damaged.err;
    EXPECT_NE(damaged.err.find("正在建立语料索引"), std::string::npos) << damaged.err;
    EXPECT_TRUE(fs::exists(aside));
    EXPECT_EQ(SimilarityOf(damaged.out, document), SimilarityOf(first.out, document));
}

}  // namespace

namespace {

// Named pipes where orvanta-check reads files (./LimitKeys.txt, the resume journal) hold
// nothing up: opening one for reading would wait for a writer for good, with the stop
// signals of no help.
TEST(CheckProgram, NamedPipesHoldNoCheck) {
    Scratch dir;
    LocalService service(dir);
    const std::string document = CopyThesis(dir, "thesis.docx");
    // Its journal is then replaced by a pipe.
    LeaveAJournal(service, dir, document);
    std::vector<fs::path> journals;
    for (const auto& e : fs::recursive_directory_iterator(dir.Path() / "tmp"))
        if (e.path().filename().string().rfind("resume-", 0) == 0) journals.push_back(e.path());
    ASSERT_EQ(journals.size(), 1u);
    fs::remove(journals[0]);
    ASSERT_EQ(::mkfifo(journals[0].c_str(), 0600), 0);
    const fs::path work = dir.Path() / "work";
    fs::create_directories(work);
    ASSERT_EQ(::mkfifo((work / "LimitKeys.txt").c_str(), 0600), 0);

    Child c;
    c.out = dir.Path() / "pipesout";
    c.err = dir.Path() / "pipeserr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    c.pid = SpawnWith(
        actions, {"--search-host", service.Url(), "--pause", "0", "--resume", "--json", document},
        dir);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(c.pid, 0);
    int status = 0;
    const bool ended = EndsWithin(c.pid, std::chrono::seconds(60), status);
    ASSERT_TRUE(ended) << "the check waited on a pipe\n" << ReadAll(c.err);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(c.err);
    const std::string out = ReadAll(c.out);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find("\"similarity\":"), std::string::npos) << out;
}

}  // namespace

namespace {

// Before any check has begun (a large corpus being indexed) there is nothing to finish: a
// Ctrl-C ends the run there and then, with its JSON object, instead of waiting for the index.
TEST(CheckProgram, AnInterruptWhileIndexingEndsTheRunAtOnce) {
    Scratch dir;
    const fs::path corpus = dir.Path() / "corpus";
    fs::create_directories(corpus);
    std::mt19937 random(1);
    const std::u16string chars =
        u"的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发";
    for (int i = 0; i < 1500; ++i) {
        std::u16string text;
        for (int k = 0; k < 6000; ++k) text.push_back(chars[random() % chars.size()]);
        std::ofstream(corpus / ("doc" + std::to_string(i) + ".txt")) << orvanta::WideToUtf8(text);
    }
    const std::string document = CopyThesis(dir, "thesis.docx");
    Child child = Spawn({"--json", "--corpus", corpus.string(), document}, dir);
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitForError(child, "正在建立语料索引"));
    ::kill(child.pid, SIGINT);
    Outcome o = Finish(child);
    EXPECT_EQ(o.status, 130) << o.err;
    const auto object = nlohmann::json::parse(o.out, nullptr, false);
    ASSERT_TRUE(object.is_object()) << o.out;
    EXPECT_TRUE(object["document"].is_null()) << o.out;
    EXPECT_NE(object.value("error", "").find("未开始检测"), std::string::npos) << o.out;
    EXPECT_TRUE(Leftovers(dir).empty());
}

}  // namespace
