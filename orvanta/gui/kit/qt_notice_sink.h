// The checking dialog's side of the notice protocol: a notice is handed to the run controller
// on the GUI thread while the sending worker waits. A progress notice (one per paragraph read
// or piece checked) and a result line (one per piece) are only recorded, on the sending
// thread: the status line shows the newest progress text and the log every recorded line, in
// order, at display rate, and always before the next notice that is handed over.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <mutex>
#include <vector>

#include "orvanta/core/status/ports.h"
#include "orvanta/gui/kit/gui_call.h"

namespace orvanta {
class RunController;
}

namespace orvanta::ui {

class QtNoticeSink final : public NoticeSink {
public:
    // Interval between two progress texts on the status line.
    static constexpr int kDisplayIntervalMs = 16;

    // Created on the GUI thread.
    QtNoticeSink(BlockingGuiCall& gui, RunController& controller);
    ~QtNoticeSink() override;
    void Send(NoticeTopic topic, const StatusNotice& notice) override;
    void Send(NoticeTopic topic, const WString& text) override;

private:
    // GUI thread: hands the recorded lines, then the newest recorded progress, to the
    // controller.
    void ShowRecorded();
    void ScheduleDisplay(bool start);

    BlockingGuiCall& m_gui;
    RunController& m_controller;
    std::mutex m_mutex;
    bool m_recorded = false;   // a progress text waits to be shown
    bool m_scheduled = false;  // the display timer is started or about to be
    NoticeTopic m_recordedTopic = NoticeTopic::ReadStatus;
    StatusNotice m_recordedNotice;
    std::vector<WString> m_recordedLines;
    std::unique_ptr<QTimer> m_display;  // lives on the GUI thread
};

}  // namespace orvanta::ui
