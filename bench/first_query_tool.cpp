// Time from the start of a check (the click on "开始检测") to its first query, in the checking
// window or on the command line's run control: a loopback HTTP server takes the first query,
// prints the elapsed milliseconds and ends the process. Run by first_query.sh under Xvfb.
//
// usage: first_query_tool gui|cli DOCUMENT
#include <httplib.h>
#include <unistd.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/platform.h"
#include "orvanta/cli/console_ports.h"
#include "orvanta/gui/dialogs/checking_dialog.h"
#include "orvanta/gui/kit/skin.h"

namespace {

std::atomic<long long> g_startNs{0};

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Starts the server and points the engine's settings at it.
void StartServer(httplib::Server& server, std::thread& thread) {
    server.Get(".*", [](const httplib::Request&, httplib::Response&) {
        const double ms = static_cast<double>(NowNs() - g_startNs.load()) / 1e6;
        std::printf("%.1f\n", ms);
        std::fflush(stdout);
        ::_exit(0);
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([&server] { server.listen_after_bind(); });
    const std::string host = "http://127.0.0.1:" + std::to_string(port);
    ::setenv("ORVANTA_SEARCH_HOST", host.c_str(), 1);
    ::setenv("ORVANTA_VERIFY_HOST", host.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    orvanta::ShareOneHeap();  // as both programs do
    if (argc != 3 || (std::strcmp(argv[1], "gui") && std::strcmp(argv[1], "cli"))) {
        std::fprintf(stderr, "usage: first_query_tool gui|cli DOCUMENT\n");
        return 2;
    }
    httplib::Server server;
    std::thread serverThread;
    StartServer(server, serverThread);
    const std::string document = argv[2];

    if (!std::strcmp(argv[1], "cli")) {
        using namespace orvanta;
        cli::ConsoleView view(false);
        cli::ConsoleMessages messages;
        RunController controller(view, MakeDocumentReading(&messages));
        NoticeLoop loop(controller);
        controller.SetNoticeSink(&loop);
        controller.SetEngineSettings(BuiltInEngineSettings());
        g_startNs = NowNs();
        if (!controller.StartRun(document)) return 1;
        loop.RunUntil([&] {
            return controller.Phase() != RunPhase::Reading &&
                   controller.Phase() != RunPhase::Comparing;
        });
        std::fprintf(stderr, "the run ended without a query\n");
        return 1;
    }

    QApplication app(argc, argv);
    app.setFont(orvanta::ui::DialogFont());
    orvanta::ui::CheckingDialog dialog(nullptr, nullptr);
    dialog.show();
    QApplication::processEvents();
    g_startNs = NowNs();
    if (!dialog.StartRun(QString::fromStdString(document))) return 1;
    return app.exec();
}
