// An edit or a write of a package: done, or the reason it was not.
#pragma once

#include "common/status.h"

namespace orvanta::word {

using orvanta::Status;
template <typename T>
using Result = orvanta::Result<T>;

}  // namespace orvanta::word
