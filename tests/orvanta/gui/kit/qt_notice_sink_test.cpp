// The window's side of the notices: what a worker records (progress texts, result lines) and
// what it hands over reach the view in the order they were sent.
#include <gtest/gtest.h>
#include <thread>

#include "orvanta/gui/kit/gui_call.h"
#include "orvanta/gui/kit/qt_notice_sink.h"
#include "tests/support/gui_support.h"

namespace orvanta::ui {
namespace {

using namespace orvanta::testing;

// Every visible effect, in order.
class RecordingView final : public RunView {
public:
    std::vector<std::string> events;
    void SetStatusText(const WString& text) override {
        events.push_back("status " + WideToUtf8(text));
    }
    void ClearLog() override {}
    void PrependLogLine(const WString& line) override {
        events.push_back(WideToUtf8(line));  // "line N"
    }
    void ShowResultView(bool) override {}
    void StartElapsedTimer() override {}
    void StopElapsedTimer() override {}
    void ShowCompletion(const WString&, const std::string&) override {}
    void ShowReportNotWritten(const WString&, const std::string&, const std::string&) override {}
    void ShowReturnButton(bool) override {}
};

TEST(QtNoticeSink, RecordedLinesAndTextsShowInOrderBeforeAHandedOverNotice) {
    RecordingView view;
    RunController controller(view, std::make_unique<FakeReading>());
    BlockingGuiCall gui;
    QtNoticeSink sink(gui, controller);
    constexpr int kLines = 2000;
    std::atomic<bool> sent{false};
    std::thread worker([&] {
        for (int i = 0; i < kLines; ++i) {
            sink.Send(
                NoticeTopic::CheckStatus,
                Notice(NoticeKind::Progress, Utf8ToWide("piece " + std::to_string(i)).c_str()));
            sink.Send(NoticeTopic::ResultLine, Utf8ToWide("line " + std::to_string(i)));
        }
        // Handed over: everything recorded before it shows first.
        sink.Send(NoticeTopic::ReadStatus, Notice(NoticeKind::Failure, u"the end"));
        sent = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return sent.load(); }, 60000));
    worker.join();
    ASSERT_FALSE(view.events.empty());
    EXPECT_EQ(view.events.back(), "status the end");
    int next = 0;
    bool lastPieceShown = false;
    for (const std::string& e : view.events) {
        if (e.rfind("line ", 0) == 0) {
            EXPECT_EQ(e, "line " + std::to_string(next)) << "every line once, in order";
            ++next;
        }
        if (e == "status piece " + std::to_string(kLines - 1)) lastPieceShown = true;
    }
    EXPECT_EQ(next, kLines);
    EXPECT_TRUE(lastPieceShown) << "the newest progress text before the handed-over one";
}

}  // namespace
}  // namespace orvanta::ui
