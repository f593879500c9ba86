#include "auto_update_dlg.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cstdio>

#include "renewel_icon.h"

namespace renewel {

CAutoUpdateDlg::CAutoUpdateDlg(std::string url, std::string savePath, QWidget* parent)
    : QDialog(parent), m_strUrl(std::move(url)), m_strSavePath(std::move(savePath)) {
    setObjectName(QStringLiteral("CAutoUpdateDlg"));
    // A caption and no close box: the only way out is the cancel button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("系统正在自动下载更新"));
    setWindowIcon(RenewelIcon());

    // The dialog's font is MS Shell Dlg 8 pt; a CJK sans stands in for it here.
    QFont font;
    font.setFamilies({QStringLiteral("MS Shell Dlg"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Sans")});
    font.setPointSize(8);
    setFont(font);

    // Placed as in the dialog template (255 x 46 dialog units); one unit of that font is
    // 1.5 pixels across and 1.625 down.
    auto place = [](QWidget* control, int x, int y, int width, int height) {
        control->setGeometry(x * 3 / 2, y * 13 / 8, width * 3 / 2, height * 13 / 8);
    };
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setProperty("controlId", 1000);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    place(m_progress, 7, 8, 214, 12);
    m_percentText = new QLabel(QStringLiteral("100%"), this);
    m_percentText->setObjectName(QStringLiteral("percentText"));
    m_percentText->setProperty("controlId", 1001);
    m_percentText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Level with the bar, and wide to the right edge, so "105%" is not cut off.
    place(m_percentText, 225, 8, 30, 12);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setProperty("controlId", 2);  // IDCANCEL
    m_cancel->setAutoDefault(false);
    place(m_cancel, 98, 28, 59, 14);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(255 * 3 / 2 + 1, 46 * 13 / 8 + 1);
}

CAutoUpdateDlg::~CAutoUpdateDlg() {
    StopTransfer();
}

void CAutoUpdateDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_transfer.joinable()) return;
    m_bSuccess = 0;
    m_transfer = std::thread(&CAutoUpdateDlg::DownloadThread, this);
}

void CAutoUpdateDlg::DownloadThread() {
    auto post = [this] {
        // One pending update at a time: the handler reads the latest counts anyway.
        if (!m_bProgressPending.exchange(true))
            QCoreApplication::postEvent(
                this, new QEvent(static_cast<QEvent::Type>(WM_DOWNLOAD_PROGRESS)));
    };
    DownloadFailure failure;
    switch (RunTransferAttempts(m_strUrl, m_strSavePath, m_counters, m_bStop, post, {}, &failure)) {
        case TransferResult::Complete:
            // Set before the message goes, so the dialog's owner sees it once the dialog ends.
            m_bSuccess = 1;
            break;
        case TransferResult::Failed:
            // No attempt can do better: the dialog ends as a failed download.
            std::fprintf(stderr, "Renewel: the installer cannot be downloaded: %s\n",
                         failure.detail.c_str());
            m_bFailed = true;
            break;
        case TransferResult::Stopped:
            return;
    }
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(WM_DOWNLOAD_DONE)));
}

bool CAutoUpdateDlg::event(QEvent* event) {
    switch (static_cast<int>(event->type())) {
        case WM_DOWNLOAD_PROGRESS:
            OnDownloadProgress();
            return true;
        case WM_DOWNLOAD_DONE:
            OnDownloadDone();
            return true;
        default:
            return QDialog::event(event);
    }
}

void CAutoUpdateDlg::OnDownloadProgress() {
    m_bProgressPending = false;
    int percent = ProgressPercent(m_counters.downloaded.load(), m_counters.total.load());
    QString text = QString::number(percent) + QLatin1Char('%');
    m_percentText->setText(text);
    m_progress->setValue(std::min(percent, 100));
    emit percentTextChanged(text);
}

void CAutoUpdateDlg::OnDownloadDone() {
    // A failed download never stands as the "100%" the label starts with.
    if (m_bFailed) {
        m_percentText->setText(QStringLiteral("失败"));
        m_progress->setValue(0);
        emit percentTextChanged(m_percentText->text());
    }
    reject();
}

void CAutoUpdateDlg::StopTransfer() {
    // The thread uses this dialog's members: it ends at its next read before we go on.
    m_bStop = true;
    if (m_transfer.joinable()) m_transfer.join();
}

void CAutoUpdateDlg::done(int result) {
    StopTransfer();
    QDialog::done(result);
}

}  // namespace renewel
