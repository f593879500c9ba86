// Whole checks through real HTTP: the sample thesis read by the document reader, checked by
// the engine against orvanta-searchd over the sample corpus, the report written next to it.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "orvanta/core/engine/verification.h"
#include "orvanta/core/report/report_writer.h"
#include "orvanta/core/run/run_control.h"
#include "searchd/search_service.h"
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

    explicit Check(std::unique_ptr<orvanta::testing::SampleService> service)
        : server(std::move(service)) {
        document = (dir.Path() / "thesis.docx").string();
        fs::copy_file(kSourceDir + "/samples/thesis.docx", document);
        controller.SetDialogWindow(&loop);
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
            ReportResult r = WriteCheckReports(state, results, nullptr, ORVANTA_REPORT_TEMPLATE);
            return ReportOutcome{r.success, r.reportPath, r.error};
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

}  // namespace
}  // namespace orvanta
