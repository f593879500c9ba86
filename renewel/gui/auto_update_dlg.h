// The progress dialog of the installer download; the transfer runs on a thread of its own.
#pragma once

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "renewel/transfer.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace renewel {

// The transfer thread's two messages to the progress dialog, posted as events of these types;
// both carry nothing, the dialog reads the counts itself.
inline constexpr int WM_DOWNLOAD_PROGRESS = 0x464;  // the counts have changed
inline constexpr int WM_DOWNLOAD_DONE = 0x465;      // the transfer thread has finished

class CAutoUpdateDlg final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CAutoUpdateDlg)

public:
    CAutoUpdateDlg(std::string url, std::string savePath, QWidget* parent = nullptr);
    ~CAutoUpdateDlg() override;

    // Set by the transfer thread once a complete installer is on disk.
    bool succeeded() const { return m_bSuccess.load() != 0; }
    // Set by the transfer thread when the address can never be fetched (a refused scheme).
    bool failed() const { return m_bFailed.load(); }
    std::int64_t downloaded() const { return m_counters.downloaded.load(); }
    std::int64_t total() const { return m_counters.total.load(); }

    void done(int result) override;

signals:
    // Every text the percentage shows, in order (for the log and the tests).
    void percentTextChanged(const QString& text);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The transfer thread: attempts until one is complete, or until the dialog stops it.
    void DownloadThread();
    void OnDownloadProgress();
    void OnDownloadDone();
    void StopTransfer();

    std::string m_strUrl;
    std::string m_strSavePath;
    std::atomic<std::int32_t> m_bSuccess{0};
    std::atomic<bool> m_bFailed{false};
    TransferCounters m_counters;  // m_nDownloaded and m_nTotal of the transfer
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bProgressPending{false};
    std::thread m_transfer;
    QProgressBar* m_progress = nullptr;
    QLabel* m_percentText = nullptr;
    QPushButton* m_cancel = nullptr;
};

}  // namespace renewel
