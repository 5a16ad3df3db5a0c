#include "ProviderRegistry.h"

#include "VpnError.h"
#include "VpnPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vpn {

namespace {

constexpr qint64 kMaxEntryBytes = 64 * 1024;

// A bundle identifier becomes a file name: reverse-DNS characters only, so
// that no identifier can point outside the registry directory.
std::optional<QString> entryFileName(const QString& bundleIdentifier)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9._-]*")));
    if (!pattern.match(bundleIdentifier).hasMatch())
        return std::nullopt;
    return bundleIdentifier + QStringLiteral(".json");
}

std::optional<QString> entryPath(const QString& bundleIdentifier)
{
    const auto fileName = entryFileName(bundleIdentifier);
    if (!fileName)
        return std::nullopt;
    return paths::providerRegistryDirectory() + QLatin1Char('/') + *fileName;
}

// The first existing entry along the search path. An unusable entry is not
// skipped in favour of a later one: the user's own entry must not be
// silently replaced by a system-wide one.
std::optional<QString> installedEntryPath(const QString& bundleIdentifier)
{
    const auto fileName = entryFileName(bundleIdentifier);
    if (!fileName)
        return std::nullopt;
    for (const QString& directory : paths::providerRegistrySearchPath()) {
        const QString path = directory + QLatin1Char('/') + *fileName;
        if (QFileInfo::exists(path))
            return path;
    }
    return std::nullopt;
}

[[noreturn]] void throwUnusable(const QString& path, const QString& reason)
{
    throw VpnError(VpnError::Code::connectionFailed,
                   QStringLiteral("The tunnel provider entry %1 cannot be used: %2.").arg(path, reason));
}

} // namespace

std::chrono::milliseconds ProviderEntry::scaled(std::chrono::milliseconds duration) const
{
    // Kept within what a timer can hold (about 24 days).
    const double scaledMs = std::min(double(duration.count()) * timeScale, double(std::numeric_limits<int>::max()));
    return std::chrono::milliseconds(std::llround(scaledMs));
}

std::optional<ProviderEntry> ProviderRegistry::find(const QString& bundleIdentifier)
{
    const auto path = installedEntryPath(bundleIdentifier);
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        throwUnusable(*path, file.errorString());
    if (file.size() > kMaxEntryBytes)
        throwUnusable(*path, QStringLiteral("it is too large"));
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        throwUnusable(*path, QStringLiteral("it is not a JSON object"));
    const QJsonObject json = document.object();

    ProviderEntry entry;
    const QJsonValue executable = json.value(QStringLiteral("executable"));
    if (!executable.isString() || !QFileInfo(executable.toString()).isAbsolute())
        throwUnusable(*path, QStringLiteral("\"executable\" is not an absolute path"));
    entry.executable = executable.toString();

    const QJsonValue scenario = json.value(QStringLiteral("scenario"));
    if (scenario.isString())
        entry.scenario = scenario.toString();
    else if (!scenario.isUndefined() && !scenario.isNull())
        throwUnusable(*path, QStringLiteral("\"scenario\" is not a path"));

    const QJsonValue timeScale = json.value(QStringLiteral("timeScale"));
    if (timeScale.isDouble() && timeScale.toDouble() > 0 && std::isfinite(timeScale.toDouble()))
        entry.timeScale = timeScale.toDouble();
    else if (!timeScale.isUndefined() && !timeScale.isNull())
        throwUnusable(*path, QStringLiteral("\"timeScale\" is not a positive number"));
    return entry;
}

void ProviderRegistry::install(const QString& bundleIdentifier, const ProviderEntry& entry)
{
    const auto path = entryPath(bundleIdentifier);
    if (!path)
        throw VpnError(VpnError::Code::configurationInvalid,
                       QStringLiteral("\"%1\" is not a valid provider bundle identifier.").arg(bundleIdentifier));
    QJsonObject json{{QStringLiteral("executable"), entry.executable}, {QStringLiteral("timeScale"), entry.timeScale}};
    if (entry.scenario)
        json.insert(QStringLiteral("scenario"), *entry.scenario);
    QDir().mkpath(paths::providerRegistryDirectory());
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(json).toJson()) < 0 || !file.commit())
        throw VpnError(VpnError::Code::configurationReadWriteFailed,
                       QStringLiteral("The tunnel provider entry %1 cannot be written (%2).").arg(*path, file.errorString()));
}

void ProviderRegistry::uninstall(const QString& bundleIdentifier)
{
    if (const auto path = entryPath(bundleIdentifier))
        QFile::remove(*path);
}

} // namespace vpn
