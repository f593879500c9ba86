#include "qt_ports.h"

#include <QThread>

#include "auto_update_dlg.h"

namespace renewel {

QtUpdatePorts::QtUpdatePorts(QObject* guiContext, HandOverConfig config, OfferDialog offer)
    : m_pGuiContext(guiContext), m_config(std::move(config)), m_offer(std::move(offer)) {}

void QtUpdatePorts::RunOnGui(const std::function<void()>& work) {
    if (QThread::currentThread() == m_pGuiContext->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(m_pGuiContext, work, Qt::BlockingQueuedConnection);
}

bool QtUpdatePorts::OfferUpdate(const UpdateInfo& info) {
    bool accepted = false;
    RunOnGui([&] { accepted = m_offer(info); });
    return accepted;
}

bool QtUpdatePorts::HandOver(const std::string& setupUrl) {
    HandOverReport report = RunHandOver(setupUrl, m_config, *this);
    if (onHandOver) onHandOver(report);
    return report.result == HandOverResult::Started;
}

bool QtUpdatePorts::RunDownloadDialog(const std::string& url, const std::string& savePath) {
    bool success = false;
    RunOnGui([&] {
        CAutoUpdateDlg dialog(url, savePath);
        if (onDownloadDialog) onDownloadDialog(dialog);
        dialog.exec();
        // The result code says nothing; only a complete installer on disk counts.
        success = dialog.succeeded();
    });
    return success;
}

void QtUpdatePorts::CheckDone(const UpdateInfo& info, CheckOutcome outcome) {
    if (onCheckDone) onCheckDone(info, outcome);
}

}  // namespace renewel
