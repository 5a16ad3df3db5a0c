#include "RunningTunnels.h"

#include "PrivateDirectory.h"
#include "ProcessTable.h"
#include "VpnError.h"
#include "VpnPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace vpn::running {

namespace {

constexpr qint64 kMaxPidFileBytes = 32;
const QString kRecordSuffix = QStringLiteral(".tunnel.json");

// Records whose launch is under way in this process: their providers do not
// serve yet. Touched on the main thread only, as every session is.
QSet<QString>& launchesUnderWay()
{
    static QSet<QString> records;
    return records;
}

void removeRecord(const QString& recordPath)
{
    QFile::remove(recordPath);
    QFile::remove(recordPath + QStringLiteral(".lock"));
}

// The configuration a record holds, when it is the one its name promises.
std::optional<StoredConfiguration> readRecord(const QString& recordPath, const QUuid& identifier)
{
    try {
        const QList<StoredConfiguration> configurations = ConfigurationStore(recordPath).readAll();
        if (configurations.size() == 1 && configurations.first().identifier == identifier)
            return configurations.first();
    } catch (const VpnError&) {
        // A record that cannot be read is as good as none.
    }
    return std::nullopt;
}

} // namespace

qint64 pidOf(const QString& socketPath)
{
    QFile file(paths::providerPidFile(socketPath));
    return file.open(QIODevice::ReadOnly) ? file.read(kMaxPidFileBytes).trimmed().toLongLong() : 0;
}

bool serves(qint64 pid, const QString& socketPath)
{
    if (!processes::isAlive(pid))
        return false;
    const QList<QByteArray> arguments = processes::commandLine(pid);
    const qsizetype option = arguments.indexOf(QByteArrayLiteral("--socket"));
    return option >= 0 && option + 1 < arguments.size() && arguments.at(option + 1) == QFile::encodeName(socketPath);
}

Launch::Launch(const QString& socketPath, const StoredConfiguration& configuration)
    : m_recordPath(paths::providerRecord(socketPath))
{
    ConfigurationStore(m_recordPath).replaceAll({configuration});
    launchesUnderWay().insert(m_recordPath);
}

Launch::~Launch()
{
    launchesUnderWay().remove(m_recordPath);
    if (!m_kept)
        removeRecord(m_recordPath);
}

QList<StoredConfiguration> serving()
{
    // A listing makes no runtime folder: where there is none, nothing runs.
    if (!QFileInfo::exists(appRuntimeDirectory()))
        return {};
    QString runtime;
    try {
        runtime = paths::runtimeDirectory();
    } catch (const VpnError&) {
        return {};
    }
    // Copies on other settings folders keep their records here too: only
    // this instance's are read (or removed), and a record named otherwise
    // is left as it is.
    const QString ownSuffix = QLatin1Char('.') + paths::instance() + kRecordSuffix;
    QList<StoredConfiguration> configurations;
    const QStringList names = QDir(runtime).entryList({QLatin1Char('*') + ownSuffix}, QDir::Files);
    for (const QString& name : names) {
        const QString identifierText = name.chopped(ownSuffix.size());
        const QUuid identifier = QUuid::fromString(identifierText);
        if (identifier.isNull() || identifierText != identifier.toString(QUuid::WithoutBraces))
            continue;
        const QString socketPath = paths::providerSocket(identifier);
        const QString recordPath = paths::providerRecord(socketPath);
        if (launchesUnderWay().contains(recordPath))
            continue;
        std::optional<StoredConfiguration> configuration;
        if (serves(pidOf(socketPath), socketPath))
            configuration = readRecord(recordPath, identifier);
        if (configuration)
            configurations.append(std::move(*configuration));
        else
            removeRecord(recordPath);
    }
    return configurations;
}

void forget(const QUuid& identifier)
{
    try {
        removeRecord(paths::providerRecord(paths::providerSocket(identifier)));
    } catch (const VpnError&) {
        // No record can be kept in a runtime folder that is refused.
    }
}

} // namespace vpn::running
