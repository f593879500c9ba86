// The page fetcher against a real loopback server: what reaches the file, which notices go
// out, and that a stopped run, a stalled server or endless data cannot hold it.
#include <gtest/gtest.h>

#include "orvanta/core/engine/fetcher.h"
#include "tests/support/engine_support.h"

namespace orvanta {
namespace {

using testing::RecordingSink;
using testing::ResultPage;
using testing::ScratchDir;
using testing::TestServer;

const WString kNetworkTrouble = u"在线比对失败，请检查网络是否正常！";
const WString kVerificationTrouble = u"百度出现验证码，请打开浏览器在百度随便搜索，并输入验证码！";
const WString kOtherTrouble = u"百度出现其他问题，请稍等...！";

FetchContext QuickContext(const std::string& dir, NoticeSink* sink = nullptr) {
    FetchContext c;
    c.notices = sink;
    c.tempDir = dir;
    c.settings.verifyHost = "http://verify.invalid";
    c.settings.connectTimeoutSeconds = 2;
    c.settings.lowSpeedSeconds = 1;
    c.settings.lowSpeedBytes = 64;
    c.settings.totalTimeoutSeconds = 10;
    c.settings.maxPauseMs = 50;
    return c;
}

struct BodyCase {
    const char* name;
    std::string body;
    std::size_t expectedBytes;
};

class DownloadBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(DownloadBodyTest, StoresTheBlocksUpToAZeroBlock) {
    const BodyCase& c = GetParam();
    TestServer server;
    server.server.Get("/page", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(c.body, "text/html");
    });
    server.Start();
    ScratchDir dir;
    FetchContext context = QuickContext(dir.Slash());
    const std::string path = dir.Slash() + "page.tmp";
    EXPECT_TRUE(DownloadUrlToFile(server.Base() + "/page", path, context));
    std::string stored = testing::ReadAll(path);
    EXPECT_EQ(stored.size(), c.expectedBytes);
    EXPECT_EQ(stored, c.body.substr(0, c.expectedBytes));
}

std::string Block(char first, std::size_t size) {
    std::string s(size, 'x');
    if (size > 0) s[0] = first;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, DownloadBodyTest,
    ::testing::Values(
        BodyCase{"Empty", "", 0}, BodyCase{"TwoFullBlocks", Block('a', 2048), 2048},
        BodyCase{"SecondBlockStartsWithZero", Block('a', 1024) + Block('\0', 1024), 1024},
        BodyCase{"FirstBlockStartsWithZero", Block('\0', 3000), 0},
        BodyCase{"ZeroInsideABlockIsKept", std::string("ab\0cd", 5) + Block('e', 1500), 1505},
        BodyCase{"ShortLastBlock", Block('a', 1024) + "tail", 1028}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadImageToFile, AJpegWithAZeroBlockArrivesWhole) {
    // The zero-byte rule is for pages: about one JPEG in forty has a zero at a block start.
    std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(3000, '\x5a') + "\xFF\xD9";
    jpeg[1024] = '\0';
    jpeg[2048] = '\0';
    TestServer server;
    server.server.Get("/cgi-bin/genimg", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(jpeg, "image/jpeg");
    });
    server.Start();
    ScratchDir dir;
    FetchContext context = QuickContext(dir.Slash());
    const std::string path = dir.Slash() + "vcode.jpg";
    EXPECT_TRUE(DownloadImageToFile(server.Base() + "/cgi-bin/genimg?v", path, context));
    EXPECT_EQ(testing::ReadAll(path), jpeg);
}

TEST(DownloadUrlToFile, FollowsRedirectsAndStoresErrorPages) {
    TestServer server;
    server.server.Get(
        "/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
    server.server.Get("/new", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("moved here " + req.get_header_value("User-Agent"), "text/html");
    });
    server.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("not here", "text/html");
    });
    server.Start();
    ScratchDir dir;
    FetchContext context = QuickContext(dir.Slash());
    EXPECT_TRUE(DownloadUrlToFile(server.Base() + "/old", dir.Slash() + "a", context));
    EXPECT_EQ(testing::ReadAll(dir.Slash() + "a"), "moved here Application");
    EXPECT_TRUE(DownloadUrlToFile(server.Base() + "/missing", dir.Slash() + "b", context));
    EXPECT_EQ(testing::ReadAll(dir.Slash() + "b"), "not here");
}

TEST(DownloadUrlToFile, GivesZeroWhenNothingCanBeOpened) {
    ScratchDir dir;
    FetchContext context = QuickContext(dir.Slash());
    const std::string refused = "http://127.0.0.1:" + std::to_string(testing::RefusedPort()) + "/s";
    EXPECT_FALSE(DownloadUrlToFile(refused, dir.Slash() + "page", context));
    TestServer server;
    server.server.Get("/s", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("x", "text/plain");
    });
    server.Start();
    EXPECT_FALSE(
        DownloadUrlToFile(server.Base() + "/s", dir.Slash() + "no/such/folder/page", context));
}

TEST(DownloadUrlToFile, APlantedLinkIsReplacedNotFollowed) {
    TestServer server;
    server.server.Get("/s", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("page body", "text/html");
    });
    server.Start();
    ScratchDir dir;
    ScratchDir outside;
    const std::string victim = outside.Slash() + "precious.txt";
    { std::ofstream(victim) << "keep me"; }
    const std::string page = dir.Slash() + "htmlcode0_0.tmp";
    ASSERT_EQ(::symlink(victim.c_str(), page.c_str()), 0);
    FetchContext context = QuickContext(dir.Slash());
    EXPECT_TRUE(DownloadUrlToFile(server.Base() + "/s", page, context));
    EXPECT_EQ(testing::ReadAll(victim), "keep me");
    struct stat st {};
    ASSERT_EQ(::lstat(page.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testing::ReadAll(page), "page body");
}

TEST(DownloadUrlToFile, EndlessDataIsCutAtTheCap) {
    TestServer server;
    server.server.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/html", [](size_t, httplib::DataSink& sink) {
            static const std::string chunk(16 * 1024, 'z');
            return sink.write(chunk.data(), chunk.size());
        });
    });
    server.Start();
    ScratchDir dir;
    FetchContext context = QuickContext(dir.Slash());
    context.settings.maxPageBytes = 256 * 1024;
    EXPECT_TRUE(DownloadUrlToFile(server.Base() + "/endless", dir.Slash() + "p", context));
    EXPECT_LE(testing::ReadAll(dir.Slash() + "p").size(), 256u * 1024u);
}

TEST(DownloadUrlToFile, ADrippingServerIsGivenUp) {
    TestServer server;
    std::atomic<bool> stop{false};
    server.server.Get("/drip", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/html", [&](size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 20 && !stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return !stop && sink.write("x", 1);
        });
    });
    server.Start();
    ScratchDir dir;
    FetchContext context = QuickContext(dir.Slash());
    // One byte a second is below the low-speed limit: the transfer ends, the URL was opened.
    EXPECT_TRUE(DownloadUrlToFile(server.Base() + "/drip", dir.Slash() + "p", context));
    EXPECT_LT(testing::ReadAll(dir.Slash() + "p").size(), 10u);
    stop = true;
}

// A server whose answers to /s follow a script, one entry per request; the last repeats.
struct ScriptedSearch {
    std::vector<std::function<void(httplib::Response&)>> script;
    std::atomic<int> requests{0};
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> times;

    void Install(httplib::Server& server) {
        server.Get("/s", [this](const httplib::Request&, httplib::Response& res) {
            int n = requests++;
            {
                std::lock_guard lock(mutex);
                times.push_back(std::chrono::steady_clock::now());
            }
            script[std::min<std::size_t>(n, script.size() - 1)](res);
        });
    }
};

auto Page(const std::string& body, int status = 200) {
    return [body, status](httplib::Response& res) {
        res.status = status;
        res.set_content(body, "text/html");
    };
}

// How FetchResultPage gets its pages: each download on its own; through the run's page
// transfer; or that, with the first attempt sent ahead by the caller (a check without pauses
// asks a piece while it keeps the last one). The same requests, notices and verdicts in all.
enum class PageRoute { OwnDownloads, PageTransfer, FirstSentAhead };

class FetchResultPageTest : public ::testing::TestWithParam<PageRoute> {
protected:
    PageKind Fetch(const std::string& path, const std::string& url, MatchList& matches,
                   FetchContext& context) {
        if (GetParam() != PageRoute::OwnDownloads) context.pages = &m_pages;
        if (GetParam() == PageRoute::FirstSentAhead) m_pages.Start(url, context);
        return FetchResultPage(path, url, matches, context);
    }
    PageTransfer m_pages;
};

INSTANTIATE_TEST_SUITE_P(Routes, FetchResultPageTest,
                         ::testing::Values(PageRoute::OwnDownloads, PageRoute::PageTransfer,
                                           PageRoute::FirstSentAhead),
                         [](const ::testing::TestParamInfo<PageRoute>& info) {
                             switch (info.param) {
                                 case PageRoute::OwnDownloads:
                                     return "OwnDownloads";
                                 case PageRoute::PageTransfer:
                                     return "PageTransfer";
                                 default:
                                     return "FirstSentAhead";
                             }
                         });

TEST_P(FetchResultPageTest, AResultOnTheFirstAttemptSendsNothing) {
    TestServer server;
    ScriptedSearch search;
    search.script = {Page(ResultPage("命中的文字"))};
    search.Install(server.server);
    server.Start();
    ScratchDir dir;
    RecordingSink sink;
    FetchContext context = QuickContext(dir.Slash(), &sink);
    MatchList matches;
    EXPECT_EQ(Fetch(dir.Slash() + "p", server.Base() + "/s?wd=x", matches, context),
              PageKind::PageUsable);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0], u"命中的文字");
    EXPECT_TRUE(sink.Notices().empty());
    EXPECT_EQ(search.requests.load(), 1);
}

TEST_P(FetchResultPageTest, TroublePagesAreReportedAndRetried) {
    TestServer server;
    ScriptedSearch search;
    const std::string verification =
        "<form action=\"http://verify.invalid/v\"> verifycode encodeURIComponent verify.invalid";
    search.script = {Page(""), Page("<html>Service Unavailable</html>", 503), Page(verification),
                     Page(ResultPage("终于"))};
    search.Install(server.server);
    server.Start();
    ScratchDir dir;
    RecordingSink sink;
    FetchContext context = QuickContext(dir.Slash(), &sink);
    MatchList matches;
    EXPECT_EQ(Fetch(dir.Slash() + "p", server.Base() + "/s", matches, context),
              PageKind::PageUsable);
    EXPECT_EQ(sink.Texts(NoticeTopic::CheckStatus),
              (std::vector<WString>{kOtherTrouble, kOtherTrouble, kVerificationTrouble}));
    for (const auto& n : sink.Notices()) EXPECT_EQ(n.kind, NoticeKind::Failure);
    EXPECT_EQ(matches, (MatchList{u"终于"}));
    EXPECT_EQ(search.requests.load(), 4);
}

TEST_P(FetchResultPageTest, ANetworkOutageIsReportedUntilTheServiceIsBack) {
    ScratchDir dir;
    TestServer server;
    ScriptedSearch search;
    search.script = {Page(ResultPage("回来了"))};
    search.Install(server.server);
    server.UsePort(testing::UnusedPort());
    RecordingSink sink;
    // The service comes up while the third failure is being shown.
    sink.onNotice = [&](const testing::RecordedNotice&) {
        if (sink.Notices().size() == 3) server.Start();
    };
    FetchContext context = QuickContext(dir.Slash(), &sink);
    MatchList matches;
    EXPECT_EQ(Fetch(dir.Slash() + "p", server.Base() + "/s", matches, context),
              PageKind::PageUsable);
    EXPECT_EQ(sink.Texts(NoticeTopic::CheckStatus), (std::vector<WString>(3, kNetworkTrouble)));
    EXPECT_EQ(search.requests.load(), 1);
}

TEST_P(FetchResultPageTest, AStoppedRunLeavesTheLoop) {
    ScratchDir dir;
    RecordingSink sink;
    std::atomic<bool> keepGoing{true};
    sink.onNotice = [&](const testing::RecordedNotice&) {
        if (sink.Notices().size() == 2) keepGoing = false;
    };
    FetchContext context = QuickContext(dir.Slash(), &sink);
    context.keepGoing = &keepGoing;
    MatchList matches;
    const std::string refused = "http://127.0.0.1:" + std::to_string(testing::RefusedPort()) + "/s";
    EXPECT_EQ(Fetch(dir.Slash() + "p", refused, matches, context), PageKind::PageUnreadable);
    EXPECT_TRUE(context.abandoned);
    EXPECT_EQ(sink.Notices().size(), 2u);
}

TEST_P(FetchResultPageTest, RetryAfterIsHonouredWithinTheCap) {
    TestServer server;
    ScriptedSearch search;
    search.script = {[](httplib::Response& res) {
                         res.status = 429;
                         res.set_header("Retry-After", "1");
                         res.set_content("slow down", "text/html");
                     },
                     [](httplib::Response& res) {
                         res.status = 503;
                         res.set_header("Retry-After", "86400");
                         res.set_content("down for a day", "text/html");
                     },
                     Page(ResultPage("好了"))};
    search.Install(server.server);
    server.Start();
    ScratchDir dir;
    FetchContext context = QuickContext(dir.Slash());
    context.settings.maxPauseMs = 1500;
    MatchList matches;
    EXPECT_EQ(Fetch(dir.Slash() + "p", server.Base() + "/s", matches, context),
              PageKind::PageUsable);
    ASSERT_EQ(search.times.size(), 3u);
    using std::chrono::milliseconds;
    // One second asked, one second waited at least; a day asked, the cap waited.
    EXPECT_GE(search.times[1] - search.times[0], milliseconds(1000));
    EXPECT_GE(search.times[2] - search.times[1], milliseconds(1500));
    EXPECT_LT(search.times[2] - search.times[1], milliseconds(60000));
}

}  // namespace
}  // namespace orvanta
