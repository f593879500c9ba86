#include "auto_update_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "renewel_icon.h"

namespace renewel {

CAutoUpdateDlg::CAutoUpdateDlg(std::string url, std::string savePath, QWidget* parent)
    : QDialog(parent), m_strUrl(std::move(url)), m_strSavePath(std::move(savePath)) {
    setObjectName(QStringLiteral("CAutoUpdateDlg"));
    // A caption and no close box: the only way out is the cancel button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("系统正在自动下载更新"));
    setWindowIcon(RenewelIcon());

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_percentText = new QLabel(QStringLiteral("100%"), this);
    m_percentText->setObjectName(QStringLiteral("percentText"));
    m_percentText->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("1000%")));
    m_percentText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_progress, 1);
    bar->addWidget(m_percentText);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addLayout(buttons);
    setFixedSize(400, 84);
}

CAutoUpdateDlg::~CAutoUpdateDlg() {
    StopTransfer();
}

void CAutoUpdateDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_transfer.joinable()) return;
    m_bSuccess = 0;
    m_transfer = std::thread([this] {
        auto post = [this] {
            // One pending update at a time: the handler reads the latest counts anyway.
            if (!m_bProgressPending.exchange(true))
                QMetaObject::invokeMethod(this, &CAutoUpdateDlg::OnDownloadProgress,
                                          Qt::QueuedConnection);
        };
        if (RunTransferAttempts(m_strUrl, m_strSavePath, m_counters, m_bStop, post)) {
            m_bSuccess = 1;
            QMetaObject::invokeMethod(this, &CAutoUpdateDlg::OnDownloadDone, Qt::QueuedConnection);
        }
    });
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
