#include "orvanta/gui/kit/qt_notice_sink.h"

#include "orvanta/core/run/run_control.h"

namespace orvanta::ui {

void QtNoticeSink::Send(std::uint32_t message, const StatusNotice& notice) {
    m_gui.Run([&] { m_controller.OnNotice(message, notice); });
}

void QtNoticeSink::Send(std::uint32_t message, const WString& text) {
    m_gui.Run([&] { m_controller.OnNotice(message, text); });
}

}  // namespace orvanta::ui
