/*
 * Resolves the identifiers and defaults the client needs. The three cached getters pass a key to
 * BundleInfo::object and hand the result to bundleText, which falls back to a built-in text. The
 * provider key and the tunnel description are fixed literals, built on every call.
 */
#include "AppConfiguration.h"

#include "BundleInfo.h"

namespace {

// Only the cached getters' static initializers call this, so each key is looked up in the bundle
// at most once per process.
QString fromBundle(const QString& key, const QString& fallback)
{
    return AppConfiguration::bundleText(BundleInfo::object(key), fallback);
}

} // namespace

QString AppConfiguration::bundleText(const std::optional<QJsonValue>& stored, const QString& fallback)
{
    // For example, a stored number such as 5 fails isString and yields the fallback, not its text.
    if (stored && stored->isString())
        return stored->toString();
    return fallback;
}

// Function-local statics give the thread-safe once-only evaluation: the first
// reader consults the bundle and every later read sees the cached text.
QString AppConfiguration::tunnelBundleIdentifier()
{
    static const QString value = fromBundle(QStringLiteral("PacketTunnelBundleIdentifier"),
                                            QStringLiteral("dir.oruvoze.ios.tunnel"));
    return value;
}

QString AppConfiguration::appGroupIdentifier()
{
    static const QString value = fromBundle(QStringLiteral("AppGroupIdentifier"),
                                            QStringLiteral("duvev.oza.redevad.oru"));
    return value;
}

QString AppConfiguration::defaultAPIBaseURL()
{
    static const QString value = fromBundle(QStringLiteral("APIBaseURL"),
                                            QStringLiteral(KELO_DEFAULT_API_BASE_URL));
    return value;
}

QString AppConfiguration::providerConfigurationKey()
{
    return QStringLiteral("wireguard");
}

QString AppConfiguration::tunnelDescription()
{
    return QStringLiteral("KELO VPN");
}
