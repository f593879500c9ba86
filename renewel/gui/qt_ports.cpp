#include "qt_ports.h"

#include <QMessageBox>
#include <QThread>

#include "download_progress_dialog.h"

namespace renewel {

QtUpdatePorts::QtUpdatePorts(QObject* guiContext, HandOverConfig config, OfferDialog offer)
    : m_guiContext(guiContext), m_config(std::move(config)), m_offer(std::move(offer)) {}

void QtUpdatePorts::RunOnGui(const std::function<void()>& work) {
    if (QThread::currentThread() == m_guiContext->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(m_guiContext, work, Qt::BlockingQueuedConnection);
}

bool QtUpdatePorts::OfferUpdate(const UpdateInfo& info, const std::string& cannotUpdate) {
    bool accepted = false;
    RunOnGui([&] { accepted = m_offer(info, cannotUpdate); });
    return accepted;
}

HandOverResult QtUpdatePorts::HandOver(const UpdateInfo& info) {
    HandOverReport report = RunHandOver(info, m_config, *this);
    if (report.result == HandOverResult::Refused) ShowRefusal(report.why);
    if (onHandOver) onHandOver(report);
    return report.result;
}

void QtUpdatePorts::ShowRefusal(const std::string& why) {
    // The user accepted and waited: a refused installer is not passed over in silence. The
    // window does not hold up the check thread, which goes on to its next wait.
    const QString text =
        QStringLiteral("更新没有安装，Orvanta 继续运行。\n原因：") + QString::fromStdString(why);
    QMetaObject::invokeMethod(
        m_guiContext,
        [text] {
            auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Renewel"), text,
                                        QMessageBox::Ok);
            box->setObjectName(QStringLiteral("refusalBox"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            box->show();
        },
        Qt::QueuedConnection);
}

TransferResult QtUpdatePorts::RunDownloadDialog(const std::string& url,
                                                const std::string& savePath) {
    TransferResult result = TransferResult::Stopped;
    RunOnGui([&] {
        DownloadProgressDialog dialog(url, savePath);
        if (onDownloadDialog) onDownloadDialog(dialog);
        dialog.exec();
        // The result code says nothing; only a complete installer on disk counts.
        if (dialog.succeeded())
            result = TransferResult::Complete;
        else if (dialog.failed())
            result = TransferResult::Failed;
    });
    return result;
}

void QtUpdatePorts::CheckDone(const UpdateInfo& info, CheckOutcome outcome) {
    if (onCheckDone) onCheckDone(info, outcome);
}

}  // namespace renewel
