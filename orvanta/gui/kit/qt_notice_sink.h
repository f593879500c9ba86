// The checking dialog's side of the notice protocol: every notice is handed to the run
// controller on the GUI thread while the sending worker waits.
#pragma once

#include "orvanta/core/run/ports.h"
#include "orvanta/gui/kit/gui_call.h"

namespace orvanta {
class RunController;
}

namespace orvanta::ui {

class QtNoticeSink final : public NoticeSink {
public:
    QtNoticeSink(BlockingGuiCall& gui, RunController& controller)
        : m_gui(gui), m_controller(controller) {}
    void Send(std::uint32_t message, const StatusNotice& notice) override;
    void Send(std::uint32_t message, const WString& text) override;

private:
    BlockingGuiCall& m_gui;
    RunController& m_controller;
};

}  // namespace orvanta::ui
