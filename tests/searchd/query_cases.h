// One table of queries over the sample corpus with the page each must bring, run against
// every back end of the service (the SQLite index file and PostgreSQL).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "searchd/httplib_config.h"
#include "searchd/text_util.h"
#include "test_support.h"

namespace orvanta::searchd::test {

struct Reply {
    int status = 0;
    std::string body;
    std::string contentType;
    std::string cacheControl;
};

inline Reply Fetch(int port, const std::string& target, const std::string& method = "GET") {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    httplib::Result r = method == "POST" ? client.Post(target.c_str(), "x", "text/plain")
                                         : client.Get(target.c_str());
    Reply reply;
    if (!r) return reply;
    reply.status = r->status;
    reply.body = r->body;
    reply.contentType = r->get_header_value("Content-Type");
    reply.cacheControl = r->get_header_value("Cache-Control");
    return reply;
}

inline std::string QueryTarget(const std::string& wd, int rn = 50, int pn = 0) {
    return "/s?wd=" + PercentEncodeStrict(wd) + "&rn=" + std::to_string(rn) +
           "&pn=" + std::to_string(pn);
}

inline bool IsResultPage(const std::string& page) {
    return page.find("百度搜索") != std::string::npos;
}
inline bool IsNoResultPage(const std::string& page) {
    return page.find("抱歉，没有找到与") != std::string::npos &&
           page.find("检查输入是否正确") != std::string::npos;
}

enum class Kind { Results, NoResults, Home };

struct QueryCase {
    const char* name;
    std::string query;
    Kind kind;
    std::string highlight;  // the longest highlight expected on a result page
};

inline std::vector<QueryCase> SampleQueryCases() {
    return {
        QueryCase{"CopiedSentence", "本文在浙西某茶场布设了四十二个土壤墒情监测点", Kind::Results,
                  "本文在浙西某茶场布设了四十二个土壤墒情监测点"},
        QueryCase{"CopiedFromHtml", "它们通常三五成群活动，性情温和，常在水面露出脊背换气",
                  Kind::Results, "它们通常三五成群活动，性情温和，常在水面露出脊背换气"},
        QueryCase{"CopiedAcrossMarkdownEmphasis", "据此，本文建议老旧小区采用弹性投放时段",
                  Kind::Results, "据此，本文建议老旧小区采用弹性投放时段"},
        QueryCase{"CopiedFromDocx", "社区志愿者每周开设两次小班课程，每次只教一项具体功能",
                  Kind::Results, "社区志愿者每周开设两次小班课程，每次只教一项具体功能"},
        QueryCase{"CharactersChanged", "本文在浙西某茶园布置了四十二个土壤墒情观测点",
                  Kind::Results, "本文在浙西某茶场布设了四十二个土壤墒情监测点"},
        QueryCase{"CharactersInsertedAndLeftOut",
                  "江豚主要以小型的鱼类和虾为食，喜欢在水流平缓的江段觅食", Kind::Results,
                  "江豚主要以小型鱼类和虾为食，喜欢在水流平缓、鱼类丰富的江段觅食"},
        QueryCase{"PartlyCopied", "量子通信网络正在快速发展，元代的王祯改用木活字", Kind::Results,
                  "元代的王祯改用木活字"},
        // Only the first 38 characters are matched, as the web search does; the checker
        // compares exactly those with the highlight.
        QueryCase{"LongerThanTheLimit",
                  "在此基础上，我们提出了一种按坡位分区的灌溉决策模型，把茶园划分为若干个水分响应相"
                  "近的管理单元。",
                  Kind::Results,
                  "在此基础上，我们提出了一种按坡位分区的灌溉决策模型，把茶园划分为若干个水分响"},
        QueryCase{"SurroundingBlanksIgnored", "  \t图书馆夜间共接待读者四千三百余人次 ",
                  Kind::Results, "图书馆夜间共接待读者四千三百余人次"},
        QueryCase{"NotInTheCorpus", "量子计算机的纠错码理论研究进展", Kind::NoResults, ""},
        QueryCase{"TwoCharacters", "茶园", Kind::NoResults, ""},
        QueryCase{"OneCharacter", "茶", Kind::NoResults, ""},
        QueryCase{"Empty", "", Kind::Home, ""}, QueryCase{"OnlyBlanks", "   ", Kind::Home, ""},
        QueryCase{"FtsOperators", "茶园 OR 江豚 NOT 活字*", Kind::NoResults, ""},
        QueryCase{"FtsColumnAndQuotes", "body:\"茶\" NEAR(江 豚)", Kind::NoResults, ""},
        QueryCase{"UnbalancedQuote", "\"元代的王祯改用木活字", Kind::Results,
                  "元代的王祯改用木活字"},
        QueryCase{"MarkupInQuery", "<script>alert(1)</script>", Kind::NoResults, ""}};
}

// The page a query brought, judged the way the checker reads it.
inline void ExpectPage(const QueryCase& c, const Reply& r, const std::string& verifyHostName) {
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
    // A normal page must never look like a verification page to the checker.
    EXPECT_EQ(r.body.find("verifycode"), std::string::npos);
    EXPECT_EQ(r.body.find(verifyHostName), std::string::npos);
    switch (c.kind) {
        case Kind::Results:
            EXPECT_TRUE(IsResultPage(r.body));
            EXPECT_FALSE(IsNoResultPage(r.body));
            EXPECT_EQ(LongestHighlight(r.body), c.highlight);
            break;
        case Kind::NoResults:
            EXPECT_TRUE(IsNoResultPage(r.body));
            EXPECT_EQ(r.body.find("<em>"), std::string::npos);
            break;
        case Kind::Home:
            EXPECT_FALSE(IsNoResultPage(r.body));
            EXPECT_EQ(r.body.find("<em>"), std::string::npos);
            break;
    }
}

}  // namespace orvanta::searchd::test
