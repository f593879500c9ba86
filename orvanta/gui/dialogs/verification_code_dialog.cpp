#include "orvanta/gui/dialogs/verification_code_dialog.h"
#include "orvanta/gui/kit/control_ids.h"

#include <QEventLoop>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QThread>

#include "orvanta/gui/kit/seams.h"
#include "orvanta/gui/kit/skin.h"

namespace orvanta::ui {
namespace {

// Dialog units of the 8-point dialog font, in pixels.
QRect Dlu(int x, int y, int w, int h) {
    auto hx = [](int v) { return (v * 3 + 1) / 2; };
    auto vy = [](int v) { return (v * 13 + 4) / 8; };
    return QRect(hx(x), vy(y), hx(w), vy(h));
}

QString CountdownText(int seconds) {
    return QString::asprintf("(还有%d秒可输入)", seconds);
}

}  // namespace

VerificationCodeDialog::VerificationCodeDialog(const VerificationRequest& request, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("VerificationCodeDialog"));
    setWindowTitle(QStringLiteral("请输入验证码"));
    setFont(DialogFont());
    setFixedSize(Dlu(0, 0, 140, 76).size());

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    SetControlId(ok, kOkButton);
    ok->setDefault(true);
    ok->setAutoDefault(true);
    ok->setGeometry(Dlu(79, 50, 54, 19));
    connect(ok, &QPushButton::clicked, this, &VerificationCodeDialog::OnOk);

    auto* label = new QLabel(QStringLiteral("输入以下验证码："), this);
    label->setGeometry(Dlu(7, 11, 65, 8).adjusted(0, -2, 0, 2));

    m_countdown = request.secondsLeft;
    m_countdownLabel = new QLabel(CountdownText(m_countdown), this);
    SetControlId(m_countdownLabel, kCountdown);
    m_countdownLabel->setGeometry(Dlu(71, 11, 62, 8).adjusted(0, -2, 0, 2));

    m_picture = new QLabel(this);
    SetControlId(m_picture, kCodePicture);
    m_picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_picture->setGeometry(Dlu(7, 21, 70, 23));

    m_reloadButton = new QPushButton(QStringLiteral("看不清楚"), this);
    SetControlId(m_reloadButton, kReloadButton);
    m_reloadButton->setAutoDefault(false);
    m_reloadButton->setGeometry(Dlu(79, 23, 54, 19));
    connect(m_reloadButton, &QPushButton::clicked, this, &VerificationCodeDialog::OnReload);

    m_codeEdit = new QLineEdit(this);
    SetControlId(m_codeEdit, kCodeEdit);
    m_codeEdit->setGeometry(Dlu(7, 52, 67, 14));
    m_codeEdit->setFocus();
    // The code box, then 确定 (Enter anywhere), then 看不清楚; read out with what they hold.
    label->setBuddy(m_codeEdit);
    m_codeEdit->setAccessibleName(label->text());
    m_picture->setAccessibleName(QStringLiteral("验证码图片"));
    SetTabOrder(this, {kCodeEdit, kOkButton, kReloadButton});

    LoadImage(request.imagePath, request.imageLoaded);

    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &VerificationCodeDialog::OnTimer);
    m_timer.start();
}

bool VerificationCodeDialog::HasImage() const {
    return !m_picture->pixmap().isNull();
}

void VerificationCodeDialog::LoadImage(const std::string& path, bool loaded) {
    QPixmap image;
    if (loaded && !path.empty()) {
        QImageReader reader(QString::fromStdString(path));
        reader.setDecideFormatFromContent(true);
        const QImage decoded = reader.read();
        if (!decoded.isNull()) image = QPixmap::fromImage(decoded);
    }
    // A code image larger than its place is shrunk rather than cut, so every glyph shows.
    const QSize room = m_picture->size();
    if (!image.isNull() && (image.width() > room.width() || image.height() > room.height()))
        image = image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_picture->setPixmap(image);
}

void VerificationCodeDialog::OnTimer() {
    if (m_countdown <= 0) return;
    m_countdown -= 1;
    m_countdownLabel->setText(CountdownText(m_countdown));
    if (m_countdown == 0) {
        m_timer.stop();
        reject();
    }
}

void VerificationCodeDialog::OnReload() {
    // The dialog stays up, with what was typed and the countdown running, until the new
    // image arrives (ShowNewImage); one request at a time.
    m_answer.action = VerificationAction::Reload;
    m_answer.code.clear();
    m_answer.secondsLeft = m_countdown;
    m_reloadButton->setEnabled(false);
    emit reloadRequested();
}

void VerificationCodeDialog::ShowNewImage(const VerificationRequest& request) {
    LoadImage(request.imagePath, request.imageLoaded);
    m_answer = VerificationAnswer{};
    m_reloadButton->setEnabled(true);
}

void VerificationCodeDialog::OnOk() {
    const WString code = TrimWhiteSpace(m_codeEdit->text().toStdU16String());
    if (code.empty()) {
        m_inMessage = true;
        MessageBoxes::Show(this, QMessageBox::Warning, QStringLiteral("Orvanta"),
                           QStringLiteral("请输入验证码！"), QMessageBox::Ok);
        m_inMessage = false;
        if (m_disposeAfterMessage) deleteLater();
        return;
    }
    m_timer.stop();
    m_answer.action = VerificationAction::Submit;
    m_answer.code = code;
    m_answer.secondsLeft = m_countdown;
    done(QDialog::Accepted);
}

void VerificationCodeDialog::reject() {
    m_timer.stop();
    m_answer.action = VerificationAction::Cancel;
    m_answer.code.clear();
    m_answer.secondsLeft = m_countdown;
    QDialog::reject();
}

void VerificationCodeDialog::done(int result) {
    m_done = true;
    m_timer.stop();
    // The "请输入验证码！" box goes with the dialog: left open, its loop would hold the engine
    // (waiting for this answer) until someone closed it.
    for (QMessageBox* box : findChildren<QMessageBox*>())
        if (box->isVisible()) box->done(QMessageBox::Cancel);
    QDialog::done(result);
}

void VerificationCodeDialog::Dispose() {
    hide();
    if (m_inMessage) {
        m_disposeAfterMessage = true;
        return;
    }
    delete this;
}

QtVerificationPrompt::QtVerificationPrompt(QWidget* placeOver) : m_placeOver(placeOver) {}

QtVerificationPrompt::~QtVerificationPrompt() {
    CancelPending();
    DropDialog();
}

VerificationAnswer QtVerificationPrompt::AskCode(const VerificationRequest& request) {
    if (QThread::currentThread() == thread()) {
        // Asked on the GUI thread itself (no engine thread waits): the dialog's own loop.
        std::optional<VerificationAnswer> now = ShowOnGuiThread(request);
        if (now) return *now;
        QEventLoop loop;
        QObject::connect(this, &QtVerificationPrompt::answered, &loop, &QEventLoop::quit);
        while (!TakeAnswer(now)) loop.exec();
        return *now;
    }
    // The engine's thread waits here, not the GUI thread in a loop of its own: a question
    // opened meanwhile (the close question) cannot hold the answer up until it is answered.
    std::optional<VerificationAnswer> immediate;
    if (!m_gui.Run([&] { immediate = ShowOnGuiThread(request); })) return {};
    if (immediate) return *immediate;
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_answer.has_value() || m_closed; });
    if (!m_answer) return {};
    VerificationAnswer answer = *m_answer;
    m_answer.reset();
    m_waiting = false;
    return answer;
}

bool QtVerificationPrompt::TakeAnswer(std::optional<VerificationAnswer>& answer) {
    std::lock_guard lock(m_mutex);
    if (m_closed && !m_answer) {
        answer = VerificationAnswer{};
        m_waiting = false;
        return true;
    }
    if (!m_answer) return false;
    answer = m_answer;
    m_answer.reset();
    m_waiting = false;
    return true;
}

std::optional<VerificationAnswer> QtVerificationPrompt::ShowOnGuiThread(
    const VerificationRequest& request) {
    if (m_cancelled || request.secondsLeft <= 0) {
        DropDialog();
        return VerificationAnswer{};
    }
    VerificationCodeDialog* dialog = m_current;
    if (dialog && dialog->IsDone()) {
        // Answered, closed or timed out while the new image was on its way.
        const VerificationAnswer answer = dialog->Answer();
        DropDialog();
        return answer;
    }
    {
        std::lock_guard lock(m_mutex);
        m_answer.reset();
        m_waiting = true;
    }
    if (dialog) {
        dialog->ShowNewImage(request);
        return std::nullopt;
    }
    dialog = new VerificationCodeDialog(request, m_placeOver);
    m_current = dialog;
    // What the user does is handed to the waiting engine as it happens.
    QObject::connect(dialog, &QDialog::finished, this,
                     [this, dialog] { OnDialogAnswered(dialog); });
    QObject::connect(dialog, &VerificationCodeDialog::reloadRequested, this,
                     [this, dialog] { OnDialogAnswered(dialog); });
    QObject::connect(dialog, &QObject::destroyed, this, [this] { Answer(VerificationAnswer{}); });
    CentreOver(dialog, m_placeOver);
    // Shown without modality: the checking window (and its close button) stays usable while
    // the engine waits for the code.
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return std::nullopt;
}

void QtVerificationPrompt::OnDialogAnswered(VerificationCodeDialog* dialog) {
    {
        std::lock_guard lock(m_mutex);
        // An answer given while no one waits (the engine fetching a new image) stays with
        // the dialog for the next AskCode.
        if (!m_waiting || dialog != m_current) return;
    }
    const VerificationAnswer answer = dialog->Answer();
    // After "看不清楚" the dialog stays for the episode's next AskCode.
    if (dialog->IsDone()) DropDialog(/*later=*/true);
    Answer(answer);
}

void QtVerificationPrompt::Answer(const VerificationAnswer& answer) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_waiting || m_answer) return;
        m_answer = answer;
    }
    m_cv.notify_all();
    emit answered();
}

bool QtVerificationPrompt::ContinueAfterImageTrouble() {
    bool goOn = false;
    m_gui.Run([&] {
        if (m_cancelled) return;
        m_askingImage = true;
        goOn = MessageBoxes::Show(m_placeOver, QMessageBox::Warning, QStringLiteral("提示"),
                                  QStringLiteral("验证码图片多次下载失败，是否继续尝试？\n"
                                                 "选择“否”将停止本次检测。"),
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes &&
               !m_cancelled;
        m_askingImage = false;
    });
    return goOn;
}

void QtVerificationPrompt::DropDialog(bool later) {
    if (VerificationCodeDialog* dialog = m_current) {
        m_current = nullptr;
        if (!later) {
            dialog->Dispose();
            return;
        }
        // Called from the dialog's own signal: it goes once that has returned.
        dialog->hide();
        QMetaObject::invokeMethod(dialog, &VerificationCodeDialog::Dispose, Qt::QueuedConnection);
    }
}

void QtVerificationPrompt::CancelPending() {
    m_cancelled = true;
    // The image question goes with the window, so its loop cannot hold the program.
    if (m_askingImage && m_placeOver) {
        // Over the checking window, or over the window it opened over while that was hidden.
        for (QWidget* over : {m_placeOver.data(), MessageBoxes::Anchor(m_placeOver)})
            for (QMessageBox* box : over->findChildren<QMessageBox*>())
                if (box->isVisible()) box->done(QMessageBox::No);
    }
    m_gui.Close();
    if (m_current && !m_current->IsDone()) m_current->reject();
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_cv.notify_all();
    emit answered();
}

}  // namespace orvanta::ui
