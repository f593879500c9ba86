#include "orvanta/gui/dialogs/orvanta_application.h"

#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>

#include "orvanta/gui/dialogs/checking_dialog.h"
#include "orvanta/gui/dialogs/main_window.h"
#include "orvanta/gui/dialogs/splash_window.h"
#include "orvanta/gui/kit/ending_signals.h"
#include "orvanta/gui/kit/skin.h"
#include "word/convert.h"

namespace orvanta::ui {

OrvantaApplication::OrvantaApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Orvanta"));
    setWindowIcon(AppIcon());
    setFont(DialogFont());
    // The program lives as long as its main window's modal loop, not its last window.
    setQuitOnLastWindowClosed(false);
    // The program speaks Chinese; so do Qt's own dialogs (the file dialog) where the system
    // has their translation.
    auto* translator = new QTranslator(this);
    if (translator->load(QStringLiteral("qtbase_zh_CN"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
    else
        delete translator;
}

bool OrvantaApplication::ParseShowSplash(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString a = arguments[i];
        while (a.startsWith(QLatin1Char('-')) || a.startsWith(QLatin1Char('/'))) a.remove(0, 1);
        if (a.compare(QLatin1String("Embedding"), Qt::CaseInsensitive) == 0 ||
            a.compare(QLatin1String("Automation"), Qt::CaseInsensitive) == 0 ||
            a.compare(QLatin1String("nosplash"), Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

bool OrvantaApplication::eventFilter(QObject* watched, QEvent* event) {
    if (SplashWindow::TakeEvent(watched, event)) return true;
    return QApplication::eventFilter(watched, event);
}

int OrvantaApplication::Run() {
    SplashWindow::EnableSplashScreen(ParseShowSplash(arguments()));
    installEventFilter(this);
    auto* dialog = new MainWindow();
    // A logout or Ctrl-C ends the program as its close button does, the updater with it.
    EndingSignals endings;
    bool ending = false;
    // Nor is a LibreOffice conversion waited for: it ends at once with its processes.
    static std::atomic<int> endingSignal{0};
    word::StopConversionsWhen(&endingSignal);
    connect(&endings, &EndingSignals::ending, dialog, [dialog, &ending](int number) {
        endingSignal = number;
        if (ending) {
            // Asked twice: whatever still holds the program up, it ends now.
            MainWindow::EndUpdater();
            word::KillRunningConversions();
            std::_Exit(128 + number);
        }
        ending = true;
        dialog->EndForSignal();
    });
    dialog->exec();
    // Whatever ended the loop, the window goes and the program with it; the checking
    // dialog's run is abandoned on the way.
    delete dialog;
    removeEventFilter(this);
    if (CheckingDialog::WorkersOutlivedWindow()) {
        // A check's threads are still finishing a download: end now, as the process would
        // end with them, rather than run the library tear-down under their feet.
        word::KillRunningConversions();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

}  // namespace orvanta::ui
