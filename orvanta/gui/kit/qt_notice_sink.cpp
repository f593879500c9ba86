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
    bool progress = false;
    std::vector<WString> lines;
    {
        std::lock_guard lock(m_mutex);
        m_scheduled = false;
        lines.swap(m_recordedLines);
        progress = m_recorded;
        m_recorded = false;
        if (progress) {
            topic = m_recordedTopic;
            notice.kind = m_recordedNotice.kind;
            notice.text.swap(m_recordedNotice.text);
        }
    }
    if (m_gui.IsClosed()) return;
    for (const WString& line : lines) m_controller.OnNotice(NoticeTopic::ResultLine, line);
    if (progress) m_controller.OnNotice(topic, notice);
}

void QtNoticeSink::ScheduleDisplay(bool start) {
    if (!start) return;
    QTimer* display = m_display.get();
    QMetaObject::invokeMethod(
        display, [display] { display->start(); }, Qt::QueuedConnection);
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
        ScheduleDisplay(start);
        return;
    }
    // What was recorded before shows first, so the texts keep their order.
    m_gui.Run([&] {
        ShowRecorded();
        m_controller.OnNotice(topic, notice);
    });
}

void QtNoticeSink::Send(NoticeTopic topic, const WString& text) {
    // A result line only goes into the log: recorded in order and shown with the next display
    // or before the next handed-over notice, so the engine never waits on the window for it.
    if (topic == NoticeTopic::ResultLine && QThread::currentThread() != m_display->thread()) {
        if (m_gui.IsClosed()) return;
        bool start = false;
        {
            std::lock_guard lock(m_mutex);
            m_recordedLines.push_back(text);
            start = !m_scheduled;
            m_scheduled = true;
        }
        ScheduleDisplay(start);
        return;
    }
    m_gui.Run([&] {
        ShowRecorded();
        m_controller.OnNotice(topic, text);
    });
}

}  // namespace orvanta::ui
