// POSIX names Windows lacks (see orvanta_posix.h).
#pragma once
#include "../orvanta_posix.h"
