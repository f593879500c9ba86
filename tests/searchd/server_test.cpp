// The service over real HTTP on a free loopback port, judged the way the checker reads pages.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "query_cases.h"
#include "searchd/httplib_config.h"
#include "searchd/search_service.h"
#include "searchd/text_util.h"
#include "test_support.h"
#include "tests/support/sample_service.h"

namespace orvanta::searchd {
namespace {

using test::CountOf;
using test::FormValue;
using test::LongestHighlight;

using test::Fetch;
using test::IsNoResultPage;
using test::IsResultPage;
using test::QueryCase;
using test::QueryTarget;
using test::Reply;

// One index of the sample corpus and one server for the whole suite.
class SampleServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server = std::make_unique<SearchServer>();
        const Status opened = s_server->Open(orvanta::testing::SampleIndexPath());
        ASSERT_TRUE(opened) << opened.message();
        const Status started = s_server->Start();
        ASSERT_TRUE(started) << started.message();
        ASSERT_TRUE(s_server->WaitUntilReady());
    }
    static void TearDownTestSuite() { s_server.reset(); }
    static int Port() { return s_server->Port(); }

    static std::unique_ptr<SearchServer> s_server;
};
std::unique_ptr<SearchServer> SampleServer::s_server;

class QueryTest : public SampleServer, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryTest, PageKindAndHighlight) {
    const QueryCase& c = GetParam();
    test::ExpectPage(c, Fetch(Port(), QueryTarget(c.query)), s_server->VerifyHostName());
}

INSTANTIATE_TEST_SUITE_P(Queries, QueryTest, ::testing::ValuesIn(test::SampleQueryCases()),
                         [](const ::testing::TestParamInfo<QueryCase>& info) {
                             return info.param.name;
                         });

TEST_F(SampleServer, QueryTextIsEscapedOnEveryPage) {
    for (const std::string q : {"<b>元代的王祯改用木活字", "<script>x</script>"}) {
        const Reply r = Fetch(Port(), QueryTarget(q));
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.body.find("<b>"), std::string::npos);
        EXPECT_EQ(r.body.find("<script>x"), std::string::npos);
        EXPECT_NE(r.body.find("&lt;"), std::string::npos);
    }
}

// The checker takes a page with "verifycode" or the verification host name in it for the
// verification page; an echoed query must not make a result page look like one.
TEST_F(SampleServer, EchoedQueryNeverCarriesTheVerificationMarkers) {
    const std::string host = s_server->VerifyHostName();
    for (const std::string& q : std::vector<std::string>{
             "verifycode", "元代的王祯改用木活字verifycode", "see " + host + " now"}) {
        const Reply r = Fetch(Port(), QueryTarget(q));
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.body.find("verifycode"), std::string::npos) << q;
        EXPECT_EQ(r.body.find(host), std::string::npos) << q;
        EXPECT_NE(r.body.find("&#"), std::string::npos) << q;
    }
}

TEST_F(SampleServer, LongQueryNamesTheIgnoredPart) {
    const std::string q =
        "在此基础上，我们提出了一种按坡位分区的灌溉决策模型，把茶园划分为若干个水分响应相近的管理单"
        "元。";
    const Reply r = Fetch(Port(), QueryTarget(q));
    EXPECT_NE(r.body.find("“应相近的管理单元。”及其后面的字词均被忽略"), std::string::npos);
    // A very long query (a whole page of text) still gets a page.
    std::string huge;
    while (test::Utf8Length(huge) < 600) huge += "元代的王祯改用木活字";
    const Reply big = Fetch(Port(), QueryTarget(huge));
    EXPECT_EQ(big.status, 200);
    EXPECT_TRUE(IsResultPage(big.body));
}

TEST_F(SampleServer, ResultCarriesTitleAndSourceAddress) {
    const Reply r = Fetch(Port(), QueryTarget("市图书馆在工作日将闭馆时间由晚上六点延长到十点"));
    EXPECT_NE(r.body.find("市图书馆试行夜间开放 首周接待读者超过四千人次"), std::string::npos);
    EXPECT_NE(r.body.find("news/library_night.html"), std::string::npos);
    EXPECT_EQ(CountOf(r.body, "<em>"), CountOf(r.body, "</em>"));
}

struct BadRequest {
    const char* name;
    std::string method;
    std::string target;
    int status;
};

class BadRequestTest : public SampleServer, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(BadRequestTest, ClearStatusNoCrash) {
    const BadRequest& c = GetParam();
    const Reply r = Fetch(Port(), c.target, c.method);
    EXPECT_EQ(r.status, c.status) << c.target.substr(0, 80);
    // The server is still there afterwards.
    EXPECT_EQ(Fetch(Port(), QueryTarget("元代的王祯改用木活字")).status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, BadRequestTest,
    ::testing::Values(
        BadRequest{"UnknownPath", "GET", "/nothing", 404},
        BadRequest{"CorpusFileNotServed", "GET", "/papers/irrigation_abstract.txt", 404},
        BadRequest{"TraversalNotServed", "GET", "/../../etc/passwd", 404},
        BadRequest{"SearchPathWithSlash", "GET", "/s/?wd=abc", 404},
        BadRequest{"PostRefused", "POST", "/s?wd=abc", 405},
        BadRequest{"OverlongTarget", "GET", "/s?wd=" + std::string(9000, 'a'), 414},
        BadRequest{"MalformedEscapes", "GET", "/s?wd=%ZZ%E4%B8&rn=%&pn=%%", 200},
        BadRequest{"InvalidUtf8", "GET", "/s?wd=%FF%FE%C0%80%ED%A0%80abc", 200},
        BadRequest{"NulInQuery", "GET", "/s?wd=%E5%85%83%00%E4%BB%A3%E7%9A%84", 200},
        BadRequest{"BadNumbers", "GET", "/s?wd=%E5%85%83%E4%BB%A3%E7%9A%84&rn=-5&pn=abc", 200},
        BadRequest{"HugeNumbers", "GET",
                   "/s?wd=%E5%85%83%E4%BB%A3%E7%9A%84&rn=99999999999999&pn=99999999999", 200},
        BadRequest{"RepeatedKeys", "GET", "/s?wd=a&wd=b&rn=1&rn=2", 200},
        BadRequest{"UnknownImage", "GET", "/cgi-bin/genimg?0123456789abcdef", 404},
        BadRequest{"ImageWithoutCode", "GET", "/cgi-bin/genimg", 404},
        BadRequest{"SubmissionWithoutFields", "GET", "/verify", 200}),
    [](const ::testing::TestParamInfo<BadRequest>& info) { return info.param.name; });

// A corpus big enough to page through.
class PagingServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<test::TempDir>();
        std::string text;
        for (int i = 0; i < 80; ++i) {
            text += "第" + std::to_string(i) + "号样本段落里都有共同的检索短语，其余部分编号" +
                    std::to_string(i * 7919) + "各不相同。\n";
        }
        test::WriteFile(*s_dir / "corpus/many.txt", text);
        std::string err;
        ASSERT_TRUE(BuildIndex(*s_dir / "corpus", *s_dir / "many.db", nullptr, &err)) << err;
        s_server = std::make_unique<SearchServer>();
        const Status opened = s_server->Open(*s_dir / "many.db");
        ASSERT_TRUE(opened) << opened.message();
        const Status started = s_server->Start();
        ASSERT_TRUE(started) << started.message();
        ASSERT_TRUE(s_server->WaitUntilReady());
    }
    static void TearDownTestSuite() {
        s_server.reset();
        s_dir.reset();
    }
    static std::unique_ptr<test::TempDir> s_dir;
    static std::unique_ptr<SearchServer> s_server;
};
std::unique_ptr<test::TempDir> PagingServer::s_dir;
std::unique_ptr<SearchServer> PagingServer::s_server;

TEST_F(PagingServer, RnIsCappedAndPnPages) {
    struct Case {
        int rn;
        int pn;
        int results;
    };
    const Case cases[] = {{10, 0, 10},  {50, 0, 50}, {500, 0, 50},
                          {50, 60, 20}, {50, 80, 0}, {0, 0, 1}};
    for (const Case& c : cases) {
        const Reply r = Fetch(s_server->Port(), QueryTarget("都有共同的检索短语", c.rn, c.pn));
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(CountOf(r.body, "class=\"result c-container\""), c.results)
            << "rn=" << c.rn << " pn=" << c.pn;
        EXPECT_TRUE(IsResultPage(r.body));
    }
}

}  // namespace
}  // namespace orvanta::searchd
