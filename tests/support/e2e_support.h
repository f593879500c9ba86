// What the whole-check tests and the orvanta-check tests share.
#pragma once

#include "tests/support/sample_service.h"
#include "tests/support/scratch_dir.h"

namespace orvanta::e2e {

using Scratch = orvanta::testing::ScratchDir;
using orvanta::testing::ReadAll;

}  // namespace orvanta::e2e
