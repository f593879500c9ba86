// What the viewer starts with: its start address and how Chromium is to run. None of it comes
// from a command line or a file of the viewer's own.
#pragma once

#include <string>

namespace vistrel {

// The maker's site (ORVANTA_SITE_URL overrides the built-in value) with the path "/pc/".
std::string StartAddress();

// True when the program runs with root's effective user id.
bool RunsAsRoot();

// Prepares what Qt WebEngine reads when it starts Chromium; call it before the application
// object exists. Chromium's sandbox stays on; only as root, where Chromium refuses to start
// with it, is it turned off.
void PrepareChromium(bool runsAsRoot);

}  // namespace vistrel
