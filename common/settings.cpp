#include "settings.h"

#include <cstdlib>
#include <string_view>

#include "common/net.h"

#include "orvanta_settings_builtin.h"

namespace orvanta::settings {
namespace {

std::string FromEnvironment(const char* name, const char* builtin) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
    return builtin;
}

}  // namespace

std::string SearchHost() {
    return FromEnvironment("ORVANTA_SEARCH_HOST", ORVANTA_BUILTIN_SEARCH_HOST);
}
std::string VerifyHost() {
    return FromEnvironment("ORVANTA_VERIFY_HOST", ORVANTA_BUILTIN_VERIFY_HOST);
}

bool KeepPageFiles() {
    const char* value = std::getenv("ORVANTA_KEEP_PAGE_FILES");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

std::string VerifyHostName() {
    return net::HostAuthority(VerifyHost());
}

std::string SiteUrl() {
    std::string url = FromEnvironment("ORVANTA_SITE_URL", ORVANTA_BUILTIN_SITE_URL);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string UpdateUrl() {
    return FromEnvironment("ORVANTA_UPDATE_URL", ORVANTA_BUILTIN_UPDATE_URL);
}
std::string PublisherKey() {
    return ORVANTA_BUILTIN_PUBLISHER_KEY;
}
std::string FileVersion() {
    return ORVANTA_VERSION_STRING;
}

}  // namespace orvanta::settings
