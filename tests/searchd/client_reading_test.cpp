// The service's pages read by the checker's own code: the page verdict and highlight scan of
// the result parser, and the verification page's markers and form as the code episode reads
// them. The other service tests judge pages with re-implemented rules; these catch a page
// that those rules accept but the checker would read otherwise.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "orvanta/core/engine/result_page.h"
#include "orvanta/core/engine/verification.h"
#include "searchd/httplib_config.h"
#include "searchd/search_service.h"
#include "searchd/text_util.h"
#include "test_support.h"
#include "tests/support/sample_service.h"

namespace orvanta::searchd {
namespace {

const std::string kSentence = "本文在浙西某茶场布设了四十二个土壤墒情监测点";

class ClientReading : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_dir = std::make_unique<test::TempDir>(); }
    static void TearDownTestSuite() { s_dir.reset(); }

    void StartServer(int verifyEvery) {
        ServerOptions options;
        options.verifyEvery = verifyEvery;
        m_server = std::make_unique<SearchServer>(options);
        const Status opened = m_server->Open(orvanta::testing::SampleIndexPath());
        ASSERT_TRUE(opened) << opened.message();
        const Status started = m_server->Start();
        ASSERT_TRUE(started) << started.message();
        ASSERT_TRUE(m_server->WaitUntilReady());
    }
    std::string Get(const std::string& target) {
        httplib::Client client("127.0.0.1", m_server->Port());
        client.set_read_timeout(10, 0);
        auto r = client.Get(target.c_str());
        return r ? r->body : std::string();
    }
    // The query exactly as the checker sends it.
    std::string Query(const std::string& wd) {
        return Get("/s?wd=" + PercentEncodeStrict(wd) + "&rn=50&pn=0");
    }
    WString HostName() const { return Utf8ToWide(m_server->VerifyHostName()); }
    // The checker parses the page from the file the fetcher saved.
    PageKind Parse(const std::string& page, MatchList& matches) {
        const std::string path = *s_dir / ("page" + std::to_string(++m_pages) + ".tmp");
        test::WriteFile(path, page);
        return ParseResultPage(path, matches, HostName());
    }

    static std::unique_ptr<test::TempDir> s_dir;
    std::unique_ptr<SearchServer> m_server;
    int m_pages = 0;
};
std::unique_ptr<test::TempDir> ClientReading::s_dir;

struct PageCase {
    const char* name;
    std::string query;
    PageKind kind;
    std::string match;  // the passage the checker collects; empty for none
};

class ClientVerdictTest : public ClientReading, public ::testing::WithParamInterface<PageCase> {};

TEST_P(ClientVerdictTest, VerdictAndCollectedPassage) {
    StartServer(0);
    const PageCase& c = GetParam();
    const std::string page = Query(c.query);
    MatchList matches;
    EXPECT_EQ(Parse(page, matches), c.kind);
    EXPECT_EQ(matches, c.match.empty() ? MatchList{} : MatchList{Utf8ToWide(c.match)});
    // The download would start a code episode on any page naming the verification host or
    // "verifycode"; an ordinary page must never do so.
    EXPECT_FALSE(IsVerificationPage(Utf8ToWide(page), HostName()));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ClientVerdictTest,
    ::testing::Values(PageCase{"CopiedSentence", kSentence, PageKind::PageUsable, kSentence},
                      PageCase{"EditedCopy", "本文在浙西某茶园布置了四十二个土壤墒情观测点",
                               PageKind::PageUsable, kSentence},
                      PageCase{"NotInTheCorpus", "量子计算机的纠错码理论研究进展",
                               PageKind::PageUsable, ""},
                      PageCase{"TooShort", "茶园", PageKind::PageUsable, ""},
                      PageCase{"EchoedVerificationWord", "元代的王祯改用木活字verifycode",
                               PageKind::PageUsable, "元代的王祯改用木活字"}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return info.param.name; });

// The whole code exchange as the checker performs it: the verdict, the form read by its
// markers, the submission built from the values verbatim, then the answer parsed again.
struct SubmissionCase {
    const char* name;
    bool rightCode;
    PageKind answerKind;
    std::string answerMatch;
};

class ClientSubmissionTest : public ClientReading,
                             public ::testing::WithParamInterface<SubmissionCase> {};

TEST_P(ClientSubmissionTest, FormAndAnswerReadByTheChecker) {
    const SubmissionCase& c = GetParam();
    StartServer(1);
    const std::string page = Query(kSentence);
    MatchList matches;
    ASSERT_EQ(Parse(page, matches), PageKind::PageVerification);
    EXPECT_TRUE(matches.empty());

    const VerificationForm form = ReadVerificationForm(Utf8ToWide(page));
    EXPECT_EQ(WideToUtf8(form.action), m_server->BaseUrl() + "/verify");
    EXPECT_FALSE(form.url.empty());
    EXPECT_FALSE(form.id.empty());
    EXPECT_FALSE(form.di.empty());
    const std::string vcode = WideToUtf8(form.vcode);
    std::string code = m_server->CodeForChallenge(vcode);
    ASSERT_EQ(code.size(), 4u);
    if (!c.rightCode) code = code == "1111" ? "2222" : "1111";

    // The image address comes from the checker's verification host setting.
    const std::string image =
        WideToUtf8(BuildImageAddress(Utf8ToWide("http://" + m_server->VerifyHostName()), form));
    ASSERT_EQ(image.rfind(m_server->BaseUrl(), 0), 0u) << image;
    {
        httplib::Client client("127.0.0.1", m_server->Port());
        auto r = client.Get(image.substr(m_server->BaseUrl().size()).c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
    }

    const std::string submission = WideToUtf8(BuildSubmissionPrefix(form) + Utf8ToWide(code));
    ASSERT_EQ(submission.rfind(m_server->BaseUrl(), 0), 0u) << submission;
    const std::string answer = Get(submission.substr(m_server->BaseUrl().size()));
    MatchList answerMatches;
    EXPECT_EQ(Parse(answer, answerMatches), c.answerKind);
    EXPECT_EQ(answerMatches,
              c.answerMatch.empty() ? MatchList{} : MatchList{Utf8ToWide(c.answerMatch)});
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ClientSubmissionTest,
    ::testing::Values(SubmissionCase{"RightCode", true, PageKind::PageUsable, kSentence},
                      SubmissionCase{"WrongCode", false, PageKind::PageVerification, ""}),
    [](const ::testing::TestParamInfo<SubmissionCase>& info) { return info.param.name; });

// 230 characters of three UTF-8 bytes each.
const std::string kLongTitle = [] {
    std::string t;
    for (int i = 0; i < 46; ++i) t += "很长的标题";
    return t;
}();
const std::string kMarkerTitle =
    "encodeURIComponent 与 verifycode：抱歉，没有找到与 <em>请检查输入是否正确</em>";

// The sample corpus's documents as result blocks name them: the declared title (HTML
// <title>, Markdown heading, .docx core title) or the file name, and the path.
struct SampleSourceCase {
    const char* name;
    std::string query;
    std::string title;
    std::string url;
    std::size_t minBlocks;  // results on the page
};

class ClientSampleSourceTest : public ClientReading,
                               public ::testing::WithParamInterface<SampleSourceCase> {};

TEST_P(ClientSampleSourceTest, TheBlockWithTheLongestHighlightNamesItsDocument) {
    StartServer(0);
    const SampleSourceCase& c = GetParam();
    const std::string page = Query(c.query);
    std::size_t blocks = 0;
    for (std::size_t at = page.find("class=\"result"); at != std::string::npos;
         at = page.find("class=\"result", at + 1))
        ++blocks;
    EXPECT_GE(blocks, c.minBlocks);
    MatchList matches;
    MatchSourceList sources;
    ASSERT_EQ(ClassifyPageText(Utf8ToWide(page), matches, HostName(), &sources),
              PageKind::PageUsable);
    ASSERT_EQ(matches.size(), 1u);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(WideToUtf8(sources[0].title), c.title);
    EXPECT_EQ(WideToUtf8(sources[0].url), c.url);
    // The named document holds the passage the piece is scored against.
    const std::string file = test::ReadFile(std::string(ORVANTA_SAMPLE_CORPUS) + "/" + c.url);
    if (c.url.size() > 4 && c.url.compare(c.url.size() - 4, 4, "docx") != 0) {
        EXPECT_NE(file.find(WideToUtf8(matches[0])), std::string::npos) << WideToUtf8(matches[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, ClientSampleSourceTest,
    ::testing::Values(
        SampleSourceCase{"TextFile", kSentence, "irrigation_abstract",
                         "papers/irrigation_abstract.txt", 1},
        SampleSourceCase{"EditedCopy", "本文在浙西某茶园布置了四十二个土壤墒情观测点",
                         "irrigation_abstract", "papers/irrigation_abstract.txt", 1},
        SampleSourceCase{"MarkdownHeading", "活字印刷术降低了书籍的制作成本", "活字印刷术",
                         "encyclopedia/movable_type.md", 1},
        SampleSourceCase{"HtmlTitle", "江豚主要以小型鱼类和虾为食", "长江江豚",
                         "encyclopedia/finless_porpoise.html", 1},
        SampleSourceCase{"HtmlTitleWithABlank", "本月起，市图书馆在工作日将闭馆时间",
                         "市图书馆试行夜间开放 首周接待读者超过四千人次", "news/library_night.html",
                         1},
        SampleSourceCase{"DocxCoreTitle", "社区志愿者每周开设两次小班课程",
                         "社区老年人使用智能手机的障碍与帮扶策略", "papers/elderly_smartphone.docx",
                         1},
        // Stretches of two documents: the longer one's document, whichever block holds it.
        SampleSourceCase{"TwoDocumentsTheFirstLonger",
                         "馆内增加了两名值班保安并在停车场加装"
                         "雨水回收浇花装置",
                         "市图书馆试行夜间开放 首周接待读者超过四千人次", "news/library_night.html",
                         2},
        SampleSourceCase{"TwoDocumentsTheSecondLonger",
                         "两名值班保安"
                         "一名初二学生设计的雨水回收浇花装置，能够根据花盆",
                         "science_fair", "news/science_fair.txt", 2}),
    [](const ::testing::TestParamInfo<SampleSourceCase>& info) { return info.param.name; });

// Each result names its corpus document the way the search engine's blocks name theirs: the
// checker's own block reader finds the document's title and address beside the highlight.
TEST(ClientSourceTest, TitleAndAddressReadByTheChecker) {
    test::TempDir dir;
    const std::string corpus = dir / "corpus";
    test::WriteFile(corpus + "/web.html",
                    "<html><head><title>茶园 &lt;灌溉&gt; &amp; “水分”研究</title>"
                    "<link rel=\"canonical\" href=\"https://example.org/tea?id=7&amp;p=2\">"
                    "</head><body><p>丘陵茶园的土壤含水量随坡位升高而明显下降。</p></body></html>");
    test::WriteFile(corpus + "/论文 集/notes.md",
                    "---\nsource: javascript:alert(1)\n---\n# 夜间开放的 'A&B' 记录\n\n"
                    "图书馆在工作日把闭馆时间推迟到了晚上十点整。\n");
    test::WriteFile(corpus + "/plain.txt", "一个没有标题的文本文件里写着这句独有的话。\n");
    ASSERT_TRUE(test::WriteDocx(corpus + "/thesis.docx",
                                test::DocxParagraph("社区志愿者每周开设两次小班课程。"),
                                "关于&amp;老年人使用智能手机的调查"));
    test::WriteFile(corpus + "/long.html",
                    "<html><head><title>" + kLongTitle +
                        "</title></head><body><p>这份网页的标题长得超过了两百"
                        "个字符。</p></body></html>");
    test::WriteFile(corpus + "/markers.html",
                    "<html><head><title>encodeURIComponent 与 verifycode：抱歉，没有找到与 "
                    "&lt;em&gt;请检查输入是否正确&lt;/em&gt;</title></head><body><p>页面标题里写着"
                    "检查所用的几个标记词语。</p></body></html>");
    std::string err;
    ASSERT_TRUE(BuildIndex(corpus, dir / "index.db", nullptr, &err)) << err;
    SearchServer server;
    const Status opened = server.Open(dir / "index.db");
    ASSERT_TRUE(opened) << opened.message();
    const Status started = server.Start();
    ASSERT_TRUE(started) << started.message();
    ASSERT_TRUE(server.WaitUntilReady());

    struct Case {
        std::string query;
        std::string title;
        std::string url;
    };
    for (const Case& c : {
             Case{"丘陵茶园的土壤含水量随坡位升高", "茶园 <灌溉> & “水分”研究",
                  "https://example.org/tea?id=7&p=2"},
             // Not a web address: the path in the corpus folder stands instead.
             Case{"把闭馆时间推迟到了晚上十点整", "夜间开放的 'A&B' 记录", "论文%20集/notes.md"},
             Case{"没有标题的文本文件里写着这句独有的话", "plain", "plain.txt"},
             Case{"社区志愿者每周开设两次小班课程", "关于&老年人使用智能手机的调查", "thesis.docx"},
             // The service cuts a long title where the checker would.
             Case{"这份网页的标题长得超过了两百个字符", kLongTitle.substr(0, 200 * 3), "long.html"},
             // Words that would make the checker take the page for another kind come back
             // as they were written, and the page is still read as a result page.
             Case{"页面标题里写着检查所用的几个标记词语", kMarkerTitle, "markers.html"},
         }) {
        httplib::Client client("127.0.0.1", server.Port());
        auto r = client.Get(("/s?wd=" + PercentEncodeStrict(c.query) + "&rn=50&pn=0").c_str());
        ASSERT_TRUE(r);
        const std::string path = dir / "page.tmp";
        test::WriteFile(path, r->body);
        MatchList matches;
        MatchSourceList sources;
        ASSERT_EQ(ParseResultPage(path, matches, &sources, Utf8ToWide(server.VerifyHostName())),
                  PageKind::PageUsable);
        ASSERT_EQ(matches, MatchList{Utf8ToWide(c.query)});
        ASSERT_EQ(sources.size(), 1u);
        EXPECT_EQ(WideToUtf8(sources[0].title), c.title);
        EXPECT_EQ(WideToUtf8(sources[0].url), c.url);
    }
}

}  // namespace
}  // namespace orvanta::searchd
