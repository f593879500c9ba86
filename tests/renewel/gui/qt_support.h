// One QApplication for a test binary, and waiting on it without timing assertions.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <unistd.h>

#include <functional>

namespace renewel::test {

// The one QApplication of a test program, made on first use and ended after the last test by
// the environment below, before the program exits: only the application object's end stops
// the browser engine's threads, and a program that exits with them running may hang in exit.
inline QApplication* g_app = nullptr;

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "renewel_test";
    static char* argv[] = {name, nullptr};
    if (g_app == nullptr) {
        // Chromium refuses its sandbox when the tests run as root (CI containers).
        if (::geteuid() == 0) {
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
            if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
                qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
        }
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        g_app = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    return *g_app;
}

class AppEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        delete g_app;
        g_app = nullptr;
    }
};

[[maybe_unused]] inline ::testing::Environment* const kAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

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
