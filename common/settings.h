// The built-in settings. Hosts and addresses can be overridden by an environment variable of
// the same name (ORVANTA_SEARCH_HOST, ...), which is how tests and institutions point the
// programs at their own services. The publisher key has no run-time override.
#pragma once

#include <string>

namespace orvanta::settings {

std::string SearchHost();      // with scheme, e.g. "http://www.baidu.com"
std::string VerifyHost();      // with scheme
std::string VerifyHostName();  // the verification host's authority (page marker)
std::string SiteUrl();         // the maker's site, no trailing slash
std::string UpdateUrl();       // the update description address
std::string PublisherKey();    // minisign public key (base64 line), build setting only
std::string FileVersion();     // this build's FileVersion string
// ORVANTA_KEEP_PAGE_FILES set (and not "0"): every result page is also stored under its page
// file name in the check's work folder, for diagnosis.
bool KeepPageFiles();

}  // namespace orvanta::settings
