#include "PrivateJsonFile.h"

#include "Clock.h"
#include "PrivateDirectory.h"
#include "WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

const QString kAsideMarker = QStringLiteral(".corrupt-");

const QString kNotRegularFile = QStringLiteral("Not a regular file");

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

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Whether this user may access path as mode asks (R_OK, W_OK, X_OK), and
// the system's reason when not. A missing path counts as accessible.
std::optional<PrivateJsonFile::AccessProblem> accessProblem(const QString& path, int mode)
{
    if (::access(QFile::encodeName(path).constData(), mode) == 0 || errno == ENOENT)
        return std::nullopt;
    return PrivateJsonFile::AccessProblem{path, systemReason(errno)};
}

PrivateJsonFile::Loaded unreadable(PrivateJsonFile::AccessProblem problem)
{
    PrivateJsonFile::LoadProblem loadProblem;
    loadProblem.description = QStringLiteral("%1 cannot be read (%2); it was left as it is. Defaults are used.")
                                  .arg(problem.path, problem.reason);
    loadProblem.unreadable = std::move(problem);
    return {{}, std::move(loadProblem)};
}

QString tooLargeReason()
{
    return QStringLiteral("Larger than %1 MiB").arg(PrivateJsonFile::kLargestFile / (1024 * 1024));
}

// Why a file with this status is not to be read or written as a store, or
// nothing when it is a regular file of a size a store can have.
std::optional<QString> unusableFile(const struct stat& status)
{
    if (!S_ISREG(status.st_mode))
        return kNotRegularFile;
    if (status.st_size > PrivateJsonFile::kLargestFile)
        return tooLargeReason();
    return std::nullopt;
}

struct FileContent {
    QByteArray bytes;
    // Why the file could not be read; bytes is empty then.
    std::optional<QString> problem;
};

// Reads the file at path, which was a regular file of a usable size a moment
// ago, and never more than kLargestFile bytes. Something else swapped in
// meanwhile cannot block the open (a named pipe without a writer would) and
// is found on the opened descriptor.
FileContent readStoreFile(const QString& path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return {{}, systemReason(errno)};
    const auto closeDescriptor = qScopeGuard([descriptor] { ::close(descriptor); });
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return {{}, systemReason(errno)};
    if (auto unusable = unusableFile(status))
        return {{}, std::move(unusable)};
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        return {{}, file.errorString()};
    // One byte more than it had shows whether it grew since.
    QByteArray bytes = file.read(std::min<qint64>(status.st_size, PrivateJsonFile::kLargestFile) + 1);
    if (bytes.size() > status.st_size)
        bytes += file.read(PrivateJsonFile::kLargestFile + 1 - bytes.size());
    if (file.error() != QFileDevice::NoError)
        return {{}, file.errorString()};
    if (bytes.size() > PrivateJsonFile::kLargestFile)
        return {{}, tooLargeReason()};
    return {std::move(bytes), std::nullopt};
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
    if (auto unsafe = preparePrivateDirectory(directory)) {
        LoadProblem refused;
        refused.description = *unsafe + QStringLiteral(" Defaults are used.");
        refused.refusedFolder = directory;
        return {{}, std::move(refused)};
    }
    // A file that cannot be reached or opened is not "missing": its content
    // is unknown, so it is neither set aside nor replaced. Nor is a path
    // that is not a store file at all; it is found before it is opened, as
    // opening a device can itself do something.
    struct stat status {};
    if (::stat(QFile::encodeName(m_path).constData(), &status) != 0) {
        if (errno == ENOENT)
            return {};
        // The folder itself passed the checks above, so it is the folder
        // that cannot be searched.
        return unreadable({directory, systemReason(errno)});
    }
    if (auto unusable = unusableFile(status))
        return unreadable({m_path, *unusable});
    const FileContent content = readStoreFile(m_path);
    if (content.problem)
        return unreadable({m_path, *content.problem});

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content.bytes, &error);
    if (error.error == QJsonParseError::NoError && document.isObject())
        return {document.object(), std::nullopt};
    const QString reason = error.error == QJsonParseError::NoError
        ? QStringLiteral("it does not hold a JSON object")
        : QStringLiteral("it is not valid JSON (%1)").arg(error.errorString());

    LoadProblem problem = setAside(reason);
    problem.description += QStringLiteral(" Defaults are used.");
    return {{}, std::move(problem)};
}

PrivateJsonFile::LoadProblem PrivateJsonFile::setAside(const QString& reason) const
{
    const std::optional<QString> aside = moveAside(m_path);
    const QString where = aside ? QStringLiteral("it was moved to %1").arg(*aside)
                                : QStringLiteral("it could not be moved aside and will be replaced");
    LoadProblem problem;
    problem.description = QStringLiteral("The file %1 was ignored because %2; %3.").arg(m_path, reason, where);
    problem.keptAt = aside;
    return problem;
}

std::optional<PrivateJsonFile::AccessProblem> PrivateJsonFile::writeProblem() const
{
    if (auto folder = accessProblem(QFileInfo(m_path).absolutePath(), W_OK | X_OK))
        return folder;
    return accessProblem(m_path, W_OK);
}

std::optional<PrivateJsonFile::AccessProblem> PrivateJsonFile::write(const QJsonObject& object) const
{
    const QString directory = QFileInfo(m_path).absolutePath();
    if (auto unsafe = preparePrivateDirectory(directory))
        return AccessProblem{directory, *unsafe};
    const QByteArray content = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // load() would refuse it, and the store would be lost for good.
    if (content.size() > kLargestFile)
        return AccessProblem{m_path, tooLargeReason()};
    // QSaveFile would rename a file into the place of a folder, pipe or
    // device, or the one a link points to.
    struct stat status {};
    if (::stat(QFile::encodeName(m_path).constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return AccessProblem{m_path, kNotRegularFile};
    QSaveFile file(m_path);
    // The temporary file is the one renamed into place, so its mode is the
    // final mode; set it before any byte is written.
    if (file.open(QIODevice::WriteOnly) && file.setPermissions(kOwnerOnlyFile)) {
        if (const int error = writeAndSync(file.handle(), content)) {
            file.cancelWriting();
            return AccessProblem{m_path, systemReason(error)};
        }
        if (file.commit())
            return std::nullopt;
    }
    // QSaveFile names the temporary file, not the folder that refused it.
    if (auto refused = writeProblem())
        return refused;
    return AccessProblem{m_path, file.errorString()};
}

QString PrivateJsonFile::inConfigDirectory(const QString& fileName)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kelo-vpn/")
        + fileName;
}
