#include "download_progress_dialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cstdio>

#include "renewel_icon.h"

namespace renewel {

DownloadProgressDialog::DownloadProgressDialog(std::string url, std::string savePath,
                                               QWidget* parent)
    : QDialog(parent), m_url(std::move(url)), m_savePath(std::move(savePath)) {
    setObjectName(QStringLiteral("downloadProgressDialog"));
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

DownloadProgressDialog::~DownloadProgressDialog() {
    StopTransfer();
}

void DownloadProgressDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_transfer.joinable()) return;
    m_succeeded = false;
    m_transfer = std::thread(&DownloadProgressDialog::DownloadThread, this);
}

void DownloadProgressDialog::DownloadThread() {
    auto post = [this] {
        // One pending update at a time: the handler reads the latest counts anyway.
        if (!m_progressPending.exchange(true))
            QCoreApplication::postEvent(this, new DownloadProgressEvent);
    };
    DownloadFailure failure;
    switch (
        RunTransferAttempts(m_url, m_savePath, m_counters, m_stopRequested, post, {}, &failure)) {
        case TransferResult::Complete:
            // Set before the notice goes, so the dialog's owner sees it once the dialog ends.
            m_succeeded = true;
            break;
        case TransferResult::Failed:
            // No attempt can do better: the dialog ends as a failed download.
            std::fprintf(stderr, "Renewel: the installer cannot be downloaded: %s\n",
                         failure.detail.c_str());
            m_failed = true;
            break;
        case TransferResult::Stopped:
            return;
    }
    QCoreApplication::postEvent(this, new DownloadDoneEvent);
}

bool DownloadProgressDialog::event(QEvent* event) {
    if (event->type() == DownloadProgressEvent::kType) {
        OnDownloadProgress();
        return true;
    }
    if (event->type() == DownloadDoneEvent::kType) {
        OnDownloadDone();
        return true;
    }
    return QDialog::event(event);
}

void DownloadProgressDialog::OnDownloadProgress() {
    m_progressPending = false;
    int percent = ProgressPercent(m_counters.downloaded.load(), m_counters.total.load());
    QString text = QString::number(percent) + QLatin1Char('%');
    m_percentText->setText(text);
    m_progress->setValue(std::min(percent, 100));
    emit percentTextChanged(text);
}

void DownloadProgressDialog::OnDownloadDone() {
    // A failed download never stands as the "100%" the label starts with.
    if (m_failed) {
        m_percentText->setText(QStringLiteral("失败"));
        m_progress->setValue(0);
        emit percentTextChanged(m_percentText->text());
    }
    reject();
}

void DownloadProgressDialog::StopTransfer() {
    // The thread uses this dialog's members: it ends at its next read before we go on.
    m_stopRequested = true;
    if (m_transfer.joinable()) m_transfer.join();
}

void DownloadProgressDialog::done(int result) {
    StopTransfer();
    QDialog::done(result);
}

}  // namespace renewel
