// One QApplication for a test binary, and waiting on it without timing assertions.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <unistd.h>

#include <functional>

namespace renewel::test {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "renewel_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Chromium refuses its sandbox when the tests run as root (CI containers).
        if (::geteuid() == 0) {
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
            if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
                qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
        }
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        auto* a = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}

// Runs the event loop until `done` holds; false if it still does not after a generous bound.
inline bool SpinUntil(const std::function<bool()>& done, int boundMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > boundMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace renewel::test
