#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

// Replaces the file at `path` with `content` whole, or leaves it as it was:
// the content goes to a new file beside it (given `permissions` before any
// byte is written, when set), which is synced and renamed over the old one
// once it is complete. A full disk, a file-size limit or any other failed
// write leaves the old file and no new one. Returns why it could not be
// written, or nothing.
std::optional<QString> writeFileWhole(const QString& path, const QByteArray& content,
                                      std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// Writes all of `bytes` to `descriptor` and syncs them to disk; returns 0, or
// the system's error. QSaveFile's own write() keeps small content in a buffer
// whose failed flush its commit() does not notice, and commit() ignores a
// failed sync: either would rename a short file into place, so its users
// write through this instead.
int writeAndSync(int descriptor, const QByteArray& bytes);
