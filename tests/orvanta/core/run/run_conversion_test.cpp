// Closing the window or stopping the check while LibreOffice converts a .doc: the real reader
// gives up at once and the conversion's processes go with it. The stand-in soffice hangs with
// a child of its own, as LibreOffice would until the conversion's time-out of 120 s.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "orvanta/core/run/run_control.h"
#include "tests/support/document_support.h"

namespace orvanta {
namespace {

// What the window would show does not matter here.
class SilentView final : public RunView {
public:
    void SetStatusText(const WString&) override {}
    void ClearLog() override {}
    void PrependLogLine(const WString&) override {}
    void ShowResultView(bool) override {}
    void StartElapsedTimer() override {}
    void StopElapsedTimer() override {}
    void ShowCompletion(const WString&, const std::string&) override {}
    void ShowReportNotWritten(const WString&, const std::string&, const std::string&) override {}
    void ShowReturnButton(bool) override {}
};

bool Alive(pid_t pid) {
    // A zombie waiting for init counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class RunControlConverting : public testing::PrivateTempTest {
protected:
    void SetUp() override {
        PrivateTempTest::SetUp();
        const std::string bin = m_root + "/bin";
        testing::fs::create_directories(bin);
        std::ofstream(bin + "/soffice") << "#!/bin/sh\nsleep 300 & echo $! > \"$MARK\"; wait\n";
        ::chmod((bin + "/soffice").c_str(), 0755);
        m_oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin + ":" + m_oldPath).c_str(), 1);
        ::setenv("MARK", (m_root + "/child").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", m_oldPath.c_str(), 1);
        ::unsetenv("MARK");
        PrivateTempTest::TearDown();
    }
    pid_t Child() const {
        pid_t child = 0;
        std::ifstream(m_root + "/child") >> child;
        return child;
    }
    std::string m_oldPath;
};

TEST_F(RunControlConverting, StoppingEndsTheConversionAtOnce) {
    const struct {
        const char* name;
        void (RunController::*stop)();
    } kStops[] = {{"the window goes", &RunController::AbandonRun},
                  {"the check is stopped", &RunController::StopRun}};
    const std::string document = Write("论文.doc", testing::WordFile());
    for (const auto& c : kStops) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        testing::fs::remove(m_root + "/child", ec);
        SilentView view;
        RunController controller(view, MakeDocumentReading());
        NoticeLoop loop(controller);
        controller.SetNoticeSink(&loop);
        EngineSettings settings;
        settings.tempDir = m_work + "/";
        controller.SetEngineSettings(settings);
        ASSERT_TRUE(controller.StartRun(document));
        for (int i = 0; i < 3000 && Child() == 0; ++i) ::usleep(10000);
        const pid_t child = Child();
        ASSERT_GT(child, 0) << "LibreOffice was not started";
        (controller.*c.stop)();
        EXPECT_TRUE(controller.WaitForThreads(std::chrono::seconds(30)))
            << "the reading still waits for LibreOffice";
        for (int i = 0; i < 500 && Alive(child); ++i) ::usleep(10000);
        EXPECT_FALSE(Alive(child)) << "the conversion's processes outlived the stop";
        EXPECT_EQ(controller.Phase(), RunPhase::Abandoned);
    }
}

}  // namespace
}  // namespace orvanta
