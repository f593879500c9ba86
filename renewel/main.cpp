// Renewel: the background updater of Orvanta. No main window; a check thread does the work.
#include <QApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/platform.h"
#include "common/settings.h"
#include "gui/new_version_dialog.h"
#include "gui/qt_ports.h"
#include "paths.h"
#include "version_reader.h"

namespace {

// The updater's application object: checks its arguments, computes its paths and the
// installed version once, starts the check thread and idles until it ends.
class UpdaterApplication final {
public:
    int Run(int argc, char** argv);
};

int UpdaterApplication::Run(int argc, char** argv) {
    // Orvanta starts the updater without arguments; anything else ends it before any work.
    if (argc != 1) return 0;

#ifndef _WIN32
    // Chromium refuses to start as root with its sandbox on, so the release page would never
    // show; only then is the sandbox turned off, as in the viewer.
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
#endif

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Renewel"));
    // Closing a dialog must not end the process: it lives on without a window.
    QApplication::setQuitOnLastWindowClosed(false);

#ifdef _WIN32
    std::string checkerName = "Orvanta.exe";
    const std::string ownProgram = orvanta::GetModuleDir() + "/Renewel.exe";
#else
    std::string checkerName = "Orvanta";
    const std::string ownProgram = "/proc/self/exe";
#endif
#ifdef RENEWEL_BUILT_IN_TEST_KEY
    // Only the end-to-end test's own build: each test names its own checker, so it never ends
    // another Orvanta of the same user.
    if (const char* name = std::getenv("RENEWEL_TEST_CHECKER_NAME"); name != nullptr && *name)
        checkerName = name;
#endif
    const renewel::RenewelPaths paths = renewel::ComputePaths(
        orvanta::GetModuleDir(), orvanta::GetTempDir(), orvanta::GetCacheDir(), checkerName);
    renewel::UpdateCheckParams params;
    params.installedVersion = renewel::ReadFileVersion(paths.installedProgram);
    params.descriptionUrl = orvanta::settings::UpdateUrl();
    params.descriptionFile = paths.descriptionFile;
    params.programDir = paths.programDir;
    params.refusedFile = paths.refusedFile;
    params.postponedFile = paths.postponedFile;
    const renewel::CheckTimings timings = renewel::TimingsFromEnvironment();
    params.postponeAfterHandOver = timings.recheckWait;

    renewel::HandOverConfig config;
    config.checkerProgram = paths.installedProgram;
    // Never backwards from what is installed; without a readable checker, from this program.
    config.installedVersion = params.installedVersion.empty() ? renewel::ReadFileVersion(ownProgram)
                                                              : params.installedVersion;
    config.installerFile = paths.installerFile;
#ifdef RENEWEL_BUILT_IN_TEST_KEY
    // Only the end-to-end test's own build of this program, with a key made for that build.
    config.publisherKey = RENEWEL_BUILT_IN_TEST_KEY;
#else
    config.publisherKey = orvanta::settings::PublisherKey();
#endif
    config.installDir = paths.programDir;
    config.logFile = paths.installerLog;
    if (config.publisherKey.empty())
        std::fprintf(
            stderr,
            "Renewel: no publisher key is built in; every downloaded installer will be refused\n");

    renewel::QtUpdatePorts ports(
        &app, config, [](const renewel::UpdateInfo& info, const std::string& cannotUpdate) {
            if (!cannotUpdate.empty()) std::fprintf(stderr, "Renewel: %s\n", cannotUpdate.c_str());
            renewel::NewVersionDialog dialog(QString::fromStdString(info.pageUrl),
                                             QString::fromStdString(cannotUpdate));
            return dialog.exec() == QDialog::Accepted;
        });
    renewel::Waiter waiter;
    std::thread check([&] {
        if (renewel::UpdateCheckThread(params, timings, ports, waiter))
            QMetaObject::invokeMethod(
                &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    int status = app.exec();
    waiter.Stop();
    check.join();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    UpdaterApplication app;
    return app.Run(argc, argv);
}
