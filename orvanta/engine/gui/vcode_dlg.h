// The verification-code dialog: the code image, a 30-second countdown, "看不清楚" for a new
// image and the box the user types the code into. It runs on the GUI thread while the
// engine waits in its prompt call.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include "orvanta/engine/verification.h"
#include "orvanta/shell/gui_call.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvanta::ui {

class CVCodeDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CVCodeDlg(const VerificationRequest& request, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(CVCodeDlg)

    // What the user did; valid once the dialog has closed.
    const VerificationAnswer& Answer() const { return m_answer; }
    int Countdown() const { return m_nCountdown; }
    bool HasImage() const;

    void OnTimer();          // one second has passed
    void OnReload();         // 1000 "看不清楚"
    void OnOK();             // 1 "确定"
    void reject() override;  // close box, Esc, countdown out: nothing is sent

    static constexpr int kTickMs = 1000;

private:
    void LoadImage(const std::string& path, bool loaded);

    VerificationAnswer m_answer;
    int m_nCountdown = 30;
    QTimer m_timer;
    QLabel* m_pPicture = nullptr;    // 1014
    QLabel* m_pCountdown = nullptr;  // 1015
    QLineEdit* m_pEdit = nullptr;    // 1016
};

// The engine's code prompt for the desktop program: each AskCode shows a CVCodeDlg on the
// GUI thread over `placeOver` (not modal to it, so the checking window stays usable) and
// waits for its answer.
class QtVerificationPrompt final : public VerificationPrompt {
public:
    explicit QtVerificationPrompt(QWidget* placeOver);
    ~QtVerificationPrompt() override;
    Q_DISABLE_COPY_MOVE(QtVerificationPrompt)

    VerificationAnswer AskCode(const VerificationRequest& request) override;
    // GUI thread: the dialog now open (if any) closes as cancelled, and later prompts answer
    // Cancel at once (the window is going away).
    void CancelPending();
    // The dialog now open, or null (tests drive it).
    CVCodeDlg* Current() const { return m_pCurrent; }

private:
    VerificationAnswer AskOnGuiThread(const VerificationRequest& request);

    QPointer<QWidget> m_pPlaceOver;
    QPointer<CVCodeDlg> m_pCurrent;
    BlockingGuiCall m_gui;
    bool m_bCancelled = false;
};

}  // namespace orvanta::ui
