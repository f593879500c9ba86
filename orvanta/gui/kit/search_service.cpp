#include "orvanta/gui/kit/search_service.h"

#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <array>
#include <cstdlib>
#include <optional>

#include "common/net.h"
#include "common/settings.h"

namespace orvanta::ui {
namespace {

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::optional<bool> ParseFlag(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes") ||
        t == QLatin1String("on"))
        return true;
    if (t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("no") ||
        t == QLatin1String("off"))
        return false;
    return std::nullopt;
}

// Four decimal parts of 0..255, or nothing.
std::optional<std::array<int, 4>> ParseIpv4(const std::string& host) {
    const QStringList parts = QString::fromStdString(host).split(QLatin1Char('.'));
    if (parts.size() != 4) return std::nullopt;
    std::array<int, 4> octets{};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int value = parts[i].toInt(&ok, 10);
        if (!ok || parts[i].isEmpty() || parts[i].size() > 3 || value < 0 || value > 255)
            return std::nullopt;
        octets[static_cast<std::size_t>(i)] = value;
    }
    return octets;
}

bool IsLocalIpv6(std::string host) {
    // "[...]" as the URL parser gives it; a zone ("%eth0") says nothing of the range.
    if (host.size() < 2 || host.front() != '[' || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
    if (const auto zone = host.find('%'); zone != std::string::npos) host.erase(zone);
    if (host == "::1") return true;
    // The first group decides the unique-local (fc00::/7) and link-local (fe80::/10) ranges.
    const auto colon = host.find(':');
    if (colon == 0 || colon == std::string::npos || colon > 4) return false;
    bool ok = false;
    const unsigned first = QString::fromStdString(host.substr(0, colon)).toUInt(&ok, 16);
    if (!ok) return false;
    return (first & 0xfe00u) == 0xfc00u || (first & 0xffc0u) == 0xfe80u;
}

}  // namespace

QString SearchSettingsFile() {
    // Qt's user settings path: $XDG_CONFIG_HOME (or ~/.config) here, %APPDATA% on Windows.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("orvanta"),
                       QStringLiteral("orvanta"));
    return settings.fileName();
}

bool IsLocalOrPrivateHost(const std::string& url) {
    const std::optional<net::UrlOrigin> origin = net::ParseOrigin(url);
    if (!origin) return false;
    const std::string& host = origin->host;
    auto endsWith = [&](const char* suffix) {
        const std::string s(suffix);
        return host.size() > s.size() && host.compare(host.size() - s.size(), s.size(), s) == 0;
    };
    if (host == "localhost" || endsWith(".localhost") || endsWith(".local")) return true;
    if (const auto ip = ParseIpv4(host)) {
        const auto& o = *ip;
        return o[0] == 127 || o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) ||
               (o[0] == 192 && o[1] == 168) || (o[0] == 169 && o[1] == 254);
    }
    return IsLocalIpv6(host);
}

SearchService ReadSearchService(const QString& settingsFile) {
    const QSettings file(settingsFile.isEmpty() ? SearchSettingsFile() : settingsFile,
                         QSettings::IniFormat);
    auto fromFile = [&](const char* key) -> std::optional<std::string> {
        const QString value =
            file.value(QStringLiteral("search/") + QLatin1String(key)).toString().trimmed();
        if (value.isEmpty()) return std::nullopt;
        return value.toStdString();
    };
    SearchService service;
    service.searchHost = Environment("ORVANTA_SEARCH_HOST")
                             .value_or(fromFile("host").value_or(settings::SearchHost()));
    service.verifyHost = Environment("ORVANTA_VERIFY_HOST")
                             .value_or(fromFile("verify_host").value_or(settings::VerifyHost()));
    std::optional<bool> own;
    if (const auto env = Environment("ORVANTA_SEARCH_PRIVATE"))
        own = ParseFlag(QString::fromStdString(*env));
    if (!own) {
        if (const auto value = fromFile("private")) own = ParseFlag(QString::fromStdString(*value));
    }
    service.ownService = own.value_or(IsLocalOrPrivateHost(service.searchHost));
    return service;
}

EngineSettings EngineSettingsFor(const SearchService& service) {
    EngineSettings settings;
    settings.fetch.searchHost = service.searchHost;
    settings.fetch.verifyHost = service.verifyHost;
    settings.fetch.keepPageFiles = settings::KeepPageFiles();
    settings.siteUrl = settings::SiteUrl();  // for the report's header line
    if (service.ownService) {
        settings.pauseMinMs = 0;
        settings.pauseMaxMs = 0;
        settings.fetch.firstPauseMs = 0;
    }
    return settings;
}

}  // namespace orvanta::ui
