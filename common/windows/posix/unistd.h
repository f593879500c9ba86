// The system's unistd.h and what it lacks.
#pragma once
#include_next <unistd.h>
#include "orvanta_posix.h"
