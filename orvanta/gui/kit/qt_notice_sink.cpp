#include "orvanta/gui/kit/qt_notice_sink.h"

#include <QThread>

#include "orvanta/core/run/run_control.h"

namespace orvanta::ui {

QtNoticeSink::QtNoticeSink(BlockingGuiCall& gui, RunController& controller)
    : m_gui(gui), m_controller(controller), m_display(std::make_unique<QTimer>()) {
    m_display->setSingleShot(true);
    m_display->setInterval(kDisplayIntervalMs);
    QObject::connect(m_display.get(), &QTimer::timeout, [this] { ShowRecorded(); });
}

QtNoticeSink::~QtNoticeSink() = default;

void QtNoticeSink::ShowRecorded() {
    StatusNotice notice;
    NoticeTopic topic = NoticeTopic::ReadStatus;
    {
        std::lock_guard lock(m_mutex);
        m_scheduled = false;
        if (!m_recorded) return;
        m_recorded = false;
        topic = m_recordedTopic;
        notice.kind = m_recordedNotice.kind;
        notice.text.swap(m_recordedNotice.text);
    }
    if (!m_gui.IsClosed()) m_controller.OnNotice(topic, notice);
}

void QtNoticeSink::Send(NoticeTopic topic, const StatusNotice& notice) {
    const bool progress = notice.kind == NoticeKind::Progress;
    if (progress && QThread::currentThread() != m_display->thread()) {
        if (m_gui.IsClosed()) return;
        bool start = false;
        {
            std::lock_guard lock(m_mutex);
            m_recorded = true;
            m_recordedTopic = topic;
            m_recordedNotice.kind = notice.kind;
            m_recordedNotice.text.assign(notice.text);
            start = !m_scheduled;
            m_scheduled = true;
        }
        if (start) {
            QTimer* display = m_display.get();
            QMetaObject::invokeMethod(
                display, [display] { display->start(); }, Qt::QueuedConnection);
        }
        return;
    }
    // What was recorded before shows first, so the texts keep their order.
    m_gui.Run([&] {
        ShowRecorded();
        m_controller.OnNotice(topic, notice);
    });
}

void QtNoticeSink::Send(NoticeTopic topic, const WString& text) {
    m_gui.Run([&] {
        ShowRecorded();
        m_controller.OnNotice(topic, text);
    });
}

}  // namespace orvanta::ui
