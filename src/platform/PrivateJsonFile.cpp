#include "PrivateJsonFile.h"

#include "Clock.h"
#include "PrivateDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <tuple>

namespace {

constexpr auto kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

const QString kAsideMarker = QStringLiteral(".corrupt-");

// A set-aside copy "<name>.corrupt-<UTC time>[-<n>]"; n counts copies set
// aside within the same millisecond.
struct AsideCopy {
    QString stamp;
    int sequence = 0;
    QString fileName;
};

// The set-aside copies of the file at path, oldest first.
QList<AsideCopy> asideCopies(const QString& path)
{
    const QFileInfo info(path);
    const QString prefix = info.fileName() + kAsideMarker;
    QList<AsideCopy> copies;
    for (const QString& name : info.absoluteDir().entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden)) {
        const QStringList parts = name.mid(prefix.size()).split(QLatin1Char('-'));
        copies.append({parts.first(), parts.size() > 1 ? parts.last().toInt() : 0, name});
    }
    std::sort(copies.begin(), copies.end(), [](const AsideCopy& a, const AsideCopy& b) {
        return std::tie(a.stamp, a.sequence) < std::tie(b.stamp, b.sequence);
    });
    return copies;
}

std::optional<QString> moveAside(const QString& path)
{
    const QString stamp = Clock::system()->now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
    QList<AsideCopy> copies = asideCopies(path);
    int sequence = 0;
    for (const AsideCopy& copy : copies) {
        if (copy.stamp == stamp)
            sequence = std::max(sequence, copy.sequence + 1);
    }
    const QString target = path + kAsideMarker + stamp + (sequence ? QLatin1Char('-') + QString::number(sequence) : QString());
    if (!QFile::rename(path, target))
        return std::nullopt;
    // Only the newest copies stay, so a file that keeps breaking cannot fill
    // the disk.
    const QDir directory = QFileInfo(path).absoluteDir();
    for (qsizetype i = 0; i + PrivateJsonFile::kKeptAsideCopies - 1 < copies.size(); ++i)
        QFile::remove(directory.filePath(copies[i].fileName));
    return target;
}

} // namespace

PrivateJsonFile::PrivateJsonFile(QString path)
    : m_path(std::move(path))
{
}

PrivateJsonFile::Loaded PrivateJsonFile::load() const
{
    // What another user could have put there is not read.
    const QString directory = QFileInfo(m_path).absolutePath();
    if (auto unsafe = preparePrivateDirectory(directory))
        return {{}, LoadProblem{*unsafe + QStringLiteral(" Defaults are used."), std::nullopt, directory}};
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

    LoadProblem problem = setAside(reason);
    problem.description += QStringLiteral(" Defaults are used.");
    return {{}, std::move(problem)};
}

PrivateJsonFile::LoadProblem PrivateJsonFile::setAside(const QString& reason) const
{
    const std::optional<QString> aside = moveAside(m_path);
    const QString where = aside ? QStringLiteral("it was moved to %1").arg(*aside)
                                : QStringLiteral("it could not be moved aside and will be replaced");
    return {QStringLiteral("The file %1 was ignored because %2; %3.").arg(m_path, reason, where), aside, std::nullopt};
}

bool PrivateJsonFile::save(const QJsonObject& object) const
{
    if (preparePrivateDirectory(QFileInfo(m_path).absolutePath()))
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
