// Waiting on real Chromium from a test: event loops that let its tasks run, scripts in a page,
// clicks that land, and the windows on screen.
#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <ostream>

class QWebEnginePage;
class QWidget;

namespace vistrel {
class BrowserView;
}

// Generous: Chromium starts its helper processes on the first page, which on a busy two-core
// machine takes a while. Every wait ends as soon as its condition holds.
constexpr int kWaitMs = 60000;

// Waits for a condition while a real event loop runs. QTest::qWaitFor is no use here: between
// its short bursts of event processing it sleeps, and Chromium's tasks, driven from Qt's loop,
// then crawl (a local page takes seconds instead of milliseconds).
template <typename Condition>
bool WaitFor(Condition condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Runs a script in the page and waits for its value.
QVariant RunScript(QWebEnginePage* page, const QString& script);

// The page's viewport as Chromium lays it out.
QSize PageViewport(QWebEnginePage* page);

// The centre of the element with this id, in the page's coordinates.
QPoint ElementCentre(QWebEnginePage* page, const QString& id);

// Chromium may report a page loaded before its input path is ready, and then drops a click.
// Clicks on an empty spot of the page (never its scrollbars) until the page has counted one in
// `window.clicks` (the test pages count every mousedown), so the click that matters lands.
bool WaitForInput(vistrel::BrowserView* browser);

// The top-level widgets shown.
QList<QWidget*> VisibleWindows();

// Sizes and rectangles in test failures, as text.
inline void PrintTo(const QSize& size, std::ostream* out) {
    *out << size.width() << "x" << size.height();
}
inline void PrintTo(const QRect& rect, std::ostream* out) {
    *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}
