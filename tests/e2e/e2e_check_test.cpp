// Whole checks through real HTTP: the sample thesis read by the document reader, checked by
// the engine against orvanta-searchd over the sample corpus, the report written next to it.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "orvanta/core/engine/verification.h"
#include "orvanta/core/report/report_writer.h"
#include "orvanta/core/run/run_control.h"
#include "searchd/search_service.h"
#include "tests/support/document_support.h"
#include "tests/support/e2e_support.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using orvanta::e2e::ReadAll;
using orvanta::e2e::Scratch;

const std::string kSourceDir = ORVANTA_SOURCE_DIR;

// Every corpus file's content, to tell copied paragraphs from the rest.
class Corpus {
public:
    static Corpus& Get() {
        static Corpus corpus;
        return corpus;
    }
    std::string text;

private:
    Corpus() {
        for (const auto& e :
             fs::recursive_directory_iterator(orvanta::testing::SampleCorpusDir())) {
            if (e.is_regular_file()) text += ReadAll(e.path());
        }
    }
};

std::unique_ptr<orvanta::testing::SampleService> StartService(int port = 0, int verifyEvery = 0) {
    searchd::ServerOptions options = orvanta::testing::SampleService::Small();
    options.port = port;
    options.verifyEvery = verifyEvery;
    options.fixedCode = verifyEvery > 0 ? "4321" : "";
    auto service = std::make_unique<orvanta::testing::SampleService>(options);
    EXPECT_TRUE(service->ok()) << service->error();
    return service;
}

class CollectingView final : public RunView {
public:
    std::mutex mutex;
    std::vector<WString> statuses;
    std::vector<WString> lines;
    std::function<void(const WString&)> onLine;

    void SetStatusText(const WString& text) override {
        std::lock_guard lock(mutex);
        statuses.push_back(text);
    }
    void ClearLog() override { lines.clear(); }
    void PrependLogLine(const WString& line) override {
        lines.push_back(line);
        if (onLine) onLine(line);
    }
    void ShowResultView(bool) override {}
    void StartElapsedTimer() override {}
    void StopElapsedTimer() override {}
    void ShowCompletion(const WString&, const std::string&) override {}
    void ShowReportNotWritten(const WString&, const std::string&, const std::string&) override {}
    void ShowReturnButton(bool) override {}
    int Count(const WString& text) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(statuses.begin(), statuses.end(), text));
    }
};

class ScriptedPrompt final : public VerificationPrompt {
public:
    std::deque<WString> codes;  // then the last one again
    std::atomic<int> asked{0};
    VerificationAnswer AskCode(const VerificationRequest&) override {
        ++asked;
        VerificationAnswer a;
        a.action = VerificationAction::Submit;
        a.code = codes.front();
        if (codes.size() > 1) codes.pop_front();
        return a;
    }
};

struct Check {
    Scratch dir;
    CollectingView view;
    RunController controller{view};
    NoticeLoop loop{controller};
    std::string document;
    std::unique_ptr<orvanta::testing::SampleService> server;
    std::string log;  // the check log as the report step found it

    explicit Check(std::unique_ptr<orvanta::testing::SampleService> service,
                   const std::string& thesis = kSourceDir + "/samples/thesis.docx")
        : server(std::move(service)) {
        document = (dir.Path() / "thesis.docx").string();
        fs::copy_file(thesis, document);
        controller.SetNoticeSink(&loop);
        EngineSettings settings;
        settings.pauseMinMs = settings.pauseMaxMs = 0;
        settings.tempDir = (dir.Path() / "tmp").string() + "/";
        fs::create_directory(dir.Path() / "tmp");
        settings.fetch.searchHost = server->BaseUrl();
        settings.fetch.verifyHost = server->BaseUrl();
        settings.fetch.maxPauseMs = 500;
        settings.fetch.imageRetryMs = 100;
        controller.SetEngineSettings(settings);
        // The test program does not live in the program folder: name the template.
        controller.SetReportStep([this](RunState& state, ResultModel& results) {
            // The check's folder, with its log, goes when the check ends.
            std::error_code ec;
            for (fs::directory_iterator it(this->dir.Path() / "tmp", ec), end; !ec && it != end;
                 it.increment(ec)) {
                if (it->path().filename().string().rfind("check-", 0) == 0)
                    log = ReadAll(it->path() / "ZovuVedaro.log");
            }
            ReportOutcome r = WriteCheckReports(state, results, nullptr, ORVANTA_REPORT_TEMPLATE);
            return ReportOutcome{r.written, r.reportPath, r.error};
        });
    }
    RunPhase Run() {
        EXPECT_TRUE(controller.StartRun(document));
        loop.RunUntil(
            [&] {
                RunPhase p = controller.Phase();
                return p != RunPhase::Reading && p != RunPhase::Comparing;
            },
            std::chrono::seconds(120));
        return controller.Phase();
    }
    // Unit similarity by paragraph text.
    std::map<WString, float> UnitScores() {
        std::map<WString, float> scores;
        const auto& sims = controller.LastResults().unitSimilarities;
        for (std::size_t i = 0; i < controller.Units().size() && i < sims.size(); ++i) {
            scores[controller.Units()[i].paragraphText] = sims[i];
        }
        return scores;
    }
};

bool SharesAStretch(const std::string& paragraph, const std::string& corpus) {
    // Eight characters (24 UTF-8 bytes of Chinese) in common count as shared.
    WString w = Utf8ToWide(paragraph);
    for (std::size_t i = 0; i + 8 <= w.size(); ++i) {
        if (corpus.find(WideToUtf8(w.substr(i, 8))) != std::string::npos) return true;
    }
    return false;
}

TEST(EndToEnd, CopiedParagraphsAreFlaggedOriginalOnesNot) {
    Check check(StartService());
    ASSERT_EQ(check.Run(), RunPhase::Completed);
    const std::string& corpus = Corpus::Get().text;
    int copied = 0, original = 0;
    std::set<std::int32_t> flaggedNumbers;
    for (std::int32_t u : check.controller.LastResults().flaggedUnits) {
        flaggedNumbers.insert(
            check.controller.Units()[static_cast<std::size_t>(u)].paragraphNumber);
    }
    auto scores = check.UnitScores();
    for (const CheckUnit& unit : check.controller.Units()) {
        const std::string text = WideToUtf8(unit.paragraphText);
        bool isFlagged = flaggedNumbers.count(unit.paragraphNumber) > 0;
        if (corpus.find(text) != std::string::npos) {
            ++copied;
            EXPECT_TRUE(isFlagged) << "copied but not flagged: " << text;
            EXPECT_FLOAT_EQ(scores[unit.paragraphText], 1.0f) << text;
        } else if (!SharesAStretch(text, corpus) && unit.pieces.size() > 0 &&
                   unit.pieces[0].size() > 5) {
            ++original;
            EXPECT_FALSE(isFlagged) << "original but flagged: " << text;
            EXPECT_LT(scores[unit.paragraphText], 0.7f) << text;
        }
    }
    EXPECT_GE(copied, 3);
    EXPECT_GE(original, 3);
    // The sources are pieces of the thesis, each above 1 %.
    const auto& sources = check.controller.LastResults().similarSources;
    ASSERT_FALSE(sources.empty());
    for (const auto& [piece, s] : sources) {
        EXPECT_GT(s, 0.01f);
        EXPECT_LE(s, 1.0f);
    }
    float overall = check.controller.LastSimilarity();
    EXPECT_GT(overall, 0.1f);
    EXPECT_LT(overall, 0.9f);
    ASSERT_TRUE(check.controller.LastReport().has_value());
    EXPECT_TRUE(check.controller.LastReport()->written) << check.controller.LastReport()->error;
    EXPECT_TRUE(fs::exists(check.controller.ReportPath()));
    // Every page file went with its piece, and the check's folder with the check: the engine
    // removes it as it returns, right after its last notice.
    EXPECT_NE(check.log.find("有效内容比对完成"), std::string::npos);
    ASSERT_TRUE(check.controller.WaitForThreads(std::chrono::seconds(30)));
    for (const auto& e : fs::recursive_directory_iterator(check.dir.Path() / "tmp")) {
        EXPECT_EQ(e.path().filename().string().rfind("htmlcode", 0), std::string::npos) << e.path();
        EXPECT_EQ(e.path().filename().string().rfind("check-", 0), std::string::npos) << e.path();
    }
}

TEST(EndToEnd, AServiceOutageOnlyDelaysTheResult) {
    std::vector<float> undisturbed;
    std::size_t lines = 0;
    int port = 0;
    {
        Check check(StartService());
        ASSERT_EQ(check.Run(), RunPhase::Completed);
        undisturbed = check.controller.LastResults().unitSimilarities;
        lines = check.view.lines.size();
    }
    Check check(StartService());
    port = check.server->Server().Port();
    std::thread restart;
    // Ten seconds without the service, from the third piece on.
    check.view.onLine = [&](const WString&) {
        if (check.view.lines.size() != 3) return;
        check.server->Server().Stop();
        restart = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::seconds(10));
            check.server = StartService(port);
        });
    };
    ASSERT_EQ(check.Run(), RunPhase::Completed);
    if (restart.joinable()) restart.join();
    EXPECT_GE(check.view.Count(u"在线比对失败，请检查网络是否正常！"), 1);
    EXPECT_EQ(check.view.lines.size(), lines);  // every piece scored exactly once
    EXPECT_EQ(check.controller.LastResults().unitSimilarities, undisturbed);
    const std::string& log = check.log;
    EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')), lines);
}

TEST(EndToEnd, VerificationAnsweredRightAndWrong) {
    std::vector<float> undisturbed;
    {
        Check check(StartService());
        ASSERT_EQ(check.Run(), RunPhase::Completed);
        undisturbed = check.controller.LastResults().unitSimilarities;
    }
    struct {
        const char* name;
        std::deque<WString> codes;
        int minimumAsked;
    } cases[] = {{"Right", {u"4321"}, 1}, {"WrongThenRight", {u"0000", u"4321"}, 2}};
    for (auto& c : cases) {
        Check check(StartService(0, 4));
        ScriptedPrompt prompt;
        prompt.codes = c.codes;
        check.controller.SetVerificationPrompt(&prompt);
        ASSERT_EQ(check.Run(), RunPhase::Completed) << c.name;
        EXPECT_GE(prompt.asked.load(), c.minimumAsked) << c.name;
        EXPECT_EQ(check.controller.LastResults().unitSimilarities, undisturbed) << c.name;
    }
}

TEST(EndToEnd, CancellingBetweenUnitsWritesNoReport) {
    Check check(StartService());
    check.view.onLine = [&](const WString&) { check.controller.AbandonRun(); };
    ASSERT_TRUE(check.controller.StartRun(check.document));
    check.loop.RunUntil([&] { return check.controller.Phase() == RunPhase::Abandoned; },
                        std::chrono::seconds(60));
    ASSERT_EQ(check.controller.Phase(), RunPhase::Abandoned);
    std::shared_ptr<ManualResetEvent> ended = check.controller.State().runEndEvent;
    ASSERT_TRUE(check.controller.WaitForThreads(std::chrono::seconds(60)));
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->IsSet());
    EXPECT_FALSE(fs::exists(check.controller.ReportPath()));
    EXPECT_EQ(check.view.lines.size(), 1u);
}

// The report of a thesis copied from three corpus documents, read back with python-docx.
class CopiedThesisReport : public ::testing::Test {
protected:
    // What the index gives each corpus document the thesis copies from: the title it declares
    // (a Markdown heading, an HTML <title>), else its file name without the extension, and
    // its path, as none of them declares an address.
    struct Expected {
        std::string title;
    };
    const std::map<std::string, Expected> kDocuments = {
        {"papers/irrigation_abstract.txt", {"irrigation_abstract"}},
        {"papers/community_sorting.md", {"城市老旧小区生活垃圾分类参与行为的影响因素分析"}},
        {"encyclopedia/finless_porpoise.html", {"长江江豚"}},
    };

    // The corpus documents that hold a stretch of twelve characters of `paragraph`.
    static std::set<std::string> DocumentsHolding(const WString& paragraph) {
        std::set<std::string> found;
        const fs::path root = orvanta::testing::SampleCorpusDir();
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_regular_file()) continue;
            const std::string content = ReadAll(e.path());
            for (std::size_t i = 0; i + 12 <= paragraph.size(); ++i) {
                if (content.find(WideToUtf8(paragraph.substr(i, 12))) != std::string::npos) {
                    found.insert(fs::relative(e.path(), root).string());
                    break;
                }
            }
        }
        return found;
    }
    static std::vector<std::string> Inspect(const std::string& path) {
        int status = -1;
        const std::string out =
            orvanta::testing::RunTool({ORVANTA_SYSTEM_PYTHON, ORVANTA_INSPECT_DOCX, path}, &status);
        EXPECT_EQ(status, 0) << "python-docx could not open " << path;
        return orvanta::testing::Lines(out);
    }
    static double PercentAfter(const std::vector<std::string>& lines, const std::string& prefix) {
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) return std::stod(l.substr(prefix.size()));
        ADD_FAILURE() << "no line " << prefix;
        return -1.0;
    }
    static std::string Percent(float similarity) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.2f%%", static_cast<double>(similarity) * 100.0);
        return buffer;
    }
};

TEST_F(CopiedThesisReport, NamesEachFlaggedParagraphsCorpusDocumentAndEachChapter) {
    Check check(StartService(), orvanta::testing::Fixture("copied_thesis.docx"));
    ASSERT_EQ(check.Run(), RunPhase::Completed);
    ASSERT_TRUE(check.controller.LastReport().has_value());
    ASSERT_TRUE(check.controller.LastReport()->written) << check.controller.LastReport()->error;
    const std::vector<std::string> lines = Inspect(check.controller.ReportPath());
    const CheckUnitList& units = check.controller.Units();
    const ResultModel& results = check.controller.LastResults();
    std::map<std::int32_t, std::size_t> unitByNumber;
    for (std::size_t i = 0; i < units.size(); ++i) unitByNumber[units[i].paragraphNumber] = i;

    // Every flagged paragraph stands in the comparison beside the one corpus document it was
    // copied from, with its title and address above the passage.
    std::set<std::int32_t> flagged;
    for (std::int32_t u : results.flaggedUnits)
        flagged.insert(units[static_cast<std::size_t>(u)].paragraphNumber);
    std::set<std::int32_t> listed;
    std::set<std::string> named;
    auto comparison = std::find(lines.begin(), lines.end(), "P 0 全文对照：");
    ASSERT_NE(comparison, lines.end());
    const std::regex entry("T 0 第([0-9]+)段 相似度：[0-9.]+%");
    std::int32_t previous = 0;
    for (auto l = comparison; l != lines.end(); ++l) {
        std::smatch m;
        if (!std::regex_match(*l, m, entry)) continue;
        const std::int32_t number = std::stoi(m[1].str());
        EXPECT_GT(number, previous) << "not in document order";
        previous = number;
        listed.insert(number);
        ASSERT_TRUE(unitByNumber.count(number)) << *l;
        const WString& text = units[unitByNumber[number]].paragraphText;
        const std::set<std::string> holders = DocumentsHolding(text);
        ASSERT_EQ(holders.size(), 1u) << "paragraph " << number << ": " << WideToUtf8(text);
        const std::string& path = *holders.begin();
        ASSERT_TRUE(kDocuments.count(path)) << path;
        auto source = std::find_if(
            l, lines.end(), [](const std::string& t) { return t.rfind("T 0 来源：《", 0) == 0; });
        ASSERT_LT(source + 2, lines.end());
        EXPECT_EQ(*source, "T 0 来源：《" + kDocuments.at(path).title + "》") << number;
        EXPECT_EQ(source[1], "T 0 地址：" + path) << number;
        named.insert(path);
    }
    EXPECT_EQ(listed, flagged);
    EXPECT_EQ(named.size(), kDocuments.size()) << "not every copied document was found";

    // The chapters: text before the first heading, then one per top-level heading, each with
    // the characters of its units, their mean similarity and the share of flagged characters.
    std::vector<std::pair<std::int32_t, std::string>> starts{{0, "前言部分"}};
    for (const Heading& h : check.controller.Outline().headings)
        if (h.level == 0) starts.emplace_back(h.paragraphNumber, WideToUtf8(h.text));
    ASSERT_EQ(starts.size(), 5u);
    std::vector<std::int64_t> chars(starts.size(), 0), copied(starts.size(), 0);
    std::vector<float> sums(starts.size(), 0.0f);
    std::vector<int> counts(starts.size(), 0);
    std::int64_t allChars = 0;
    std::map<std::string, std::int64_t> copiedFrom;  // corpus document -> characters
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (TooShortToCheck(units[i])) continue;
        std::size_t k = starts.size() - 1;
        while (k > 0 && units[i].paragraphNumber < starts[k].first) --k;
        const std::int64_t n = UnitCharacters(units[i]);
        chars[k] += n;
        allChars += n;
        if (flagged.count(units[i].paragraphNumber)) copied[k] += n;
        sums[k] += results.unitSimilarities[i];
        ++counts[k];
        for (const std::string& holder : DocumentsHolding(units[i].paragraphText))
            copiedFrom[holder] += n;
    }
    std::vector<std::string> expected{"T 0 章节", "T 0 检测字符数", "T 0 相似度", "T 0 文字复制比"};
    std::vector<std::string> bars, copiedBars;
    double weighted = 0.0;
    int counted = 0;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const float figure = counts[k] == 0 ? 0.0f : sums[k] / static_cast<float>(counts[k]);
        const float share = chars[k] == 0 ? 0.0f
                                          : static_cast<float>(static_cast<double>(copied[k]) /
                                                               static_cast<double>(chars[k]));
        weighted += static_cast<double>(figure) * counts[k];
        counted += counts[k];
        expected.push_back("T 0 " + starts[k].second);
        expected.push_back("T 0 " + std::to_string(chars[k]));
        expected.push_back("T 0 " + Percent(figure));
        expected.push_back("T 0 " + Percent(share));
        const std::string percent = Percent(figure), sharePercent = Percent(share);
        bars.push_back("KP " + starts[k].second + "\t" + percent.substr(0, percent.size() - 1));
        copiedBars.push_back("KP " + starts[k].second + "\t" +
                             sharePercent.substr(0, sharePercent.size() - 1));
    }
    bars.insert(bars.end(), copiedBars.begin(), copiedBars.end());
    auto table = std::find(lines.begin(), lines.end(), "P 0 章节相似度：");
    ASSERT_NE(table, lines.end());
    ASSERT_GT(lines.end() - table, static_cast<long>(expected.size()));
    EXPECT_EQ(std::vector<std::string>(table + 1, table + 1 + static_cast<long>(expected.size())),
              expected);
    std::vector<std::string> drawn;
    for (const std::string& l : lines)
        if (l.rfind("KP ", 0) == 0) drawn.push_back(l);
    EXPECT_EQ(drawn, bars);
    // The chapters, weighted by their units, make the overall figure.
    EXPECT_NEAR(weighted / counted, static_cast<double>(check.controller.LastSimilarity()), 1e-5);

    // The largest single source is the share of the characters really copied from it.
    const ReportAnalysis analysis = AnalyseResults(units, results, check.controller.Outline());
    std::string most;
    for (const auto& [path, n] : copiedFrom)
        if (most.empty() || n > copiedFrom[most]) most = path;
    ASSERT_FALSE(most.empty());
    EXPECT_EQ(WideToUtf8(analysis.largest.source.url), most);
    EXPECT_NEAR(static_cast<double>(analysis.largest.share),
                static_cast<double>(copiedFrom[most]) / static_cast<double>(allChars), 0.01);
    char largestLine[512];
    std::snprintf(largestLine, sizeof largestLine, "P 0 单篇最大文字复制比：%s（《%s》）",
                  Percent(analysis.largest.share).c_str(), kDocuments.at(most).title.c_str());
    EXPECT_NE(std::find(lines.begin(), lines.end(), largestLine), lines.end()) << largestLine;

    // The copied chapters stand out from the preface, which nobody copied.
    EXPECT_LT(sums[0], 0.3f * static_cast<float>(counts[0]));
    EXPECT_EQ(copied[0], 0);
    EXPECT_GT(copied[1], chars[1] / 2);

    // The quotation and the reference list hold copied text: set aside, the figure drops.
    const double overall = PercentAfter(lines, "P 0 比对结果（相似度）：");
    EXPECT_NEAR(overall, static_cast<double>(check.controller.LastSimilarity()) * 100.0, 0.005);
    EXPECT_LT(PercentAfter(lines, "P 0 去除引用后相似度："), overall - 1.0);
}

}  // namespace
}  // namespace orvanta
