// Helpers the GUI suites share (tests/orvanta/gui/kit, tests/orvanta/gui/dialogs and the
// screenshot program): waiting on the event loop, fake reading, companion names, a flat
// backdrop and the keys that press a control.
#pragma once

#include <unistd.h>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "orvanta/core/run/run_control.h"

namespace orvanta::testing {

// Runs the event loop until pred() holds or the time-out passes.
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

// A reading phase that sends a scripted list of notices, optionally holding before the last
// one until released (a run that is still reading).
class FakeReading final : public ReadingPort {
public:
    std::vector<StatusNotice> script;
    // Units the reading puts into the dialog's list (none: the engine has nothing to query).
    std::vector<CheckUnit> units;
    bool holdBeforeLast = false;
    std::atomic<int> reads{0};
    std::atomic<bool> finished{false};

    void Prepare(NoticeSink* window, const std::string&, CheckUnitList& list,
                 const LimitKeyList&) override {
        m_window = window;
        m_pieces = 0;
        for (const CheckUnit& unit : units) {
            list.Insert(unit);
            m_pieces += static_cast<std::int32_t>(unit.pieces.size());
        }
    }
    void Read() override {
        reads += 1;
        for (std::size_t i = 0; i < script.size(); ++i) {
            if (holdBeforeLast && i + 1 == script.size()) {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [this] { return m_released; });
            }
            m_window->Send(NoticeTopic::ReadStatus, script[i]);
        }
        finished = true;
    }
    void Release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_cv.notify_all();
    }
    std::int32_t TotalPieceCount() const override { return m_pieces; }
    std::int32_t CharacterCount() const override { return 0; }

private:
    NoticeSink* m_window = nullptr;
    std::int32_t m_pieces = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
};

// A companion program name of this test program alone: tests run side by side, and a real
// updater or viewer may run on the machine; none of them may be ended or counted.
inline std::string UniqueName(const char* base) {
    static int counter = 0;
    return std::string(base) + "-test" + std::to_string(::getpid()) + "-" +
           std::to_string(++counter);
}

inline StatusNotice Notice(NoticeKind kind, const char16_t* text) {
    StatusNotice n;
    n.kind = kind;
    n.text = text;
    return n;
}

// A window that paints one flat colour, standing in for a window's background picture.
class Backdrop : public QWidget {
public:
    explicit Backdrop(QColor colour, QWidget* parent = nullptr)
        : QWidget(parent), m_colour(colour) {
        resize(200, 100);
    }
    int presses = 0;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_colour); }
    void mousePressEvent(QMouseEvent*) override { ++presses; }

private:
    QColor m_colour;
};

// Shown and made the active window, so that it can hold the keyboard focus.
inline void ShowActive(QWidget* w) {
    w->show();
    w->activateWindow();
    QApplication::setActiveWindow(w);
    (void)QTest::qWaitForWindowActive(w);
}

inline QImage Snapshot(QWidget* w) {
    return w->grab().toImage();
}

struct PressKeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

inline const PressKeyCase kPressKeys[] = {{"space", Qt::Key_Space, Qt::NoModifier},
                                          {"return", Qt::Key_Return, Qt::NoModifier},
                                          {"keypad_enter", Qt::Key_Enter, Qt::KeypadModifier}};

}  // namespace orvanta::testing
