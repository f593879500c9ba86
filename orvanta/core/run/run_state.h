// The record of the one check run, shared by the reading thread, the engine and the report.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "common/event.h"
#include "orvanta/core/run/ports.h"

namespace orvanta {

class CheckUnitList;
struct DocumentOutline;

// Owned by the run controller and passed by reference; the unit list belongs to the
// controller's session, the run only points at it.
struct RunState {
    NoticeSink* dialogWindow = nullptr;
    std::atomic<std::int32_t> runFlag{0};
    std::shared_ptr<ManualResetEvent> runEndEvent;
    std::thread engineThread;
    CheckUnitList* unitList = nullptr;
    const DocumentOutline* outline = nullptr;  // the document's headings (may be null)
    std::string documentPath;                  // native (UTF-8) path of the document under check
    std::int32_t totalPieceCount = 0;
    std::int32_t documentCharCount = 0;
};

}  // namespace orvanta
