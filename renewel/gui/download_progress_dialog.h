// The progress dialog of the installer download; the transfer runs on a thread of its own.
#pragma once

#include <QDialog>
#include <QEvent>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "renewel/transfer.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace renewel {

// The transfer thread's two notices to the progress dialog. Both carry nothing: the dialog
// reads the counts itself.
class DownloadProgressEvent final : public QEvent {
public:
    static constexpr Type kType = static_cast<Type>(0x464);  // the counts have changed
    DownloadProgressEvent() : QEvent(kType) {}
};

class DownloadDoneEvent final : public QEvent {
public:
    static constexpr Type kType = static_cast<Type>(0x465);  // the transfer thread has finished
    DownloadDoneEvent() : QEvent(kType) {}
};

class DownloadProgressDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadProgressDialog)

public:
    DownloadProgressDialog(std::string url, std::string savePath, QWidget* parent = nullptr);
    ~DownloadProgressDialog() override;

    // Set by the transfer thread once a complete installer is on disk.
    bool succeeded() const { return m_succeeded.load(); }
    // Set by the transfer thread when the address can never be fetched (a refused scheme).
    bool failed() const { return m_failed.load(); }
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

    std::string m_url;
    std::string m_savePath;
    std::atomic<bool> m_succeeded{false};
    std::atomic<bool> m_failed{false};
    TransferCounters m_counters;  // bytes downloaded and announced
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_progressPending{false};
    std::thread m_transfer;
    QProgressBar* m_progress = nullptr;
    QLabel* m_percentText = nullptr;
    QPushButton* m_cancel = nullptr;
};

}  // namespace renewel
