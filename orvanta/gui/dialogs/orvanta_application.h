// The application object: start-up order, the splash's first look at every event, and the
// main window run as the program's one modal loop.
#pragma once

#include <QApplication>

namespace orvanta::ui {

class OrvantaApplication final : public QApplication {
    Q_OBJECT
public:
    OrvantaApplication(int& argc, char** argv);
    Q_DISABLE_COPY_MOVE(OrvantaApplication)

    // Runs the program: the main window's modal loop, then its destruction. The exit status.
    int Run();
    // The show-splash result of the command line: false for -Embedding and -Automation.
    static bool ParseShowSplash(const QStringList& arguments);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace orvanta::ui
