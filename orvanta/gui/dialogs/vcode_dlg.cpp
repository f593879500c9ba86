#include "orvanta/gui/dialogs/vcode_dlg.h"
#include "orvanta/gui/kit/control_ids.h"

#include <QEventLoop>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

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

CVCodeDlg::CVCodeDlg(const VerificationRequest& request, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("CVCodeDlg"));
    setWindowTitle(QStringLiteral("请输入验证码"));
    setFont(DialogFont());
    setFixedSize(Dlu(0, 0, 140, 76).size());

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    SetControlId(ok, 1);
    ok->setDefault(true);
    ok->setAutoDefault(true);
    ok->setGeometry(Dlu(79, 50, 54, 19));
    connect(ok, &QPushButton::clicked, this, &CVCodeDlg::OnOK);

    auto* label = new QLabel(QStringLiteral("输入以下验证码："), this);
    label->setGeometry(Dlu(7, 11, 65, 8).adjusted(0, -2, 0, 2));

    m_nCountdown = request.secondsLeft;
    m_pCountdown = new QLabel(CountdownText(m_nCountdown), this);
    SetControlId(m_pCountdown, kCountdown);
    m_pCountdown->setGeometry(Dlu(71, 11, 62, 8).adjusted(0, -2, 0, 2));

    m_pPicture = new QLabel(this);
    SetControlId(m_pPicture, kCodePicture);
    m_pPicture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pPicture->setGeometry(Dlu(7, 21, 70, 23));

    m_pReload = new QPushButton(QStringLiteral("看不清楚"), this);
    SetControlId(m_pReload, kReloadButton);
    m_pReload->setAutoDefault(false);
    m_pReload->setGeometry(Dlu(79, 23, 54, 19));
    connect(m_pReload, &QPushButton::clicked, this, &CVCodeDlg::OnReload);

    m_pEdit = new QLineEdit(this);
    SetControlId(m_pEdit, kCodeEdit);
    m_pEdit->setGeometry(Dlu(7, 52, 67, 14));
    m_pEdit->setFocus();

    LoadImage(request.imagePath, request.imageLoaded);

    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &CVCodeDlg::OnTimer);
    m_timer.start();
}

bool CVCodeDlg::HasImage() const {
    return !m_pPicture->pixmap().isNull();
}

void CVCodeDlg::LoadImage(const std::string& path, bool loaded) {
    QPixmap image;
    if (loaded && !path.empty()) {
        QImageReader reader(QString::fromStdString(path));
        reader.setDecideFormatFromContent(true);
        const QImage decoded = reader.read();
        if (!decoded.isNull()) image = QPixmap::fromImage(decoded);
    }
    // A code image larger than its place is shrunk rather than cut, so every glyph shows.
    const QSize room = m_pPicture->size();
    if (!image.isNull() && (image.width() > room.width() || image.height() > room.height()))
        image = image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_pPicture->setPixmap(image);
}

void CVCodeDlg::OnTimer() {
    if (m_nCountdown <= 0) return;
    m_nCountdown -= 1;
    m_pCountdown->setText(CountdownText(m_nCountdown));
    if (m_nCountdown == 0) {
        m_timer.stop();
        reject();
    }
}

void CVCodeDlg::OnReload() {
    // The dialog stays up, with what was typed and the countdown running, until the new
    // image arrives (ShowNewImage); one request at a time.
    m_answer.action = VerificationAction::Reload;
    m_answer.code.clear();
    m_answer.secondsLeft = m_nCountdown;
    m_pReload->setEnabled(false);
    emit reloadRequested();
}

void CVCodeDlg::ShowNewImage(const VerificationRequest& request) {
    LoadImage(request.imagePath, request.imageLoaded);
    m_answer = VerificationAnswer{};
    m_pReload->setEnabled(true);
}

void CVCodeDlg::OnOK() {
    const WString code = TrimWhiteSpace(m_pEdit->text().toStdU16String());
    if (code.empty()) {
        m_bInMessage = true;
        MessageBoxes::Show(this, QMessageBox::Warning, QStringLiteral("Orvanta"),
                           QStringLiteral("请输入验证码！"), QMessageBox::Ok);
        m_bInMessage = false;
        if (m_bDisposeAfterMessage) deleteLater();
        return;
    }
    m_timer.stop();
    m_answer.action = VerificationAction::Submit;
    m_answer.code = code;
    m_answer.secondsLeft = m_nCountdown;
    done(QDialog::Accepted);
}

void CVCodeDlg::reject() {
    m_timer.stop();
    m_answer.action = VerificationAction::Cancel;
    m_answer.code.clear();
    m_answer.secondsLeft = m_nCountdown;
    QDialog::reject();
}

void CVCodeDlg::done(int result) {
    m_bDone = true;
    m_timer.stop();
    // The "请输入验证码！" box goes with the dialog: left open, its loop would hold the engine
    // (waiting for this answer) until someone closed it.
    for (QMessageBox* box : findChildren<QMessageBox*>())
        if (box->isVisible()) box->done(QMessageBox::Cancel);
    QDialog::done(result);
}

void CVCodeDlg::Dispose() {
    hide();
    if (m_bInMessage) {
        m_bDisposeAfterMessage = true;
        return;
    }
    delete this;
}

QtVerificationPrompt::QtVerificationPrompt(QWidget* placeOver) : m_pPlaceOver(placeOver) {}

QtVerificationPrompt::~QtVerificationPrompt() {
    CancelPending();
    DropDialog();
}

VerificationAnswer QtVerificationPrompt::AskCode(const VerificationRequest& request) {
    VerificationAnswer answer;
    m_gui.Run([&] { answer = AskOnGuiThread(request); });
    return answer;
}

VerificationAnswer QtVerificationPrompt::AskOnGuiThread(const VerificationRequest& request) {
    if (m_bCancelled || request.secondsLeft <= 0) {
        DropDialog();
        return {};
    }
    CVCodeDlg* dialog = m_pCurrent;
    if (dialog && dialog->IsDone()) {
        // Answered, closed or timed out while the new image was on its way.
        const VerificationAnswer answer = dialog->Answer();
        DropDialog();
        return answer;
    }
    if (dialog) {
        dialog->ShowNewImage(request);
    } else {
        dialog = new CVCodeDlg(request, m_pPlaceOver);
        m_pCurrent = dialog;
        CentreOver(dialog, m_pPlaceOver);
        // Shown without modality: the checking window (and its close button) stays usable
        // while the engine waits for the code.
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    }
    QEventLoop loop;
    QObject::connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    QObject::connect(dialog, &CVCodeDlg::reloadRequested, &loop, &QEventLoop::quit);
    QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
    if (!m_pCurrent) return {};  // gone with the checking window
    const VerificationAnswer answer = m_pCurrent->Answer();
    // After "看不清楚" the dialog stays for the episode's next AskCode.
    if (m_pCurrent->IsDone()) DropDialog();
    return answer;
}

bool QtVerificationPrompt::ContinueAfterImageTrouble() {
    bool goOn = false;
    m_gui.Run([&] {
        if (m_bCancelled) return;
        m_bAskingImage = true;
        goOn = MessageBoxes::Show(m_pPlaceOver, QMessageBox::Warning, QStringLiteral("提示"),
                                  QStringLiteral("验证码图片多次下载失败，是否继续尝试？\n"
                                                 "选择“否”将停止本次检测。"),
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes &&
               !m_bCancelled;
        m_bAskingImage = false;
    });
    return goOn;
}

void QtVerificationPrompt::DropDialog() {
    if (CVCodeDlg* dialog = m_pCurrent) {
        m_pCurrent = nullptr;
        dialog->Dispose();
    }
}

void QtVerificationPrompt::CancelPending() {
    m_bCancelled = true;
    // The image question goes with the window, so its loop cannot hold the program.
    if (m_bAskingImage && m_pPlaceOver) {
        for (QMessageBox* box : m_pPlaceOver->findChildren<QMessageBox*>())
            if (box->isVisible()) box->done(QMessageBox::No);
    }
    m_gui.Close();
    if (m_pCurrent && !m_pCurrent->IsDone()) m_pCurrent->reject();
}

}  // namespace orvanta::ui
