// The verification-code dialog: the code image, a 30-second countdown, "看不清楚" for a new
// image and the box the user types the code into. It runs on the GUI thread while the
// engine waits in its prompt call.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "orvanta/core/engine/verification.h"
#include "orvanta/gui/kit/gui_call.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvanta::ui {

class VerificationCodeDialog final : public QDialog {
    Q_OBJECT
public:
    explicit VerificationCodeDialog(const VerificationRequest& request, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(VerificationCodeDialog)

    // What the user did; final once the dialog has closed (IsDone), Reload while a new image
    // is being fetched.
    const VerificationAnswer& Answer() const { return m_answer; }
    bool IsDone() const { return m_done; }
    int Countdown() const { return m_countdown; }
    bool HasImage() const;
    // The image fetched after "看不清楚": shown in place; the typed text and the countdown
    // stay as they are.
    void ShowNewImage(const VerificationRequest& request);

    void OnTimer();          // one second has passed
    void OnReload();         // "看不清楚"
    void OnOk();             // "确定"
    void reject() override;  // close box, Esc, countdown out: nothing is sent
    void done(int result) override;
    // Hides the dialog and deletes it, once its own "请输入验证码！" box (if open) has returned:
    // the prompt may be finished with it from a call that runs inside that box's loop.
    void Dispose();

    static constexpr int kTickMs = 1000;

signals:
    // "看不清楚": the dialog stays open while a new image is fetched.
    void reloadRequested();

private:
    void LoadImage(const std::string& path, bool loaded);

    VerificationAnswer m_answer;
    bool m_done = false;
    bool m_inMessage = false;
    bool m_disposeAfterMessage = false;
    int m_countdown = 30;
    QTimer m_timer;
    QLabel* m_picture = nullptr;
    QLabel* m_countdownLabel = nullptr;
    QLineEdit* m_codeEdit = nullptr;
    QPushButton* m_reloadButton = nullptr;
};

// The engine's code prompt for the desktop program: each AskCode shows a VerificationCodeDialog on
// the GUI thread over `placeOver` (not modal to it, so the checking window stays usable) and waits
// for its answer. After "看不清楚" the same dialog stays up, and the next AskCode of the episode
// puts the new image into it (or returns what the user did meanwhile).
class QtVerificationPrompt final : public QObject, public VerificationPrompt {
    Q_OBJECT
public:
    explicit QtVerificationPrompt(QWidget* placeOver);
    ~QtVerificationPrompt() override;
    Q_DISABLE_COPY_MOVE(QtVerificationPrompt)

    VerificationAnswer AskCode(const VerificationRequest& request) override;
    // A Yes/No box over the checking window: go on trying for the code image, or stop.
    bool ContinueAfterImageTrouble() override;
    // GUI thread: the dialog now open (if any) closes as cancelled, and later prompts answer
    // Cancel at once (the window is going away).
    void CancelPending();
    // The dialog now open, or null (tests drive it).
    VerificationCodeDialog* Current() const { return m_current; }

signals:
    // An answer is there for the AskCode that waits (or the prompt was closed).
    void answered();

private:
    // GUI thread: shows the dialog (or the new image in it); an answer when there is one at
    // once (closed, out of time, answered while the image was on its way).
    std::optional<VerificationAnswer> ShowOnGuiThread(const VerificationRequest& request);
    void OnDialogAnswered(VerificationCodeDialog* dialog);
    void Answer(const VerificationAnswer& answer);
    bool TakeAnswer(std::optional<VerificationAnswer>& answer);
    // The dialog goes: at once, or `later` from a signal of its own.
    void DropDialog(bool later = false);

    QPointer<QWidget> m_placeOver;
    // Lives from the first AskCode of an episode to its final answer; a child of placeOver,
    // so it never outlives the checking window.
    QPointer<VerificationCodeDialog> m_current;
    BlockingGuiCall m_gui;
    bool m_cancelled = false;
    bool m_askingImage = false;  // the image question is open
    // Between the GUI thread and the engine's thread waiting in AskCode.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::optional<VerificationAnswer> m_answer;
    bool m_waiting = false;  // an AskCode waits for the dialog
    bool m_closed = false;   // CancelPending ran: every wait ends
};

}  // namespace orvanta::ui
