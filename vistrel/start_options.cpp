#include "vistrel/start_options.h"

#include <unistd.h>
#include <cstdlib>

#include "common/settings.h"

namespace vistrel {

std::string StartAddress() {
    return orvanta::settings::SiteUrl() + "/pc/";
}

bool RunsAsRoot() {
    return ::geteuid() == 0;
}

void PrepareChromium(bool runsAsRoot) {
    // As root Chromium's zygote exits at once unless the sandbox is off ("Running as root
    // without --no-sandbox is not supported"). Qt WebEngine honours this variable whatever
    // else is set; a --no-sandbox among the program's arguments would be dropped as soon as
    // QTWEBENGINE_CHROMIUM_FLAGS exists. No other switch is needed: with its own background
    // services disabled by Qt, Chromium asks the network only for the pages it shows, so a
    // closed network leaves it with the page's own error.
    if (runsAsRoot) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
}

}  // namespace vistrel
