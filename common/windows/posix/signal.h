// The system's signal.h and the POSIX parts it lacks.
#pragma once
#include_next <signal.h>
#include "orvanta_posix.h"
