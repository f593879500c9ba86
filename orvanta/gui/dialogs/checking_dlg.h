// The checking window: status line, elapsed time and the newest-first log while a run goes
// on, then the completion panel with the report's name and the two links.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QTimer>
#include <memory>

#include "orvanta/core/run/run_control.h"
#include "orvanta/gui/dialogs/vcode_dlg.h"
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
    QtMessagePort(BlockingGuiCall& gui, QWidget* owner) : m_gui(gui), m_pOwner(owner) {}
    void ShowMessage(const WString& text) override;

private:
    BlockingGuiCall& m_gui;
    QWidget* m_pOwner;
};

class CCHeckingDlg final : public QDialog, public RunView, public LinkClickReceiver {
    Q_OBJECT
public:
    // owner: the selection dialog; mainWindow: the window whose modal loop a close ends.
    // reading: null for the document reader of the build.
    CCHeckingDlg(QWidget* owner, QDialog* mainWindow,
                 std::unique_ptr<ReadingPort> reading = nullptr);
    ~CCHeckingDlg() override;
    Q_DISABLE_COPY_MOVE(CCHeckingDlg)

    // Starts a run on the document; false when an earlier run's threads still run.
    bool StartRun(const QString& path);
    RunController& Controller() { return *m_controller; }
    bool IsFinished() const { return m_controller->IsFinished(); }

    // Elapsed time of the comparison phase.
    QString FormatElapsed();
    void OnElapsedTick();
    int Hours() const { return m_nHour; }
    int Minutes() const { return m_nMinute; }
    int Seconds() const { return m_nSecond; }
    bool IsElapsedTimerRunning() const { return m_elapsedTimer.isActive(); }
    // The log box's text as the run wrote it: newest line first, each line ending in CR LF.
    const WString& LogText() const { return m_logText; }
    QtVerificationPrompt& Prompt() { return m_ports->prompt; }
    // True once a checking dialog went away while its run's threads still ran: the program
    // then ends without waiting for them.
    static bool WorkersOutlivedWindow();

    // The return command (1012): both dialogs hide, the main window shows.
    void OnReturn();
    void OnMinimise();
    void OnHelpPicture();
    // Close (2) and Escape: the question while the run is not finished.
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
    void Shutdown();

    QDialog* m_pMainWindow;
    QPixmap m_bmpBack;
    QFont m_fontResult;

    QLabel* m_pStatus = nullptr;              // 1008
    SkinnedLabel* m_pTimeLabel = nullptr;     // 1009
    QPlainTextEdit* m_pLog = nullptr;         // 1007
    SkinnedButton* m_pReturn = nullptr;       // 1012
    QFrame* m_pPanel = nullptr;               // 1018
    SkinnedLabel* m_pReportName = nullptr;    // 1020
    SkinnedLabel* m_pReportPath = nullptr;    // 1021
    SkinnedLabel* m_pResult = nullptr;        // 1025
    SkinnedLabel* m_pSecondFigure = nullptr;  // 1026
    SkinnedLabel* m_pOpenReport = nullptr;    // 1022
    SkinnedLabel* m_pOpenFolder = nullptr;    // 1023

    WString m_logText;
    int m_nHour = 0;
    int m_nMinute = 0;
    int m_nSecond = 0;
    QTimer m_elapsedTimer;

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
    bool m_bShutDown = false;
};

}  // namespace orvanta::ui
