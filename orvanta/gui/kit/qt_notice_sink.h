// The checking dialog's side of the notice protocol: every notice is handed to the run
// controller on the GUI thread while the sending worker waits. A progress notice (one per
// paragraph read) is only recorded, on the sending thread: the status line shows the newest
// recorded text at display rate, and always before the next notice that is handed over.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <mutex>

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
    // GUI thread: hands the newest recorded progress to the controller, if any.
    void ShowRecorded();

    BlockingGuiCall& m_gui;
    RunController& m_controller;
    std::mutex m_mutex;
    bool m_recorded = false;   // a progress text waits to be shown
    bool m_scheduled = false;  // the display timer is started or about to be
    NoticeTopic m_recordedTopic = NoticeTopic::ReadStatus;
    StatusNotice m_recordedNotice;
    std::unique_ptr<QTimer> m_display;  // lives on the GUI thread
};

}  // namespace orvanta::ui
