#include "PrivateDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString refused(const QString& directory, const QString& why)
{
    return QStringLiteral("The folder %1 cannot be used because %2.").arg(directory, why);
}

std::optional<QString> checkOwnedAndPrivate(const QString& directory)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(directory).constData(), &status) != 0)
        return refused(directory, QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(status.st_mode))
        return refused(directory, QStringLiteral("it is a symbolic link"));
    if (!S_ISDIR(status.st_mode))
        return refused(directory, QStringLiteral("it is not a directory"));
    if (status.st_uid != ::geteuid())
        return refused(directory, QStringLiteral("it belongs to another user (uid %1)").arg(status.st_uid));
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return refused(directory, QStringLiteral("other users have access to it (mode %1)")
                                      .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')));
    return std::nullopt;
}

// Absolute paths are told apart as text: Qt's file classes take a name that
// begins with ":" for an absolute resource path.
bool isAbsolute(const QString& path)
{
    return path.startsWith(QLatin1Char('/'));
}

} // namespace

QString appRuntimeDirectory()
{
    // Only an absolute folder will do: a relative one would be a different
    // folder for the provider, which is started in "/", and for each folder
    // the app is started from.
    const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isAbsolute(base))
        return base + QStringLiteral("/kelo-vpn");
    const QString temp = QDir::tempPath();
    return (isAbsolute(temp) ? temp : QStringLiteral("/tmp")) + QStringLiteral("/kelo-vpn-")
        + QString::number(::getuid());
}

std::optional<QString> preparePrivateDirectory(const QString& directory)
{
    const QString absolute = isAbsolute(directory) ? directory : QDir::currentPath() + QLatin1Char('/') + directory;
    const QString path = QDir::cleanPath(absolute);
    const QString parent = QFileInfo(path).path();
    if (!QDir().mkpath(parent))
        return refused(path, QStringLiteral("its parent folder cannot be created"));
    // Created with its final mode in one step; a folder that appeared in the
    // meantime is checked like any existing one.
    if (::mkdir(QFile::encodeName(path).constData(), S_IRWXU) != 0 && errno != EEXIST)
        return refused(path, QString::fromLocal8Bit(std::strerror(errno)));
    return checkOwnedAndPrivate(path);
}
