// One whole check in the desktop program's checking window, as a click on "开始检测" starts it:
// the document reader, the engine, the Qt notice path and the report, paced by the search
// service settings the window reads (ORVANTA_SEARCH_HOST, the settings file). Ends with
// status 0 once the report is written. Timed by desktop_pacing.sh against orvanta-check.
//
// usage: desktop_check_tool DOCUMENT
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <string>

#include "common/platform.h"
#include "orvanta/core/report/report_writer.h"
#include "orvanta/gui/dialogs/checking_dialog.h"
#include "orvanta/gui/kit/skin.h"

int main(int argc, char** argv) {
    orvanta::ShareOneHeap();  // as the program does
    if (argc != 2) {
        std::fprintf(stderr, "usage: desktop_check_tool DOCUMENT\n");
        return 2;
    }
    const QString document = QString::fromLocal8Bit(argv[1]);
    QApplication app(argc, argv);
    app.setFont(orvanta::ui::DialogFont());
    QDialog main;
    orvanta::ui::CheckingDialog dialog(nullptr, &main);
    // The tool does not live beside the template: it names the one the build made.
    dialog.Controller().SetReportStep([](orvanta::RunState& state, orvanta::ResultModel& results) {
        const orvanta::ReportOutcome r =
            orvanta::WriteCheckReports(state, results, nullptr, ORVANTA_REPORT_TEMPLATE);
        return orvanta::ReportOutcome{r.written, r.reportPath, r.error, r.markedCopyPath};
    });
    dialog.show();
    if (!dialog.StartRun(document)) return 1;
    int status = 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const orvanta::RunPhase phase = dialog.Controller().Phase();
        if (phase == orvanta::RunPhase::Reading || phase == orvanta::RunPhase::Comparing) return;
        const auto& report = dialog.Controller().LastReport();
        status = phase == orvanta::RunPhase::Completed && report && report->written ? 0 : 3;
        if (status != 0) std::fprintf(stderr, "the check ended without a report\n");
        app.quit();
    });
    poll.start(20);
    app.exec();
    return status;
}
