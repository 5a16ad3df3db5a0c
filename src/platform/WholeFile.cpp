/*
 * Writes a file through QSaveFile, but pushes the bytes with writeAndSync on the raw descriptor,
 * so that a short write or a failed sync is caught before commit renames the file into place.
 */
#include "WholeFile.h"

#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <unistd.h>

std::optional<QString> writeFileWhole(const QString& path, const QByteArray& content,
                                      std::optional<QFileDevice::Permissions> permissions)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || (permissions && !file.setPermissions(*permissions)))
        return file.errorString();
    if (const int error = writeAndSync(file.handle(), content)) {
        // The temporary file is discarded, so the old file stays as it was.
        file.cancelWriting();
        return QString::fromLocal8Bit(std::strerror(error));
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

int writeAndSync(int descriptor, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(descriptor, bytes.constData() + written, size_t(bytes.size() - written));
        // A write interrupted by a signal is retried from the same offset.
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0)
            return errno;
        // A write that accepts no bytes would loop forever, so it counts as an I/O error.
        if (result == 0)
            return EIO;
        written += result;
    }
    // EINVAL: the file system cannot sync; what was written is all there is.
    if (::fsync(descriptor) != 0 && errno != EINVAL)
        return errno;
    return 0;
}
