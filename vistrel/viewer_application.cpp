#include "vistrel/viewer_application.h"

#include <QApplication>

#include "vistrel/start_options.h"
#include "vistrel/viewer_window.h"

namespace vistrel {

int ViewerApplication::Run(const char* programPath) {
    PrepareChromium(RunsAsRoot());

    // The command line the viewer was given is not passed on: neither Qt nor Chromium sees it.
    char* argv[] = {const_cast<char*>(programPath != nullptr ? programPath : "Vistrel"), nullptr};
    int argc = 1;

    // Qt WebEngine shares its OpenGL context with the widgets; it has to be set before the
    // application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vistrel"));
    {
        ViewerWindow dialog;
        dialog.exec();
    }  // the window and its browsers end here, before the engine shuts down with `application`
    return 0;
}

}  // namespace vistrel
