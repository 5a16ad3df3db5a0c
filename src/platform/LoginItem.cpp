/*
 * Manages the app's XDG autostart entry. readEntry keeps the first value of each key in the file's
 * [Desktop Entry] group. isOurs decides whether the entry belongs to this app by its mark or by
 * the program its Exec line starts, and switchedOff reads the desktop's two ways of disabling an
 * entry. status() combines these after first checking the executable; registerItem() overwrites
 * the entry with a freshly written marked one, and unregisterItem() deletes the file only when
 * isOurs holds. InMemoryLoginItem replays scripted statuses and failures while logging each call.
 */
#include "LoginItem.h"

#include "DesktopEntryText.h"
#include "WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

namespace {

const QString kGroup = QStringLiteral("Desktop Entry");
const QString kMarkKey = QStringLiteral("X-Kelo-LoginItem");
const QString kNotRegistered = QStringLiteral("The app is not registered to start at login.");

// The keys of an autostart entry's [Desktop Entry] group, values unescaped.
struct DesktopEntry {
    // Set as soon as the file exists, even if it cannot be opened, so an unreadable entry counts
    // as present with no values.
    bool exists = false;
    QHash<QString, QString> values;

    QString value(const QString& key) const { return values.value(key); }
};

DesktopEntry readEntry(const QString& path)
{
    DesktopEntry entry;
    QFile file(path);
    if (!file.exists())
        return entry;
    entry.exists = true;
    if (!file.open(QIODevice::ReadOnly))
        return entry;
    QString group;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& rawLine : lines) {
        // trimmed() also strips a trailing \r, so files with CRLF line ends parse the same.
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips keys outside the Desktop Entry group and lines with no '=' or an empty key.
        if (group != kGroup || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // The first occurrence of a key wins; later duplicates are ignored.
        if (!entry.values.contains(key))
            entry.values.insert(key, DesktopEntryText::unescapeValue(line.mid(equals + 1).trimmed()));
    }
    return entry;
}

bool sameProgram(const QString& execProgram, const QString& executable)
{
    QString program = execProgram;
    // A bare program name is resolved on PATH; if it is not found, the empty result makes the
    // comparison false.
    if (!QDir::isAbsolutePath(program))
        program = QStandardPaths::findExecutable(program);
    if (program.isEmpty() || executable.isEmpty())
        return false;
    const QString a = QFileInfo(program).canonicalFilePath();
    const QString b = QFileInfo(executable).canonicalFilePath();
    // Canonical paths make symlinks and relative segments compare equal; if either cannot be
    // resolved, the plain texts are compared instead.
    return !a.isEmpty() && !b.isEmpty() ? a == b : program == executable;
}

bool startsExecutable(const DesktopEntry& entry, const QString& executable)
{
    const std::optional<QString> program = DesktopEntryText::programOfExec(entry.value(QStringLiteral("Exec")));
    return program && sameProgram(*program, executable);
}

bool isOurs(const DesktopEntry& entry, const QString& executable)
{
    // Either sign is enough, so a marked entry whose Exec starts another program still counts as
    // this app's.
    return entry.value(kMarkKey).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
        || startsExecutable(entry, executable);
}

bool switchedOff(const DesktopEntry& entry)
{
    return entry.value(QStringLiteral("Hidden")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
        || entry.value(QStringLiteral("X-GNOME-Autostart-enabled")).compare(QLatin1String("false"), Qt::CaseInsensitive)
        == 0;
}

} // namespace

LoginItemError::LoginItemError(QString description)
    : m_description(std::move(description))
{
}

std::shared_ptr<LoginItem> LoginItem::mainApp()
{
    // Created on first call and shared by every later caller for the life of the process.
    static const auto item = std::make_shared<AutostartLoginItem>();
    return item;
}

AutostartLoginItem::AutostartLoginItem(QString entryPath, QString executable)
    : m_entryPath(std::move(entryPath))
    , m_executable(std::move(executable))
{
}

QString AutostartLoginItem::defaultEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/kelo-vpn.desktop");
}

LoginItemStatus AutostartLoginItem::status() const
{
    const QFileInfo program(m_executable);
    // Checked before the entry, so a missing executable reads notFound whatever the entry says.
    if (m_executable.isEmpty() || !program.isFile() || !program.isExecutable())
        return LoginItemStatus::notFound;
    const DesktopEntry entry = readEntry(m_entryPath);
    if (!entry.exists || !isOurs(entry, m_executable))
        return LoginItemStatus::notRegistered;
    // An entry that is ours only by its mark, with Exec pointing elsewhere, lands here rather than
    // in enabled.
    if (switchedOff(entry) || !startsExecutable(entry, m_executable))
        return LoginItemStatus::requiresApproval;
    return LoginItemStatus::enabled;
}

void AutostartLoginItem::registerItem()
{
    // Only a missing executable stops registration; any existing file at the entry path, this
    // app's or not, is replaced.
    if (status() == LoginItemStatus::notFound)
        throw LoginItemError(QStringLiteral("The app could not be found at \"%1\", so it cannot start at login.")
                                 .arg(m_executable));
    const QString directory = QFileInfo(m_entryPath).absolutePath();
    if (!QDir().mkpath(directory))
        throw LoginItemError(QStringLiteral("Could not create the folder \"%1\".").arg(directory));

    // Writes the mark and X-GNOME-Autostart-enabled=true, so afterwards isOurs holds and
    // switchedOff does not.
    const QString content = QStringLiteral("[Desktop Entry]\n"
                                           "Type=Application\n"
                                           "Name=KELO VPN\n"
                                           "Exec=%1\n"
                                           "Terminal=false\n"
                                           "X-GNOME-Autostart-enabled=true\n"
                                           "%2=true\n")
                                .arg(DesktopEntryText::escapeValue(DesktopEntryText::execLine(m_executable)), kMarkKey);
    // writeFileWhole returns a description of the problem on failure, which is passed into the
    // error text.
    if (const auto problem = writeFileWhole(m_entryPath, content.toUtf8()))
        throw LoginItemError(QStringLiteral("Could not write the login item \"%1\": %2").arg(m_entryPath, *problem));
}

QCoro::Task<> AutostartLoginItem::unregisterItem()
{
    const DesktopEntry entry = readEntry(m_entryPath);
    // A missing file and a file of the same name that is not this app's both refuse with the same
    // message, so a foreign entry is never deleted.
    if (!entry.exists || !isOurs(entry, m_executable))
        throw LoginItemError(kNotRegistered);
    QFile file(m_entryPath);
    if (!file.remove())
        throw LoginItemError(
            QStringLiteral("Could not remove the login item \"%1\": %2").arg(m_entryPath, file.errorString()));
    co_return;
}

LoginItemStatus InMemoryLoginItem::status() const
{
    m_log << QStringLiteral("status");
    return m_status;
}

void InMemoryLoginItem::registerItem()
{
    m_log << QStringLiteral("register");
    // The scripted failure is checked before the status changes, so a failed registration leaves
    // the status untouched.
    if (m_registerFailure)
        throw LoginItemError(*m_registerFailure);
    m_status = m_statusAfterRegister;
}

QCoro::Task<> InMemoryLoginItem::unregisterItem()
{
    m_log << QStringLiteral("unregister");
    // A scripted failure takes precedence over the not-registered check.
    if (m_unregisterFailure)
        throw LoginItemError(*m_unregisterFailure);
    if (m_status == LoginItemStatus::notRegistered)
        throw LoginItemError(kNotRegistered);
    m_status = LoginItemStatus::notRegistered;
    co_return;
}
