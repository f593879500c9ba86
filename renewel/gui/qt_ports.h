// The check thread's windows: each dialog runs modally on the GUI thread while the check
// thread waits for its answer.
#pragma once

#include <QObject>

#include <functional>

#include "renewel/check_loop.h"
#include "renewel/handover.h"

namespace renewel {

class DownloadProgressDialog;

class QtUpdatePorts final : public UpdatePorts, public DownloadDialogPort {
public:
    // Shows the new-version dialog; called on the GUI thread.
    using OfferDialog =
        std::function<bool(const UpdateInfo& info, const std::string& cannotUpdate)>;

    QtUpdatePorts(QObject* guiContext, HandOverConfig config, OfferDialog offer);

    bool OfferUpdate(const UpdateInfo& info, const std::string& cannotUpdate) override;
    HandOverResult HandOver(const UpdateInfo& info) override;
    TransferResult RunDownloadDialog(const std::string& url, const std::string& savePath) override;
    void CheckDone(const UpdateInfo& info, CheckOutcome outcome) override;

    // Seams for the log and the tests, called on the GUI thread (the first) or the check thread.
    std::function<void(DownloadProgressDialog& dialog)> onDownloadDialog;
    std::function<void(const UpdateInfo& info, CheckOutcome outcome)> onCheckDone;
    std::function<void(const HandOverReport& report)> onHandOver;

private:
    void RunOnGui(const std::function<void()>& work);
    // Says in a window of its own why the installer was refused.
    void ShowRefusal(const std::string& why);

    QObject* m_guiContext;
    HandOverConfig m_config;
    OfferDialog m_offer;
};

}  // namespace renewel
