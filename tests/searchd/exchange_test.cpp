// Verification exchanges over real HTTP, and the abstract/page rendering rules.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "searchd/code_image.h"
#include "searchd/exchange.h"
#include "searchd/httplib_config.h"
#include "searchd/pages.h"
#include "searchd/search_service.h"
#include "searchd/text_util.h"
#include "test_support.h"
#include "tests/support/sample_service.h"

namespace orvanta::searchd {
namespace {

using test::FormValue;
using test::LongestHighlight;

const std::string kSentence = "毕昇发明了胶泥活字";

struct Form {
    std::string action, url, vcode, id, di;
};

Form ReadForm(const std::string& page) {
    return Form{FormValue(page, "form action=\""), FormValue(page, "name=\"url\" value=\""),
                FormValue(page, "name=\"vcode\" value=\""), FormValue(page, "name=\"id\" value=\""),
                FormValue(page, "name=\"di\" value=\"")};
}

bool IsVerificationPage(const std::string& page, const std::string& hostName) {
    return page.find("encodeURIComponent") != std::string::npos &&
           page.find("verifycode") != std::string::npos && page.find(hostName) != std::string::npos;
}

class VerifyTest : public ::testing::Test {
protected:
    void StartServer(ServerOptions options) {
        m_server = std::make_unique<SearchServer>(options);
        const Status opened = m_server->Open(orvanta::testing::SampleIndexPath());
        ASSERT_TRUE(opened) << opened.message();
        const Status started = m_server->Start();
        ASSERT_TRUE(started) << started.message();
        ASSERT_TRUE(m_server->WaitUntilReady());
    }

    // GET of an absolute address on this server, as the checker would send it.
    httplib::Result GetUrl(const std::string& url) {
        const std::string prefix = m_server->BaseUrl();
        EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
        httplib::Client client("127.0.0.1", m_server->Port());
        return client.Get(url.substr(prefix.size()).c_str());
    }
    std::string Query(const std::string& wd) {
        httplib::Client client("127.0.0.1", m_server->Port());
        auto r = client.Get(("/s?wd=" + PercentEncodeStrict(wd) + "&rn=50&pn=0").c_str());
        return r ? r->body : std::string();
    }
    // The submission exactly as the checker builds it: values verbatim, code appended.
    std::string Submit(const Form& f, const std::string& code) {
        auto r = GetUrl(f.action + "?url=" + f.url + "&vcode=" + f.vcode + "&id=" + f.id +
                        "&di=" + f.di + "&verifycode=" + code);
        return r ? r->body : std::string();
    }

    std::unique_ptr<SearchServer> m_server;
};

TEST_F(VerifyTest, EveryNthQueryMeetsTheVerificationPage) {
    ServerOptions o;
    o.verifyEvery = 3;
    StartServer(o);
    const std::string host = m_server->VerifyHostName();
    EXPECT_EQ(host, "127.0.0.1:" + std::to_string(m_server->Port()));
    std::vector<bool> seen;
    for (int i = 0; i < 7; ++i) seen.push_back(IsVerificationPage(Query(kSentence), host));
    EXPECT_EQ(seen, (std::vector<bool>{false, false, true, false, false, true, false}));
    EXPECT_EQ(m_server->QueriesServed(), 7);
}

TEST_F(VerifyTest, PageCarriesTheFormTheCheckerReads) {
    ServerOptions o;
    o.verifyEvery = 1;
    StartServer(o);
    httplib::Client client("127.0.0.1", m_server->Port());
    auto r = client.Get("/s?wd=abc");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    const std::string page = r->body;
    ASSERT_TRUE(IsVerificationPage(page, m_server->VerifyHostName()));
    EXPECT_EQ(page.find("<em>"), std::string::npos);
    const Form f = ReadForm(page);
    EXPECT_EQ(f.action, m_server->BaseUrl() + "/verify");
    for (const std::string* v : {&f.url, &f.vcode, &f.id, &f.di}) {
        EXPECT_FALSE(v->empty());
        EXPECT_TRUE(IsSafeFormValue(*v)) << *v;
    }
    EXPECT_EQ(PercentDecode(f.url, false), "/s?wd=abc&rn=10&pn=0");
    // Each challenge is new.
    EXPECT_NE(ReadForm(Query("abc")).vcode, f.vcode);
}

TEST_F(VerifyTest, ImageShowsTheCode) {
    ServerOptions o;
    o.verifyEvery = 1;
    StartServer(o);
    const Form f = ReadForm(Query(kSentence));
    const std::string code = m_server->CodeForChallenge(f.vcode);
    ASSERT_EQ(code.size(), 4u);
    // The checker builds the address from its verification host setting; "看不清楚" loads it
    // again and must see the same code.
    for (int load = 0; load < 2; ++load) {
        auto r = GetUrl("http://" + m_server->VerifyHostName() + "/cgi-bin/genimg?" + f.vcode);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
        std::string pixels;
        int w = 0;
        int h = 0;
        ASSERT_TRUE(test::DecodeJpeg(r->body, &pixels, &w, &h));
        EXPECT_EQ(w, kCodeImageWidth);
        EXPECT_EQ(h, kCodeImageHeight);
        EXPECT_EQ(test::ReadCodeDigits(pixels, w, h, 4), code);
    }
}

struct SubmitCase {
    const char* name;
    bool rightCode;
    const char* codeDecoration;  // "%s" = the code itself
    bool tamperId;
    bool tamperDi;
    bool accepted;
};

class SubmitTest : public VerifyTest, public ::testing::WithParamInterface<SubmitCase> {};

TEST_P(SubmitTest, AnswersTheOriginalQueryOnlyForTheRightCode) {
    const SubmitCase& c = GetParam();
    ServerOptions o;
    o.verifyEvery = 1;
    StartServer(o);
    Form f = ReadForm(Query(kSentence));
    std::string code = m_server->CodeForChallenge(f.vcode);
    if (!c.rightCode) code = code == "1111" ? "2222" : "1111";
    std::string sent = c.codeDecoration;
    if (sent.find("%s") != std::string::npos) sent.replace(sent.find("%s"), 2, code);
    if (c.tamperId) f.id[0] = f.id[0] == 'a' ? 'b' : 'a';
    if (c.tamperDi) f.di[0] = f.di[0] == 'a' ? 'b' : 'a';
    const std::string answer = Submit(f, sent);
    const std::string host = m_server->VerifyHostName();
    if (c.accepted) {
        EXPECT_FALSE(IsVerificationPage(answer, host));
        EXPECT_EQ(LongestHighlight(answer), kSentence);
    } else {
        ASSERT_TRUE(IsVerificationPage(answer, host));
        EXPECT_NE(answer.find("验证码输入错误"), std::string::npos);
        const Form again = ReadForm(answer);
        EXPECT_NE(again.vcode, f.vcode);
        // The fresh challenge still leads to the original query.
        EXPECT_EQ(LongestHighlight(Submit(again, m_server->CodeForChallenge(again.vcode))),
                  kSentence);
    }
    // A challenge answers once: the same submission again meets the verification page.
    EXPECT_TRUE(IsVerificationPage(Submit(f, sent), host));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SubmitTest,
    ::testing::Values(SubmitCase{"RightCode", true, "%s", false, false, true},
                      SubmitCase{"RightCodeWithBlanks", true, "%20%s%20", false, false, true},
                      SubmitCase{"WrongCode", false, "%s", false, false, false},
                      SubmitCase{"EmptyCode", true, "", false, false, false},
                      SubmitCase{"CodeWithTail", true, "%s0", false, false, false},
                      SubmitCase{"TamperedId", true, "%s", true, false, false},
                      SubmitCase{"TamperedDi", true, "%s", false, true, false}),
    [](const ::testing::TestParamInfo<SubmitCase>& info) { return info.param.name; });

TEST_F(VerifyTest, UnknownChallengeAsksAgainForTheNamedQuery) {
    ServerOptions o;
    o.verifyEvery = 1000;
    o.fixedCode = "2468";
    StartServer(o);
    const std::string url =
        PercentEncodeStrict("/s?wd=" + PercentEncodeStrict(kSentence) + "&rn=5&pn=0");
    httplib::Client client("127.0.0.1", m_server->Port());
    auto r =
        client.Get(("/verify?url=" + url + "&vcode=feedbeef&id=1&di=2&verifycode=2468").c_str());
    ASSERT_TRUE(r);
    ASSERT_TRUE(IsVerificationPage(r->body, m_server->VerifyHostName()));
    const Form f = ReadForm(r->body);
    EXPECT_EQ(m_server->CodeForChallenge(f.vcode), "2468");
    EXPECT_EQ(LongestHighlight(Submit(f, "2468")), kSentence);
}

TEST_F(VerifyTest, ConfiguredVerificationHostIsWhatThePageNames) {
    ServerOptions o;
    o.verifyEvery = 1;
    o.verifyHost = "http://verify.example.test:8080/";
    StartServer(o);
    EXPECT_EQ(m_server->VerifyHostName(), "verify.example.test:8080");
    const std::string page = Query(kSentence);
    EXPECT_TRUE(IsVerificationPage(page, "verify.example.test:8080"));
    EXPECT_EQ(ReadForm(page).action, "http://verify.example.test:8080/verify");
    EXPECT_NE(page.find("src=\"http://verify.example.test:8080/cgi-bin/genimg?"),
              std::string::npos);
}

struct BadOption {
    const char* name;
    std::string verifyHost;
    std::string fixedCode;
    std::string listenHost;
};

class BadOptionTest : public VerifyTest, public ::testing::WithParamInterface<BadOption> {};

TEST_P(BadOptionTest, StartRefusesWithAReason) {
    ServerOptions o;
    o.verifyHost = GetParam().verifyHost;
    o.fixedCode = GetParam().fixedCode;
    o.listenHost = GetParam().listenHost;
    SearchServer server(o);
    const Status opened = server.Open(orvanta::testing::SampleIndexPath());
    ASSERT_TRUE(opened) << opened.message();
    const Status started = server.Start();
    EXPECT_FALSE(started);
    EXPECT_FALSE(started.message().empty());
    EXPECT_FALSE(server.WaitUntilReady(std::chrono::milliseconds(50)));
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadOptionTest,
    ::testing::Values(BadOption{"OtherScheme", "ftp://127.0.0.1:21", "", "127.0.0.1"},
                      BadOption{"QuoteInHost", "http://a\"onmouseover=\"x", "", "127.0.0.1"},
                      BadOption{"HostWithPath", "http://127.0.0.1:9/verify", "", "127.0.0.1"},
                      BadOption{"ScriptAddress", "javascript:alert(1)", "", "127.0.0.1"},
                      BadOption{"LettersInCode", "", "12a4", "127.0.0.1"},
                      BadOption{"LongCode", "", "123456", "127.0.0.1"},
                      BadOption{"UnknownListenAddress", "", "", "no such host"}),
    [](const ::testing::TestParamInfo<BadOption>& info) { return info.param.name; });

TEST_F(VerifyTest, StopIsPromptAndRepeatable) {
    StartServer(ServerOptions{});
    const int port = m_server->Port();
    m_server->Stop();
    m_server->Stop();
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1, 0);
    EXPECT_FALSE(client.Get("/"));
}

// A corpus passage quoting the no-result page's wording must still give a result page.
TEST(ExchangeTest, QuotedNoResultWordingStaysAResultPage) {
    test::TempDir dir;
    test::WriteFile(dir / "corpus/a.txt",
                    "搜索页面显示抱歉，没有找到与该词相关的网页，请检查输入是否正确。\n");
    std::string err;
    ASSERT_TRUE(BuildIndex(dir / "corpus", dir / "a.db", nullptr, &err)) << err;
    ConnectionPool pool;
    const Status opened = pool.Open(dir / "a.db", 1);
    ASSERT_TRUE(opened) << opened.message();
    ExchangeOptions options;
    options.verifyHost = "http://127.0.0.1:9";
    options.verifyHostName = "127.0.0.1:9";
    SearchExchange exchange(&pool, options);
    const Answer a =
        exchange.Handle("/s?wd=" + PercentEncodeStrict("显示抱歉，没有找到与该词相关的网页"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body.find("抱歉，没有找到与"), std::string::npos);
    EXPECT_NE(a.body.find("百度搜索"), std::string::npos);
    EXPECT_FALSE(LongestHighlight(a.body).empty());
    // The page without results keeps its wording.
    const Answer none = exchange.Handle("/s?wd=" + PercentEncodeStrict("完全不相干的查询内容"));
    EXPECT_NE(none.body.find("抱歉，没有找到与"), std::string::npos);
}

// Challenges nobody answers must not pile up: past the cap the oldest are dropped.
TEST(ExchangeTest, OutstandingChallengesAreCapped) {
    test::TempDir dir;
    test::WriteFile(dir / "corpus/a.txt", "一个很小的语料文件。\n");
    std::string err;
    ASSERT_TRUE(BuildIndex(dir / "corpus", dir / "a.db", nullptr, &err)) << err;
    ConnectionPool pool;
    const Status opened = pool.Open(dir / "a.db", 1);
    ASSERT_TRUE(opened) << opened.message();
    ExchangeOptions options;
    options.verifyEvery = 1;
    options.verifyHost = "http://127.0.0.1:9";
    options.verifyHostName = "127.0.0.1:9";
    SearchExchange exchange(&pool, options);
    auto vcodeOf = [&] {
        return FormValue(exchange.Handle("/s?wd=abc").body, "name=\"vcode\" value=\"");
    };
    const std::string first = vcodeOf();
    ASSERT_FALSE(exchange.CodeForChallenge(first).empty());
    std::string last;
    for (std::size_t i = 0; i < kMaxChallenges; ++i) last = vcodeOf();
    EXPECT_TRUE(exchange.CodeForChallenge(first).empty());
    EXPECT_FALSE(exchange.CodeForChallenge(last).empty());
}

// ---- rendering ------------------------------------------------------------------------------

struct AbstractCase {
    const char* name;
    std::u32string passage;
    size_t begin;
    size_t end;
    std::string highlight;  // what the checker collects from the abstract
    bool cutBefore;
    bool cutAfter;
};

class AbstractTest : public ::testing::TestWithParam<AbstractCase> {};

TEST_P(AbstractTest, HighlightWholeAndEscaped) {
    const AbstractCase& c = GetParam();
    ResultItem item;
    item.passage = c.passage;
    item.highlightBegin = c.begin;
    item.highlightEnd = c.end;
    // Inside a page an abstract never starts at the page's first character, where the
    // checker's scan (which searches from one past the previous find) would not look.
    const std::string html = RenderAbstract(item);
    const std::string inPage = "<div>" + html + "</div>";
    EXPECT_EQ(LongestHighlight(inPage), c.highlight);
    EXPECT_EQ(html.rfind("...", 0) == 0, c.cutBefore);
    EXPECT_EQ(html.size() >= 3 && html.compare(html.size() - 3, 3, "...") == 0, c.cutAfter);
    EXPECT_EQ(test::CountOf(html, "<em>"), c.highlight.empty() ? 0 : 1);
    EXPECT_EQ(html.find("<b"), std::string::npos);
}

std::u32string Long(size_t n) {
    std::u32string s;
    for (size_t i = 0; i < n; ++i) s.push_back(U'甲' + static_cast<char32_t>(i % 50));
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Abstracts, AbstractTest,
    ::testing::Values(AbstractCase{"ShortPassageWhole", U"前文重点后文", 2, 4, "重点", false,
                                   false},
                      AbstractCase{"AtTheStart", U"重点在前", 0, 2, "重点", false, false},
                      AbstractCase{"AtTheEnd", U"重点在后面", 3, 5, "后面", false, false},
                      AbstractCase{"NoHighlight", U"没有重点", 0, 0, "", false, false},
                      AbstractCase{"MarkupEscapedInside", U"a<b>&\"c\"d", 1, 8,
                                   "&lt;b&gt;&amp;\"c\"", false, false},
                      AbstractCase{"OutOfRangeClamped", U"短文", 1, 99, "文", false, false},
                      AbstractCase{"LongPassageMiddle", Long(380), 180, 218,
                                   EncodeUtf8(Long(380).substr(180, 38)), true, true},
                      AbstractCase{"LongPassageStart", Long(380), 0, 38,
                                   EncodeUtf8(Long(380).substr(0, 38)), false, true},
                      AbstractCase{"LongPassageEnd", Long(380), 342, 380,
                                   EncodeUtf8(Long(380).substr(342, 38)), true, false}),
    [](const ::testing::TestParamInfo<AbstractCase>& info) { return info.param.name; });

TEST(ResultPageTest, CorpusTextIsEscaped) {
    ResultPage page;
    page.query = U"查询\"<x>";
    page.total = 1;
    ResultItem item;
    item.title = "<script>alert(1)</script>标题";
    item.url = "a\"onclick=\"x.txt";
    item.passage = U"<img src=x onerror=alert(1)>正文";
    item.highlightBegin = 0;
    item.highlightEnd = 4;
    page.items.push_back(item);
    const std::string html = RenderResultPage(page);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("<x>"), std::string::npos);
    EXPECT_EQ(html.find("a\"onclick"), std::string::npos);
    EXPECT_NE(html.find("百度搜索"), std::string::npos);
    EXPECT_EQ(LongestHighlight(html), "&lt;img");
}

}  // namespace
}  // namespace orvanta::searchd
