// The notice protocol between the worker threads and whoever shows the check (the checking
// dialog, the command line, a test), and the message box port.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace orvanta {

// What a status notice says about the step it comes from.
enum class NoticeKind : std::uint8_t { Progress, Done, Failure };

// Which stream a notice belongs to.
enum class NoticeTopic : std::uint8_t {
    ReadStatus,   // the document reader: a StatusNotice
    CheckStatus,  // the engine: a StatusNotice
    ResultLine,   // the engine: one line of the result log
};

struct StatusNotice {
    NoticeKind kind = NoticeKind::Progress;
    WString text;
};

// Where notices go. Every Send is synchronous: it returns only after the receiver has handled
// the notice on its own thread (a direct call when the sender already runs there). The
// payload belongs to the sender; a receiver copies what it keeps.
class NoticeSink {
public:
    virtual ~NoticeSink() = default;
    // ReadStatus and CheckStatus.
    virtual void Send(NoticeTopic topic, const StatusNotice& notice) = 0;
    // ResultLine: a text payload.
    virtual void Send(NoticeTopic topic, const WString& text) = 0;
};

// The message box of the workflow (an error the user must acknowledge).
class MessagePort {
public:
    virtual ~MessagePort() = default;
    virtual void ShowMessage(const WString& text) = 0;
};

}  // namespace orvanta
