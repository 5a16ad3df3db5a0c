#include "PrivateJsonFile.h"

#include "Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

constexpr auto kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr auto kOwnerOnlyDirectory = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

QString moveAside(const QString& path)
{
    const QString stamp = Clock::system()->now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
    QString target = path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path, target))
        return {};
    return target;
}

} // namespace

PrivateJsonFile::PrivateJsonFile(QString path)
    : m_path(std::move(path))
{
}

PrivateJsonFile::Loaded PrivateJsonFile::load() const
{
    QFile file(m_path);
    if (!file.exists())
        return {};

    QString reason;
    if (file.open(QIODevice::ReadOnly)) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        file.close();
        if (error.error == QJsonParseError::NoError && document.isObject())
            return {document.object(), std::nullopt};
        reason = error.error == QJsonParseError::NoError ? QStringLiteral("it does not hold a JSON object")
                                                         : QStringLiteral("it is not valid JSON (%1)").arg(error.errorString());
    } else {
        reason = QStringLiteral("it cannot be read (%1)").arg(file.errorString());
    }

    return {{}, setAside(reason) + QStringLiteral(" Defaults are used.")};
}

QString PrivateJsonFile::setAside(const QString& reason) const
{
    const QString aside = moveAside(m_path);
    const QString where = aside.isEmpty() ? QStringLiteral("it could not be moved aside and will be replaced")
                                          : QStringLiteral("it was moved to %1").arg(aside);
    return QStringLiteral("The file %1 was ignored because %2; %3.").arg(m_path, reason, where);
}

bool PrivateJsonFile::ensurePrivateDirectory(const QString& directory)
{
    if (QFileInfo(directory).isDir())
        return true;
    if (!QDir().mkpath(directory))
        return false;
    return QFile::setPermissions(directory, kOwnerOnlyDirectory);
}

bool PrivateJsonFile::save(const QJsonObject& object) const
{
    if (!ensurePrivateDirectory(QFileInfo(m_path).absolutePath()))
        return false;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The temporary file is the one renamed into place, so its mode is the
    // final mode; set it before any byte is written.
    if (!file.setPermissions(kOwnerOnlyFile))
        return false;
    file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    return file.commit();
}

QString PrivateJsonFile::inConfigDirectory(const QString& fileName)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kelo-vpn/")
        + fileName;
}
