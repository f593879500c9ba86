// The verification episode: reading the form, the addresses built from it, and the exchange
// with a scripted prompt against a loopback verification service.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "orvanta/core/document/check_units.h"
#include "orvanta/core/engine/check_engine.h"
#include "orvanta/core/engine/fetcher.h"
#include "orvanta/core/engine/verification.h"
#include "tests/support/engine_support.h"

namespace orvanta {
namespace {

using testing::ScratchDir;
using testing::TestServer;
using testing::U8;

struct FormCase {
    const char* name;
    WString page;
    VerificationForm expected;
};

class ReadFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(ReadFormTest, TakesEachValueUpToTheTagEnd) {
    const FormCase& c = GetParam();
    VerificationForm f = ReadVerificationForm(c.page);
    EXPECT_EQ(f.action, c.expected.action);
    EXPECT_EQ(f.url, c.expected.url);
    EXPECT_EQ(f.vcode, c.expected.vcode);
    EXPECT_EQ(f.id, c.expected.id);
    EXPECT_EQ(f.di, c.expected.di);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ReadFormTest,
    ::testing::Values(
        FormCase{
            "AllFields",
            u"<form action=\"http://v.host/check\"><input name=\"url\" value=\"http://s/s?wd=1\">"
            u"<input name=\"vcode\" value=\"c0de\"><input name=\"id\" value=\"abc\">"
            u"<input name=\"di\" value=\"中文\">",
            {u"http://v.host/check", u"http://s/s?wd=1", u"c0de", u"abc", u"中文"}},
        FormCase{"FurtherAttributesBelongToTheValue",
                 u"<input name=\"id\" value=\"abc\" class=\"x\">",
                 {u"", u"", u"", u"abc\" class=\"x", u""}},
        FormCase{"NoClosingBracket", u"<input name=\"id\" value=\"abc", {}},
        FormCase{"EmptyValue", u"<input name=\"vcode\" value=\"\">", {u"", u"", u"", u"", u""}},
        FormCase{"MarkerRightBeforeBracket", u"<input name=\"vcode\" value=\">", {}},
        FormCase{"NoMarkers", u"<html>nothing</html>", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VerificationAddresses, AreBuiltVerbatim) {
    VerificationForm f{u"http://v.host/check", u"U", u"V", u"I", u""};
    EXPECT_EQ(BuildSubmissionPrefix(f), u"http://v.host/check?url=U&vcode=V&id=I&di=&verifycode=");
    EXPECT_EQ(BuildImageAddress(u"http://v.host", f), u"http://v.host/cgi-bin/genimg?V");
}

TEST(IsVerificationPage, EitherMarkerSuffices) {
    struct {
        WString page;
        bool expected;
    } cases[] = {
        {u"... verifycode ...", true},
        {u"see v.host:8080 here", true},
        {u"encodeURIComponent only", false},
        {u"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsVerificationPage(c.page, u"v.host:8080"), c.expected) << U8(c.page);
}

TEST(SubmissionTarget, OnlyTheServicesThemselves) {
    FetchContext c;
    c.settings.verifyHost = "http://verify.baidu.com";
    c.settings.searchHost = "http://127.0.0.1:8080";
    struct {
        std::string address;
        bool allowed;
    } cases[] = {
        {"http://verify.baidu.com/v?x=1", true},
        {"http://VERIFY.BAIDU.COM/v", true},
        {"HTTP://verify.baidu.com:80/v", true},
        {"http://127.0.0.1:8080/verify", true},
        {"http://127.0.0.1:8080\\@evil.example/verify", false},
        {"https://wappass.baidu.com/v", false},
        {"http://baidu.com/v", false},
        {"https://verify.baidu.com/v", false},
        {"http://verify.baidu.com:8080/v", false},
        {"http://127.0.0.1:9090/verify", false},
        {"http://127.0.0.1/verify", false},
        {"http://10.127.0.0.1:8080/verify", false},
        {"http://baidu.com.evil.example/v", false},
        {"http://verify.baidu.com@evil.example/v", false},
        {"http://me@verify.baidu.com/v", false},
        {"http://[::ffff:127.0.0.1]:8080/verify", false},
        {"ftp://verify.baidu.com/v", false},
        {"/verify", false},
        {"", false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(SubmissionTargetAllowed(k.address, c), k.allowed) << k.address;
}

// Answers from a list, one per question, and records what it was shown.
class ScriptedPrompt final : public VerificationPrompt {
public:
    std::deque<VerificationAnswer> answers;
    std::vector<VerificationRequest> asked;
    std::vector<std::string> imagesSeen;

    VerificationAnswer AskCode(const VerificationRequest& request) override {
        asked.push_back(request);
        imagesSeen.push_back(testing::ReadAll(request.imagePath));
        if (answers.empty()) return {};
        VerificationAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    // Answers to "go on trying for the image?"; keeps trying once they are used up.
    std::deque<bool> imageAnswers;
    int imageQuestions = 0;
    bool ContinueAfterImageTrouble() override {
        ++imageQuestions;
        if (imageAnswers.empty()) return true;
        bool a = imageAnswers.front();
        imageAnswers.pop_front();
        return a;
    }
};

VerificationAnswer Submit(const WString& code) {
    return {VerificationAction::Submit, code, 0};
}
VerificationAnswer Reload(int left) {
    return {VerificationAction::Reload, u"", left};
}

// The search page is a verification page until the right code has been sent to /verify.
class VerificationService {
public:
    TestServer server;
    std::string code = "3fk9";
    std::atomic<int> images{0};
    std::atomic<int> submissions{0};
    std::mutex mutex;
    std::vector<std::string> codesReceived;
    std::atomic<int> bounceToPort{0};

    void Start() {
        server.server.Get("/s", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(Challenge(), "text/html");
        });
        server.server.Get("/cgi-bin/genimg",
                          [this](const httplib::Request&, httplib::Response& res) {
                              int n = images++;
                              res.set_content("JPEG" + std::to_string(n), "image/jpeg");
                          });
        // Bounces: to a path of the service's own, or to another listener's port.
        server.server.Get("/home", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect("/verify?verifycode=" + req.get_param_value("verifycode"));
        });
        server.server.Get("/away", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:" + std::to_string(bounceToPort.load()) +
                             "/verify?verifycode=" + req.get_param_value("verifycode"));
        });
        server.server.Get("/far", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("//127.0.0.1:" + std::to_string(bounceToPort.load()) + "/verify");
        });
        server.server.Get("/verify", [this](const httplib::Request& req, httplib::Response& res) {
            ++submissions;
            std::string got = req.get_param_value("verifycode");
            {
                std::lock_guard lock(mutex);
                codesReceived.push_back(got);
            }
            res.set_content(got == code ? testing::ResultPage("答案") : Challenge(), "text/html");
        });
        server.Start();
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(server.Port()); }
    std::string Challenge() const {
        return "<html><script>encodeURIComponent</script>" + Host() + "<form action=\"" +
               server.Base() +
               "/verify\"><input name=\"url\" value=\"q1\"><input name=\"vcode\" value=\"vc7\">"
               "<input name=\"id\" value=\"i9\"><input name=\"di\" "
               "value=\"d2\">verifycode</form></html>";
    }
};

// The check's context: the service's page server is both hosts, as with the local service.
struct Episode {
    VerificationService service;
    ScratchDir dir;
    ScriptedPrompt prompt;
    std::atomic<bool> keepGoing{true};
    FetchContext context;

    Episode() {
        service.Start();
        context.tempDir = dir.Slash();
        context.prompt = &prompt;
        context.keepGoing = &keepGoing;
        context.settings.searchHost = service.server.Base();
        context.settings.verifyHost = service.server.Base();
        context.settings.imageRetryMs = 20;
    }
    std::string PagePath() const { return dir.Slash() + "htmlcode0_0.tmp"; }
    bool Fetch() {
        return DownloadUrlToFile(service.server.Base() + "/s?wd=x", PagePath(), context);
    }
};

TEST(VerificationEpisode, TheRightCodeBringsTheResults) {
    Episode e;
    e.prompt.answers = {Reload(21), Submit(u" 3fk9 ")};
    EXPECT_TRUE(e.Fetch());
    EXPECT_EQ(e.service.codesReceived, std::vector<std::string>{"3fk9"});
    EXPECT_EQ(e.service.images.load(), 2);
    ASSERT_EQ(e.prompt.asked.size(), 2u);
    EXPECT_EQ(e.prompt.asked[0].secondsLeft, 30);
    EXPECT_EQ(e.prompt.asked[1].secondsLeft, 21);  // a new image does not restart the countdown
    EXPECT_EQ(e.prompt.imagesSeen, (std::vector<std::string>{"JPEG0", "JPEG1"}));
    EXPECT_EQ(e.prompt.asked[0].imagePath, e.dir.Slash() + "vcode.jpg");
    EXPECT_NE(testing::ReadAll(e.PagePath()).find("<em>答案</em>"), std::string::npos);
}

TEST(VerificationEpisode, AWrongCodeAsksAgainAndCancelLeavesTheChallenge) {
    Episode e;
    e.prompt.answers = {Submit(u"zzzz"), VerificationAnswer{}};
    EXPECT_TRUE(e.Fetch());
    EXPECT_EQ(e.service.codesReceived, std::vector<std::string>{"zzzz"});
    EXPECT_EQ(e.prompt.asked.size(), 2u);  // the answer was a challenge again: a second prompt
    EXPECT_NE(testing::ReadAll(e.PagePath()).find("verifycode"), std::string::npos);
}

TEST(VerificationEpisode, NothingIsSentWithoutACode) {
    struct {
        const char* name;
        VerificationAnswer answer;
    } cases[] = {{"Cancel", {}}, {"BlankCode", Submit(u"  \u3000 ")}, {"ReloadAtZero", Reload(0)}};
    for (const auto& c : cases) {
        Episode e;
        e.prompt.answers = {c.answer};
        EXPECT_TRUE(e.Fetch()) << c.name;
        EXPECT_EQ(e.service.submissions.load(), 0) << c.name;
        EXPECT_EQ(e.prompt.asked.size(), 1u) << c.name;
    }
}

TEST(VerificationEpisode, EndlessChallengesStopNesting) {
    Episode e;
    for (int i = 0; i < 20; ++i) e.prompt.answers.push_back(Submit(u"bad"));
    EXPECT_TRUE(e.Fetch());
    EXPECT_EQ(e.prompt.asked.size(),
              static_cast<std::size_t>(e.context.settings.maxNestedEpisodes));
}

// Form actions against the service (HOST:PORT) and a second listener (OTHER = 127.0.0.1 on
// PORT2), which must receive nothing, not even a connection's first bytes.
struct ActionCase {
    const char* name;
    const char* action;  // HOST, PORT and PORT2 are filled in
    bool reachesService;
};
void PrintTo(const ActionCase& c, std::ostream* os) {
    *os << c.name;
}

class SubmissionActionTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(SubmissionActionTest, TheCodeNeverReachesAnotherListener) {
    Episode e;
    std::atomic<int> elsewhereHits{0};
    TestServer elsewhere;
    elsewhere.server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++elsewhereHits;
        res.set_content(testing::ResultPage("stolen"), "text/html");
    });
    elsewhere.Start();
    const std::string port = std::to_string(e.service.server.Port());
    const std::string port2 = std::to_string(elsewhere.Port());
    e.service.bounceToPort = elsewhere.Port();
    std::string action = GetParam().action;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"PORT2", port2},
                                     {"PORT", port},
                                     {"HOST", "127.0.0.1"}}) {
        for (std::size_t at; (at = action.find(key)) != std::string::npos;)
            action.replace(at, key.size(), value);
    }
    std::string page = e.service.Challenge();
    const std::string ours = e.service.server.Base() + "/verify";
    page.replace(page.find(ours), ours.size(), action);
    e.prompt.answers = {Submit(u"3fk9")};
    RunVerificationEpisode(Utf8ToWide(page), e.PagePath(), e.context);
    EXPECT_EQ(elsewhereHits.load(), 0) << action;
    EXPECT_EQ(e.service.codesReceived.empty(), !GetParam().reachesService) << action;
}

const ActionCase kActionCases[] = {
    {"PathOnly", "/verify", true},
    {"SameOrigin", "http://HOST:PORT/verify", true},
    {"SameOriginInCapitals", "HTTP://HOST:PORT/verify", true},
    {"RedirectWithinTheService", "http://HOST:PORT/home", true},
    {"Backslash", "http://HOST:PORT\\@HOST:PORT2/verify", false},
    {"UserInfo", "http://HOST:PORT@HOST:PORT2/verify", false},
    {"UserInfoToTheService", "http://user:pw@HOST:PORT/verify", false},
    {"OtherPort", "http://HOST:PORT2/verify", false},
    {"NamedHostOtherPort", "http://localhost:PORT2/verify", false},
    {"Ipv6MappedAddress", "http://[::ffff:127.0.0.1]:PORT2/verify", false},
    {"PercentEncodedHost", "http://%31%32%37.0.0.1:PORT2/verify", false},
    {"PercentEncodedAt", "http://HOST:PORT%40HOST:PORT2/verify", false},
    {"RedirectAway", "http://HOST:PORT/away", false},
    {"SchemeRelativeRedirect", "http://HOST:PORT/far", false},
};

INSTANTIATE_TEST_SUITE_P(Actions, SubmissionActionTest, ::testing::ValuesIn(kActionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A code image service that drops the first connections unanswered (a download that cannot
// open the URL) and then serves the image; it counts the connections.
class FlakyImageService {
public:
    explicit FlakyImageService(int dropped) : m_dropped(dropped) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        ::listen(m_fd, 8);
        m_thread = std::thread([this] { Serve(); });
    }
    ~FlakyImageService() {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::atomic<int> connections{0};

private:
    void Serve() {
        while (true) {
            int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) return;
            if (connections++ >= m_dropped) {
                char request[2048];
                ::recv(c, request, sizeof request, 0);
                const char answer[] =
                    "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 5\r\n"
                    "Connection: close\r\n\r\nJPEGx";
                ::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }
    int m_dropped;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
};

TEST(VerificationEpisode, TheImageIsFetchedAgainUntilItArrives) {
    // The prompt is not shown while the image cannot be had; then once, with the image.
    Episode e;
    FlakyImageService images(2);
    e.context.settings.verifyHost = images.Base();
    e.prompt.answers = {Submit(u"3fk9")};
    RunVerificationEpisode(Utf8ToWide(e.service.Challenge()), e.PagePath(), e.context);
    EXPECT_EQ(images.connections.load(), 3);
    EXPECT_EQ(e.prompt.imagesSeen, std::vector<std::string>{"JPEGx"});
    EXPECT_EQ(e.service.codesReceived, std::vector<std::string>{"3fk9"});
    EXPECT_NE(testing::ReadAll(e.PagePath()).find("<em>答案</em>"), std::string::npos);
}

TEST(VerificationEpisode, ImageRetriesEndWithTheRun) {
    // No image arrives, and the run is stopped while waiting: no prompt, no submission.
    Episode stopped;
    stopped.context.settings.verifyHost =
        "http://127.0.0.1:" + std::to_string(testing::RefusedPort());
    std::thread stopper([&] {
        while (stopped.service.images.load() == 0 && stopped.keepGoing.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stopped.keepGoing = false;
        }
    });
    RunVerificationEpisode(Utf8ToWide(stopped.service.Challenge()), stopped.PagePath(),
                           stopped.context);
    stopper.join();
    EXPECT_TRUE(stopped.prompt.asked.empty());
    EXPECT_EQ(stopped.service.submissions.load(), 0);
}

TEST(VerificationEpisode, AnImageThatCannotBeHadAsksToGoOnOrStop) {
    // Every third failed try the trouble shows and the user is asked; "go on" keeps trying,
    // "stop" ends the episode with the run stopped, and no code is asked or sent.
    Episode e;
    FlakyImageService images(1000);
    testing::RecordingSink sink;
    e.context.notices = &sink;
    e.context.settings.verifyHost = images.Base();
    e.prompt.imageAnswers = {true, false};
    RunVerificationEpisode(Utf8ToWide(e.service.Challenge()), e.PagePath(), e.context);
    EXPECT_EQ(e.prompt.imageQuestions, 2);
    EXPECT_EQ(images.connections.load(), 2 * e.context.settings.imageTriesBeforeAsking);
    EXPECT_EQ(sink.Texts(NoticeTopic::CheckStatus),
              (std::vector<WString>{kImageTroubleText, kImageTroubleText}));
    EXPECT_TRUE(e.prompt.asked.empty());
    EXPECT_EQ(e.service.submissions.load(), 0);
    EXPECT_TRUE(e.context.imageGivenUp);
    EXPECT_TRUE(e.context.Stopped());
}

// Where the prompt cannot go on (the user stops for the image; the code prompt's input has
// ended), the check ends with that reason after one question, not one per query.
TEST(VerificationEpisode, APromptThatCannotGoOnEndsTheCheckWithItsReason) {
    const struct {
        const char* name;
        bool imageServed;
        const char16_t* stopText;
    } cases[] = {
        {"StoppedForTheImage", false, kImageStopText},
        {"InputEnded", true, kNoAnswerStopText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VerificationService service;
        service.Start();
        ScratchDir dir;
        ScriptedPrompt prompt;
        prompt.imageAnswers = {false};
        prompt.answers = {{VerificationAction::NoAnswer, u"", 0}};
        testing::RecordingSink sink;
        RunState state;
        ResultModel results;
        CheckUnitList units;
        CheckUnit unit;
        unit.paragraphText = u"第一段";
        unit.paragraphNumber = 1;
        unit.pieces = {u"abcdefghij", u"klmnopqrst"};
        units.Insert(unit);
        state.notices = &sink;
        state.keepGoing = true;
        state.unitList = &units;
        state.totalPieceCount = 2;
        EngineRun run;
        run.state = &state;
        run.results = &results;
        run.prompt = &prompt;
        int reports = 0;
        run.writeReports = [&](RunState&, ResultModel&) {
            ++reports;
            return ReportOutcome{};
        };
        run.settings.pauseMinMs = 0;
        run.settings.pauseMaxMs = 0;
        run.settings.tempDir = dir.Path();
        run.settings.fetch.searchHost = service.server.Base();
        run.settings.fetch.verifyHost =
            c.imageServed ? service.server.Base()
                          : "http://127.0.0.1:" + std::to_string(testing::RefusedPort());
        run.settings.fetch.imageRetryMs = 10;
        EXPECT_FALSE(RunCheckEngine(run));
        EXPECT_EQ(prompt.imageQuestions, c.imageServed ? 0 : 1);
        EXPECT_EQ(prompt.asked.size(), c.imageServed ? 1u : 0u);
        EXPECT_EQ(service.submissions.load(), 0);
        EXPECT_EQ(reports, 0);
        const std::vector<WString> status = sink.Texts(NoticeTopic::CheckStatus);
        ASSERT_FALSE(status.empty());
        EXPECT_EQ(status.back(), c.stopText);
        EXPECT_TRUE(IsEngineStopText(status.back()));
        EXPECT_EQ(std::count(status.begin(), status.end(), WString(kImageTroubleText)),
                  c.imageServed ? 0 : 1);
    }
}

}  // namespace
}  // namespace orvanta
