#include "ProviderRegistry.h"

#include "TrustWalk.h"
#include "VpnError.h"
#include "VpnPaths.h"
#include "WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroSignal>

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

namespace vpn {

namespace {

constexpr qint64 kMaxEntryBytes = 64 * 1024;
constexpr QFileDevice::Permissions kEntryPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
constexpr QFileDevice::Permissions kFolderPermissions =
    kEntryPermissions | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

// A bundle identifier becomes a file name: reverse-DNS characters only, so
// that no identifier can point outside the registry directory.
std::optional<QString> entryFileName(const QString& bundleIdentifier)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9._-]*")));
    if (!pattern.match(bundleIdentifier).hasMatch())
        return std::nullopt;
    return bundleIdentifier + QStringLiteral(".json");
}

// The user's registry directory; throws when there is none.
QString ownRegistryDirectory()
{
    const auto directory = paths::providerRegistryDirectory();
    if (!directory)
        throw VpnError(VpnError::Code::configurationReadWriteFailed,
                       QStringLiteral("The tunnel provider registry has no folder: neither HOME (\"%1\") nor "
                                      "XDG_DATA_HOME (\"%2\") is an absolute path.")
                           .arg(qEnvironmentVariable("HOME"), qEnvironmentVariable("XDG_DATA_HOME")));
    return *directory;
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

} // namespace

std::chrono::milliseconds ProviderEntry::scaled(std::chrono::milliseconds duration) const
{
    // Kept within what a timer can hold (about 24 days).
    const double scaledMs = std::min(double(duration.count()) * timeScale, double(std::numeric_limits<int>::max()));
    return std::chrono::milliseconds(std::llround(scaledMs));
}

std::optional<ProviderEntry> ProviderRegistry::find(const QString& bundleIdentifier, const AccountDatabase& accounts)
{
    const auto path = installedEntryPath(bundleIdentifier);
    if (!path)
        return std::nullopt;
    TrustWalk walk(accounts, *path);
    QFile file(walk.realPath(TrustWalk::Subject::entry, *path));
    // Anything but a file (a pipe, above all, whose opening waits for a
    // writer) is no entry.
    if (!QFileInfo(file.fileName()).isFile())
        throwUnusableEntry(*path, QStringLiteral("it is not a regular file"));
    if (!file.open(QIODevice::ReadOnly))
        throwUnusableEntry(*path, file.errorString());
    if (file.size() > kMaxEntryBytes)
        throwUnusableEntry(*path, QStringLiteral("it is too large"));
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        throwUnusableEntry(*path, QStringLiteral("it is not a JSON object"));
    const QJsonObject json = document.object();

    ProviderEntry entry;
    const QJsonValue executable = json.value(QStringLiteral("executable"));
    // Tested as text: QFileInfo takes a name that begins with ":" for an
    // absolute resource path.
    if (!executable.isString() || !executable.toString().startsWith(QLatin1Char('/')))
        throwUnusableEntry(*path, QStringLiteral("\"executable\" is not an absolute path"));
    entry.executable = walk.programPath(executable.toString());

    const QJsonValue scenario = json.value(QStringLiteral("scenario"));
    if (scenario.isString())
        entry.scenario = scenario.toString();
    else if (!scenario.isUndefined() && !scenario.isNull())
        throwUnusableEntry(*path, QStringLiteral("\"scenario\" is not a path"));

    const QJsonValue timeScale = json.value(QStringLiteral("timeScale"));
    if (timeScale.isDouble() && timeScale.toDouble() > 0 && std::isfinite(timeScale.toDouble()))
        entry.timeScale = timeScale.toDouble();
    else if (!timeScale.isUndefined() && !timeScale.isNull())
        throwUnusableEntry(*path, QStringLiteral("\"timeScale\" is not a positive number"));
    return entry;
}

QCoro::Task<std::optional<ProviderEntry>>
ProviderRegistry::findOffThread(QString bundleIdentifier, std::shared_ptr<const AccountDatabase> accounts,
                                CancelTokenPtr stop)
{
    using Lookup = std::variant<std::optional<ProviderEntry>, VpnError>;
    QFuture<Lookup> lookup = QtConcurrent::run(&lookupThreads(), [bundleIdentifier, accounts]() -> Lookup {
        try {
            return find(bundleIdentifier, *accounts);
        } catch (const VpnError& error) {
            return error;
        }
    });
    // The wait ends with the lookup or with the stop, whichever comes
    // first; a lookup the stop leaves behind ends on its own.
    const CancelTokenPtr settled = stop ? stop->createChild() : CancelToken::create();
    lookup.then(settled.get(), [settled](const QFuture<Lookup>&) { settled->cancel(); });
    if (!settled->isCancelled())
        co_await qCoro(settled.get(), &CancelToken::cancelled);
    if (!lookup.isFinished())
        throw CancellationError();
    const Lookup outcome = lookup.result();
    if (const auto* error = std::get_if<VpnError>(&outcome))
        throw *error;
    co_return std::get<std::optional<ProviderEntry>>(outcome);
}

QThreadPool& ProviderRegistry::lookupThreads()
{
    // Never destroyed, so never waited for: the app quits without waiting
    // for a lookup that hangs in the file system (a network folder that no
    // longer answers).
    static QThreadPool* const threads = new QThreadPool;
    return *threads;
}

void ProviderRegistry::install(const QString& bundleIdentifier, const ProviderEntry& entry)
{
    const auto fileName = entryFileName(bundleIdentifier);
    if (!fileName)
        throw VpnError(VpnError::Code::configurationInvalid,
                       QStringLiteral("\"%1\" is not a valid provider bundle identifier.").arg(bundleIdentifier));
    // find() refuses a folder on the way that others could change, so the
    // folders made here are closed to them whatever the umask.
    const QString directory = ownRegistryDirectory();
    QStringList missing;
    for (QString folder = directory; !QFileInfo::exists(folder); folder = QFileInfo(folder).absolutePath())
        missing.prepend(folder);
    for (const QString& folder : std::as_const(missing))
        QDir().mkdir(folder, kFolderPermissions);
    QFile::setPermissions(directory, kFolderPermissions);
    writeEntryFile(directory + QLatin1Char('/') + *fileName, entry);
}

void ProviderRegistry::writeEntryFile(const QString& path, const ProviderEntry& entry)
{
    QJsonObject json{{QStringLiteral("executable"), entry.executable}, {QStringLiteral("timeScale"), entry.timeScale}};
    if (entry.scenario)
        json.insert(QStringLiteral("scenario"), *entry.scenario);
    if (const auto problem = writeFileWhole(path, QJsonDocument(json).toJson(), kEntryPermissions))
        throw VpnError(VpnError::Code::configurationReadWriteFailed,
                       QStringLiteral("The tunnel provider entry %1 cannot be written (%2).").arg(path, *problem));
}

void ProviderRegistry::uninstall(const QString& bundleIdentifier)
{
    const auto directory = paths::providerRegistryDirectory();
    const auto fileName = entryFileName(bundleIdentifier);
    if (directory && fileName)
        QFile::remove(*directory + QLatin1Char('/') + *fileName);
}

} // namespace vpn
