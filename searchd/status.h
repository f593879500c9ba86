// An operation of the search service: done, or the reason it was not.
#pragma once

#include "common/status.h"

namespace orvanta::searchd {

using orvanta::Status;
template <typename T>
using Result = orvanta::Result<T>;

}  // namespace orvanta::searchd
