#include "orvanta/gui/kit/gui_call.h"

#include <QMetaObject>
#include <QThread>

namespace orvanta::ui {

BlockingGuiCall::BlockingGuiCall()
    : m_shared(std::make_shared<Shared>()), m_relay(std::make_unique<QObject>()) {}

BlockingGuiCall::~BlockingGuiCall() {
    Close();
    // Deleting the relay drops any call still queued to it.
    m_relay.reset();
}

bool BlockingGuiCall::Run(const std::function<void()>& fn) {
    if (QThread::currentThread() == m_relay->thread()) {
        if (IsClosed()) return false;
        fn();
        return true;
    }
    auto shared = m_shared;
    auto call = std::make_shared<Call>();
    {
        std::lock_guard lock(shared->mutex);
        if (shared->closed) return false;
    }
    // fn is captured by pointer: this thread keeps it alive until the call has run or has been
    // abandoned, and an abandoned call never runs.
    const std::function<void()>* pfn = &fn;
    QMetaObject::invokeMethod(
        m_relay.get(),
        [shared, call, pfn] {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->closed || call->abandoned) return;
                call->started = true;
            }
            (*pfn)();
            {
                std::lock_guard lock(shared->mutex);
                call->done = true;
            }
            shared->cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(shared->mutex);
    shared->cv.wait(lock, [&] { return call->done || (shared->closed && !call->started); });
    if (!call->done) {
        call->abandoned = true;
        return false;
    }
    return true;
}

void BlockingGuiCall::Close() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->closed = true;
    }
    m_shared->cv.notify_all();
}

bool BlockingGuiCall::IsClosed() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->closed;
}

}  // namespace orvanta::ui
