/*
 * Maps a settings folder to a bus name: the usual folder gets the bare application name, any other
 * folder gets a hashed suffix.
 */
#include "InstanceName.h"

#include <QCryptographicHash>
#include <QDir>

QString instanceName(const QString& settingsFolder)
{
    // Cleaning the absolute path first means relative or dotted spellings of one folder yield the
    // same name.
    const QString folder = QDir::cleanPath(QDir(settingsFolder).absolutePath());
    const QString base = kApplicationName.toString();
    if (folder == QDir::homePath() + QStringLiteral("/.config/kelo-vpn"))
        return base;
    const QByteArray digest = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex();
    return base + QStringLiteral(".i") + QString::fromLatin1(digest.left(16));
}
