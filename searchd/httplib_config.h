// cpp-httplib as Debian ships it: a compiled library whose compile-time limits are fixed
// (request line 8192 bytes, header line 8192 bytes). The service applies its own, tighter
// limits in the handlers; every file of ours that uses httplib includes it through here.
#pragma once

#include <httplib.h>
