// The run control driven the way the checking dialog drives it: a fake reading, a recording
// view, the real engine against a scripted search service, notices through NoticeLoop.
#include <gtest/gtest.h>

#include <condition_variable>

#include "orvanta/core/run/run_control.h"
#include "tests/support/engine_support.h"

namespace orvanta {
namespace {

using testing::ScratchDir;
using testing::SearchScript;
using testing::U8;

// Stands for the document reader: fills the list with the scripted units and notices.
class FakeReading final : public ReadingPort {
public:
    std::vector<CheckUnit> units;
    bool fail = false;
    int paragraphs = 0;  // progress notices "(i/n)" after the first text
    std::mutex mutex;
    std::condition_variable cv;
    bool held = false;  // Read waits until released

    void Prepare(NoticeSink* window, const std::string&, CheckUnitList& list,
                 const LimitKeyList&) override {
        m_window = window;
        m_list = &list;
        m_pieces = 0;
    }
    void Read() override {
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return !held; });
        }
        Send(NoticeKind::Progress, u"正在读取word内容......");
        if (fail) {
            Send(NoticeKind::Failure,
                 u"读取word文档内容失败！请检查是否安装了office和word文档是否完整！");
            return;
        }
        for (int i = 1; i <= paragraphs; ++i)
            Send(NoticeKind::Progress, FormatW("正在读取word内容......(%d/%d)", i, paragraphs));
        for (const CheckUnit& u : units) {
            m_list->Insert(u);
            m_pieces += static_cast<std::int32_t>(u.pieces.size());
        }
        Send(NoticeKind::Done, u"读取word内容完成!");
    }
    void Release() {
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        cv.notify_all();
    }
    std::int32_t TotalPieceCount() const override { return m_pieces; }
    std::int32_t CharacterCount() const override { return 1234; }

private:
    void Send(NoticeKind kind, const WString& text) {
        StatusNotice n;
        n.kind = kind;
        n.text = text;
        m_window->Send(NoticeTopic::ReadStatus, n);
    }
    NoticeSink* m_window = nullptr;
    CheckUnitList* m_list = nullptr;
    std::int32_t m_pieces = 0;
};

// Records every visible effect, in order, and keeps the log box text as the dialog would.
class RecordingView final : public RunView {
public:
    std::vector<std::string> events;
    std::vector<std::thread::id> statusThreads;  // where each status text was handled
    WString log;
    std::function<void()> onLogLine;

    void SetStatusText(const WString& text) override {
        events.push_back("status " + U8(text));
        statusThreads.push_back(std::this_thread::get_id());
    }
    void ClearLog() override {
        log.clear();
        events.push_back("clear log");
    }
    void PrependLogLine(const WString& line) override {
        PrependLine(log, line);
        if (onLogLine) onLogLine();
    }
    void ShowResultView(bool result) override {
        events.push_back(result ? "result view" : "log view");
    }
    void StartElapsedTimer() override { events.push_back("timer start"); }
    void StopElapsedTimer() override { events.push_back("timer stop"); }
    void ShowCompletion(const WString& text, const std::string& path) override {
        events.push_back("completion " + U8(text) + " " + path);
    }
    void ShowReportNotWritten(const WString& text, const std::string& path,
                              const std::string& reason) override {
        events.push_back("not written " + U8(text) + " " + path + " " + reason);
    }
    void ShowReturnButton(bool shown) override {
        events.push_back(shown ? "return shown" : "return hidden");
    }

    std::size_t IndexOf(const std::string& event) const {
        auto it = std::find(events.begin(), events.end(), event);
        return it == events.end() ? std::string::npos
                                  : static_cast<std::size_t>(it - events.begin());
    }
};

CheckUnit Unit(const std::string& text, std::vector<std::string> pieces, int number) {
    CheckUnit u;
    u.paragraphText = Utf8ToWide(text);
    u.paragraphNumber = number;
    for (auto& p : pieces) u.pieces.push_back(Utf8ToWide(p));
    return u;
}

struct Fixture {
    SearchScript search;
    ScratchDir dir;
    RecordingView view;
    FakeReading* reading = nullptr;
    std::unique_ptr<RunController> controller;
    std::unique_ptr<NoticeLoop> loop;
    int reports = 0;

    Fixture() {
        search.Start();
        auto r = std::make_unique<FakeReading>();
        reading = r.get();
        controller = std::make_unique<RunController>(view, std::move(r));
        loop = std::make_unique<NoticeLoop>(*controller);
        controller->SetNoticeSink(loop.get());
        EngineSettings settings;
        settings.pauseMinMs = settings.pauseMaxMs = 0;
        settings.tempDir = dir.Slash();
        settings.fetch.searchHost = search.server.Base();
        settings.fetch.verifyHost = "http://verify.invalid";
        controller->SetEngineSettings(settings);
        controller->SetReportStep([this](RunState& state, ResultModel&) {
            ++reports;
            return ReportOutcome{true, state.documentPath + ".report", ""};
        });
    }
    ~Fixture() {
        reading->Release();
        controller.reset();
    }
    bool RunToEnd() {
        return loop->RunUntil(
            [&] {
                RunPhase p = controller->Phase();
                return p == RunPhase::Completed || p == RunPhase::ReadFailed ||
                       p == RunPhase::EngineFailed;
            },
            std::chrono::seconds(60));
    }
};

TEST(RunControl, ACompletedRunInOrder) {
    Fixture f;
    f.reading->units = {Unit("A段落内容一", {"abcdefghij"}, 1),
                        Unit("B段落内容二", {"klmnopqrst"}, 3),
                        Unit("C段落内容三", {"uvwxyzabcd"}, 5)};
    f.search.passages["abcdefghij"] = {"abcdefghij"};
    ASSERT_TRUE(f.controller->StartRun("/docs/论文.v2/thesis.docx"));
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_EQ(f.controller->Phase(), RunPhase::Completed);
    EXPECT_TRUE(f.controller->IsFinished());
    const auto& e = f.view.events;
    ASSERT_GE(e.size(), 6u);
    EXPECT_EQ((std::vector<std::string>(e.begin(), e.begin() + 3)),
              (std::vector<std::string>{"return hidden", "log view", "clear log"}));
    // The comparison starts with the run control's own text, before any engine notice.
    std::size_t timer = f.view.IndexOf("timer start");
    std::size_t first = f.view.IndexOf("status 请稍等，正在读取文本.....");
    ASSERT_NE(timer, std::string::npos);
    EXPECT_EQ(first, timer + 1);
    EXPECT_EQ(e[timer - 1], "status 读取word内容完成!");
    // The end: status, result text, clock, completion, return button.
    ASSERT_GE(e.size(), 4u);
    EXPECT_EQ((std::vector<std::string>(e.end() - 4, e.end())),
              (std::vector<std::string>{
                  "status 恭喜你，检测完成！", "timer stop",
                  "completion 相似度为：33.33% /docs/论文.v2/thesis_文章相似度检测报告.doc",
                  "return shown"}));
    // The newest line on top, each followed by CR LF.
    EXPECT_EQ(f.view.log,
              u"第0002段_0002有效内容比对完成，相似率为0.00%\r\n"
              u"第0001段_0001有效内容比对完成，相似率为0.00%\r\n"
              u"第0000段_0000有效内容比对完成，相似率为100.00%\r\n");
    // The run's lists are emptied, what the front end prints is kept.
    EXPECT_TRUE(f.controller->Results().unitSimilarities.empty());
    EXPECT_EQ(f.controller->LastResults().unitSimilarities, (UnitSimilarityList{1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(f.controller->LastResults().flaggedUnits, FlaggedUnitList{0});
    EXPECT_EQ(f.controller->State().documentCharCount, 1234);
    EXPECT_EQ(f.controller->State().totalPieceCount, 3);
    EXPECT_FALSE(f.controller->State().keepGoing.load());
    ASSERT_TRUE(f.controller->LastReport().has_value());
    EXPECT_EQ(f.controller->LastReport()->reportPath, "/docs/论文.v2/thesis.docx.report");
    EXPECT_EQ(f.reports, 1);

    // A second run on the same controller starts clean.
    f.reading->units = {Unit("D段落内容四", {"12345"}, 2)};
    f.view.events.clear();
    ASSERT_TRUE(f.controller->StartRun("/docs/second.docx"));
    EXPECT_FALSE(f.controller->IsFinished());
    EXPECT_TRUE(f.view.log.empty());
    ASSERT_TRUE(f.RunToEnd());
    // Its one unit is too short to check: nothing of the first run's flags is left.
    EXPECT_EQ(f.controller->LastResults().unitSimilarities, (UnitSimilarityList{0.0f}));
    EXPECT_EQ(f.controller->Units().size(), 1u);
    EXPECT_TRUE(f.controller->LastResults().flaggedUnits.empty());
}

TEST(RunControl, ProgressIsShownOnTheSendingThreadAndDoneAfterAllOfIt) {
    Fixture f;
    f.reading->paragraphs = 300;
    f.reading->units = {Unit("A段落内容一", {"abcdefghij"}, 1)};
    ASSERT_TRUE(f.controller->StartRun("/docs/a.docx"));
    ASSERT_TRUE(f.RunToEnd());
    ASSERT_EQ(f.controller->Phase(), RunPhase::Completed);
    std::vector<std::string> expected{"status 正在读取word内容......"};
    for (int i = 1; i <= 300; ++i)
        expected.push_back(U8(FormatW("status 正在读取word内容......(%d/300)", i)));
    expected.push_back("status 读取word内容完成!");
    std::vector<std::string> statuses;
    std::vector<std::thread::id> threads;
    for (std::size_t k = 0, s = 0; k < f.view.events.size(); ++k) {
        if (f.view.events[k].rfind("status ", 0) != 0) continue;
        if (statuses.size() < expected.size()) {
            statuses.push_back(f.view.events[k]);
            threads.push_back(f.view.statusThreads[s]);
        }
        ++s;
    }
    EXPECT_EQ(statuses, expected) << "every text, in order, the last progress before Done";
    // Progress costs no hand-over; Done, which starts the engine, is handled by the owner.
    ASSERT_EQ(threads.size(), expected.size());
    const std::thread::id owner = std::this_thread::get_id();
    for (std::size_t k = 0; k + 1 < threads.size(); ++k)
        EXPECT_NE(threads[k], owner) << statuses[k];
    EXPECT_EQ(threads.back(), owner);
}

TEST(RunControl, AReadFailureStopsBeforeTheEngine) {
    Fixture f;
    f.reading->fail = true;
    ASSERT_TRUE(f.controller->StartRun("/docs/broken.docx"));
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_EQ(f.controller->Phase(), RunPhase::ReadFailed);
    EXPECT_FALSE(f.controller->IsFinished());
    EXPECT_EQ(f.view.IndexOf("timer start"), std::string::npos);
    EXPECT_EQ(f.view.IndexOf("return shown"), std::string::npos);
    EXPECT_EQ(f.view.events.back(),
              "status 读取word文档内容失败！请检查是否安装了office和word文档是否完整！");
    EXPECT_TRUE(f.search.asked.empty());
}

TEST(RunControl, NoSecondRunWhileOneIsReading) {
    Fixture f;
    f.reading->held = true;
    ASSERT_TRUE(f.controller->StartRun("/docs/a.docx"));
    EXPECT_FALSE(f.controller->StartRun("/docs/b.docx"));
    EXPECT_EQ(f.controller->DocumentPath(), "/docs/a.docx");
    f.reading->Release();
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_EQ(f.controller->Phase(), RunPhase::Completed);
}

TEST(RunControl, AbandoningMidRunStopsAtTheUnitBoundary) {
    Fixture f;
    for (int i = 0; i < 6; ++i) {
        f.reading->units.push_back(
            Unit("U" + std::to_string(i) + "段落内容",
                 {"pieceA-" + std::to_string(i), "pieceB-" + std::to_string(i)}, i + 1));
    }
    // The dialog is closed while the first line of the run is shown.
    f.view.onLogLine = [&] { f.controller->AbandonRun(); };
    ASSERT_TRUE(f.controller->StartRun("/docs/a.docx"));
    f.loop->RunUntil([&] { return f.controller->Phase() == RunPhase::Abandoned; },
                     std::chrono::seconds(60));
    ASSERT_EQ(f.controller->Phase(), RunPhase::Abandoned);
    ASSERT_TRUE(f.controller->WaitForThreads(std::chrono::seconds(60)));
    // The unit that had begun was finished, nothing more; no report, no completion.
    EXPECT_EQ(f.search.asked.size(), 2u);
    EXPECT_EQ(f.controller->Results().unitSimilarities.size(), 1u);
    EXPECT_EQ(f.reports, 0);
    EXPECT_EQ(f.view.IndexOf("return shown"), std::string::npos);
    EXPECT_EQ(std::count(f.view.log.begin(), f.view.log.end(), u'\n'), 1);

    // A new run may start now, with clean lists.
    f.view.onLogLine = nullptr;
    f.reading->units = {Unit("新段落内容", {"12345"}, 1)};
    ASSERT_TRUE(f.controller->StartRun("/docs/b.docx"));
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_EQ(f.controller->LastResults().unitSimilarities, (UnitSimilarityList{0.0f}));
}

TEST(RunControl, AnEngineWithoutItsLogLetsTheUserOut) {
    Fixture f;
    EngineSettings settings;
    settings.pauseMinMs = settings.pauseMaxMs = 0;
    settings.tempDir = f.dir.Slash() + "gone/";
    settings.fetch.searchHost = f.search.server.Base();
    f.controller->SetEngineSettings(settings);
    f.reading->units = {Unit("A段落内容一", {"abcdefghij"}, 1)};
    ASSERT_TRUE(f.controller->StartRun("/docs/a.docx"));
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_EQ(f.controller->Phase(), RunPhase::EngineFailed);
    EXPECT_NE(f.view.IndexOf("timer stop"), std::string::npos);
    // The whole text, folder and cause included, on top of the log box.
    EXPECT_EQ(U8(f.view.log).rfind(U8(kLogFailureText), 0), 0u) << U8(f.view.log);
    EXPECT_NE(U8(f.view.log).find(f.dir.Slash() + "gone/"), std::string::npos) << U8(f.view.log);
    EXPECT_EQ(f.view.events.back(), "return shown");
    EXPECT_TRUE(f.controller->WaitForThreads(std::chrono::seconds(10)));
    // And the next run goes ahead.
    settings.tempDir = f.dir.Slash();
    f.controller->SetEngineSettings(settings);
    ASSERT_TRUE(f.controller->StartRun("/docs/b.docx"));
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_EQ(f.controller->Phase(), RunPhase::Completed);
}

// A completed check whose report could not be written says so, and not "恭喜你，检测完成！".
TEST(RunControl, AReportNotWrittenIsNotAnnouncedAsDone) {
    Fixture f;
    f.controller->SetReportStep([](RunState&, ResultModel&) {
        return ReportOutcome{false, "", "cannot create /docs/ro/a_文章相似度检测报告.doc"};
    });
    f.reading->units = {Unit("A段落内容一", {"abcdefghij"}, 1)};
    ASSERT_TRUE(f.controller->StartRun("/docs/ro/a.docx"));
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_EQ(f.controller->Phase(), RunPhase::Completed);
    EXPECT_EQ(f.view.IndexOf("status 恭喜你，检测完成！"), std::string::npos);
    const auto& e = f.view.events;
    ASSERT_GE(e.size(), 4u);
    EXPECT_EQ((std::vector<std::string>(e.end() - 4, e.end())),
              (std::vector<std::string>{
                  "status 检测完成，但报告未能生成！", "timer stop",
                  "not written 相似度为：0.00% /docs/ro/a_文章相似度检测报告.doc cannot create "
                  "/docs/ro/a_文章相似度检测报告.doc",
                  "return shown"}));
}

TEST(RunControl, AReportNotWrittenSaysWhereTheMarkedCopyStays) {
    Fixture f;
    f.controller->SetReportStep([](RunState&, ResultModel&) {
        ReportOutcome outcome{false, "", "the report template cannot be used"};
        outcome.markedCopyPath = "/docs/a_抄袭比对.doc";
        return outcome;
    });
    f.reading->units = {Unit("A段落内容一", {"abcdefghij"}, 1)};
    ASSERT_TRUE(f.controller->StartRun("/docs/a.docx"));
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_NE(f.view.IndexOf("not written 相似度为：0.00% /docs/a_文章相似度检测报告.doc the "
                             "report template cannot be used；标红副本：/docs/a_抄袭比对.doc"),
              std::string::npos);
}

TEST(RunControl, WhatTheReportLeftOutGoesOnTopOfTheLog) {
    Fixture f;
    f.controller->SetReportStep([](RunState& state, ResultModel&) {
        ReportOutcome outcome{true, state.documentPath + ".report", ""};
        outcome.warnings = {"原文的脚注已损坏，报告中未包含", "原文的批注已损坏，报告中未包含"};
        return outcome;
    });
    f.reading->units = {Unit("A段落内容一", {"abcdefghij"}, 1)};
    ASSERT_TRUE(f.controller->StartRun("/docs/a.docx"));
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_EQ(f.controller->Phase(), RunPhase::Completed);
    EXPECT_EQ(f.view.log.rfind(
                  u"原文的批注已损坏，报告中未包含\r\n原文的脚注已损坏，报告中未包含\r\n", 0),
              0u);
}

TEST(RunControl, PrependLineKeepsTheNewestOnTop) {
    WString box;
    PrependLine(box, u"A");
    PrependLine(box, u"B");
    PrependLine(box, u"C");
    EXPECT_EQ(box, u"C\r\nB\r\nA\r\n");
}

}  // namespace
}  // namespace orvanta
