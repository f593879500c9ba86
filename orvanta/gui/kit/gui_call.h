// Synchronous calls onto the GUI thread from worker threads: the sender waits until the call
// has run there, as a window message sent across threads would. Once closed (the window is
// going away) calls return at once without running, so a worker never waits on a window
// that no longer handles anything.
#pragma once

#include <QObject>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace orvanta::ui {

class BlockingGuiCall final {
public:
    // Must be created on the GUI thread (the thread the calls are to run on).
    BlockingGuiCall();
    ~BlockingGuiCall();
    Q_DISABLE_COPY_MOVE(BlockingGuiCall)

    // Runs fn on the GUI thread and returns when it has run; a direct call when already
    // there. false when closed and fn did not run.
    bool Run(const std::function<void()>& fn);
    // GUI thread only: waiting and later calls give up (a call already running finishes).
    void Close();
    bool IsClosed() const;

private:
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable cv;
        bool closed = false;
    };
    struct Call {
        bool started = false;
        bool done = false;
        bool abandoned = false;
    };
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QObject> m_relay;
};

}  // namespace orvanta::ui
