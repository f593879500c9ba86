// The notice protocol between the worker threads and the checking dialog, and the record of
// the one check run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"

namespace orvanta {

class CheckUnitList;

enum class NoticeKind : std::int32_t { Progress = 0, Done = 1, Failure = 2 };

struct StatusNotice {
    std::int32_t kind = static_cast<std::int32_t>(NoticeKind::Progress);
    WString text;
};

// The four message numbers of the notice protocol.
constexpr std::uint32_t WM_CHECK_STATUS = 1525;
constexpr std::uint32_t WM_READ_STATUS = 1526;
constexpr std::uint32_t WM_RESULT_LINE = 1527;
constexpr std::uint32_t WM_LINK_CLICKED = 1528;

// Where notices go. Every Send is synchronous: it returns only after the receiver has handled
// the notice on its own thread (a direct call when the sender already runs there). The
// payload belongs to the sender; a receiver copies what it keeps.
class NoticeSink {
public:
    virtual ~NoticeSink() = default;
    // WM_CHECK_STATUS and WM_READ_STATUS.
    virtual void Send(std::uint32_t message, const StatusNotice& notice) = 0;
    // WM_RESULT_LINE and WM_LINK_CLICKED: a text payload.
    virtual void Send(std::uint32_t message, const WString& text) = 0;
};

// The message box of the workflow (an error the user must acknowledge).
class MessagePort {
public:
    virtual ~MessagePort() = default;
    virtual void ShowMessage(const WString& text) = 0;
};

// A manual-reset event: stays signalled once set, until reset.
class ManualResetEvent {
public:
    void Set() {
        {
            std::lock_guard lock(m_mutex);
            m_signalled = true;
        }
        m_cv.notify_all();
    }
    void Reset() {
        std::lock_guard lock(m_mutex);
        m_signalled = false;
    }
    bool IsSet() const {
        std::lock_guard lock(m_mutex);
        return m_signalled;
    }
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_signalled; });
    }
    bool WaitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [this] { return m_signalled; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled = false;
};

using FlaggedUnitList = std::vector<std::int32_t>;

// The one check run. Owned by the run controller and passed by reference; the unit list and
// the flagged-unit list belong to the checking dialog's side, the run only points at them.
struct RunState {
    NoticeSink* dialogWindow = nullptr;
    std::atomic<std::int32_t> runFlag{0};
    std::shared_ptr<ManualResetEvent> runEndEvent;
    std::thread engineThread;
    CheckUnitList* unitList = nullptr;
    FlaggedUnitList* flaggedUnits = nullptr;
    std::string documentPath;  // native (UTF-8) path of the document under check
    std::int32_t totalPieceCount = 0;
    std::int32_t documentCharCount = 0;
};

}  // namespace orvanta
