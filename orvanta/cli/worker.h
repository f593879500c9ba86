// A worker of the batch: its own view, controller and notice loop, taking the next document
// until none is left or the run is interrupted.
#pragma once

#include "orvanta/cli/batch.h"

namespace orvanta::cli {

void Worker(Batch& batch);

}  // namespace orvanta::cli
