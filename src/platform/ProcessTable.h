#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

#include <sys/types.h>

// What the system's process table (/proc) tells of another process: whether
// it still runs, when it started and what it was started with. A process that
// has ended but waits for its parent to reap it (a zombie) no longer runs:
// one that was detached may stay so for a while where nothing reaps it.
namespace processes {

// Whether the process exists and has not ended.
bool isAlive(qint64 pid);

// When the process started, in clock ticks after boot: with its PID, a name
// no later process shares. Nothing once it has ended.
std::optional<quint64> startTime(qint64 pid);

// The user the process runs as, when its real, effective, saved and
// file-system user are one (those of a set-user-ID program are not); nothing
// when they differ or cannot be read.
std::optional<uid_t> user(qint64 pid);

// The arguments the process was started with, its program first, read up to
// 64 KiB; none when it cannot be read.
QList<QByteArray> commandLine(qint64 pid);

} // namespace processes
