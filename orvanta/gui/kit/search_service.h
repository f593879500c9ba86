// Which search service the desktop program asks and how it paces itself there. The pause
// after every piece spares the public web search; a service the user or the institution runs
// for itself gets no pauses, as orvanta-check gives none to its own corpus.
//
// Read for every check, so a change applies without a rebuild or a restart, from (first found):
//   ORVANTA_SEARCH_HOST / ORVANTA_VERIFY_HOST, and ORVANTA_SEARCH_PRIVATE=1|0;
//   the settings file ($XDG_CONFIG_HOME/orvanta/orvanta.ini, else ~/.config/orvanta/orvanta.ini;
//   %APPDATA%\orvanta\orvanta.ini on Windows), section [search]: host=, verify_host=,
//   private=true|false;
//   the built-in hosts.
// Without a private= setting, a host on this machine or on a private network (localhost, *.local,
// 127/8, 10/8, 172.16/12, 192.168/16, 169.254/16, ::1, fc00::/7, fe80::/10) counts as the
// user's own.
#pragma once

#include <QString>
#include <string>

#include "orvanta/core/engine/check_engine.h"

namespace orvanta::ui {

struct SearchService {
    std::string searchHost;   // with scheme
    std::string verifyHost;   // with scheme
    bool ownService = false;  // no pauses against it
};

// `settingsFile`: empty for the user's settings file; tests give their own.
SearchService ReadSearchService(const QString& settingsFile = {});
// The user's settings file (it need not exist).
QString SearchSettingsFile();
// Whether the URL's host is this machine or an address of a private network.
bool IsLocalOrPrivateHost(const std::string& url);
// The engine settings of a desktop check against `service`: its hosts, and no pause after a
// piece nor before an attempt against the user's own service.
EngineSettings EngineSettingsFor(const SearchService& service);

}  // namespace orvanta::ui
