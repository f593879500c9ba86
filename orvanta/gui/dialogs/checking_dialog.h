// The checking window: status line, elapsed time and the newest-first log while a run goes
// on, then the completion panel with the report's name and the two links.
#pragma once

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>

#include "orvanta/core/run/run_control.h"
#include "orvanta/gui/dialogs/verification_code_dialog.h"
#include "orvanta/gui/kit/gui_call.h"
#include "orvanta/gui/kit/qt_notice_sink.h"
#include "orvanta/gui/kit/skinned_label.h"

class QFrame;
class QLabel;
class QPlainTextEdit;

namespace orvanta::ui {

class SkinnedButton;

// The reader's message box (Word cannot be started), shown on the GUI thread.
class QtMessagePort final : public MessagePort {
public:
    QtMessagePort(BlockingGuiCall& gui, QWidget* owner) : m_gui(gui), m_owner(owner) {}
    void ShowMessage(const WString& text) override;

private:
    BlockingGuiCall& m_gui;
    QWidget* m_owner;
};

class CheckingDialog final : public QDialog, public RunView, public LinkClickReceiver {
    Q_OBJECT
public:
    // owner: the selection dialog; mainWindow: the window whose modal loop a close ends.
    // reading: null for the document reader of the build.
    CheckingDialog(QWidget* owner, QDialog* mainWindow,
                   std::unique_ptr<ReadingPort> reading = nullptr);
    ~CheckingDialog() override;
    Q_DISABLE_COPY_MOVE(CheckingDialog)

    // Starts a run on the document; false when an earlier run's threads still run.
    // The engine settings come from the search service settings as they are at the start
    // (ReadSearchService), unless given here (tests, tools).
    bool StartRun(const QString& path);
    void SetEngineSettings(const EngineSettings& settings);
    EngineSettings SettingsForNextRun() const;
    RunController& Controller() { return *m_controller; }
    bool IsFinished() const { return m_controller->IsFinished(); }

    // Elapsed time of the comparison phase.
    QString FormatElapsed();
    void OnElapsedTick();
    int Hours() const { return m_hours; }
    int Minutes() const { return m_minutes; }
    int Seconds() const { return m_seconds; }
    bool IsElapsedTimerRunning() const { return m_elapsedTimer.isActive(); }
    // The log box's text as the run wrote it: newest line first, each line ending in CR LF.
    const WString& LogText() const { return m_logText; }
    QtVerificationPrompt& Prompt() { return m_ports->prompt; }
    // True once a checking dialog went away while its run's threads still ran: the program
    // then ends without waiting for them.
    static bool WorkersOutlivedWindow();

    // The return button: both dialogs hide, the main window shows.
    void OnReturn();
    void OnMinimise();
    void OnHelpPicture();
    // The program is ending (a signal): an open code dialog closes, and a resume question that
    // is open or still to come keeps the interrupted check for the next start.
    void PrepareForEnd();
    // The close button and Escape: the question while the run is not finished.
    void reject() override;

    void OnLinkClicked(const QString& text) override;

    // RunView
    void SetStatusText(const WString& text) override;
    void ClearLog() override;
    void PrependLogLine(const WString& line) override;
    void ShowResultView(bool result) override;
    void StartElapsedTimer() override;
    void StopElapsedTimer() override;
    void ShowCompletion(const WString& resultText, const std::string& reportPath) override;
    void ShowSecondFigure(const WString& text) override;
    void ShowReportNotWritten(const WString& resultText, const std::string& reportPath,
                              const std::string& reason) override;
    void ShowReturnButton(bool shown) override;

signals:
    // Every text the status line shows, in order.
    void statusChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void EndProgram();
    void PlaceSecondFigure();
    void RepaintAtDisplayRate(QWidget* control);
    void OnRepaintTimer();
    static constexpr int kSecondFigureGap = 12;
    void Shutdown();

    QDialog* m_mainWindow;
    QPixmap m_background;
    QFont m_resultFont;

    SkinnedLabel* m_statusLine = nullptr;
    SkinnedLabel* m_elapsedLabel = nullptr;
    QPlainTextEdit* m_logBox = nullptr;
    SkinnedButton* m_returnButton = nullptr;
    QFrame* m_panel = nullptr;
    SkinnedLabel* m_reportName = nullptr;
    SkinnedLabel* m_reportPath = nullptr;
    SkinnedLabel* m_resultLine = nullptr;
    SkinnedLabel* m_secondFigure = nullptr;
    SkinnedLabel* m_openReportLink = nullptr;
    SkinnedLabel* m_openFolderLink = nullptr;

    WString m_logText;
    QString m_linkedFile;  // what the panel's links open: the report, or the marked copy
    bool m_linkedIsReport = true;
    int m_hours = 0;
    int m_minutes = 0;
    int m_seconds = 0;
    QTimer m_elapsedTimer;
    // The next repaint of what changes with every piece, and what waits for it.
    QTimer m_repaintTimer;
    QList<QPointer<QWidget>> m_heldRepaints;
    static constexpr int kRepaintMs = 40;

    // What the run's worker threads talk to. Kept apart from the window so that, should the
    // threads outlive it at program end, they still find live (closed) ports.
    struct Ports {
        explicit Ports(QWidget* owner) : messages(gui, owner), prompt(owner) {}
        BlockingGuiCall gui;
        QtMessagePort messages;
        QtVerificationPrompt prompt;
        std::unique_ptr<QtNoticeSink> sink;
    };
    std::unique_ptr<Ports> m_ports;
    std::unique_ptr<RunController> m_controller;
    bool m_shutDown = false;
    bool m_ending = false;
    std::optional<EngineSettings> m_givenSettings;
};

}  // namespace orvanta::ui
