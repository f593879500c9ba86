// cpp-httplib as Debian ships it: a compiled library whose compile-time limits are fixed
// (request line 8192 bytes, header line 8192 bytes). The service itself does not use it; the
// tests and benchmarks talk to the service through its client, and include it through here.
#pragma once

#include <httplib.h>
