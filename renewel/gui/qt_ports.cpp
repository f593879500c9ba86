#include "qt_ports.h"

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
    if (onHandOver) onHandOver(report);
    return report.result;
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
