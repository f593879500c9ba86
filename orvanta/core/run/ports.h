// The notice protocol between the worker threads and whoever shows the check (the checking
// dialog, the command line, a test), and the message box port.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace orvanta {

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

}  // namespace orvanta
