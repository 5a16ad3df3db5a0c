#include "ProcessTable.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace processes {

namespace {

constexpr qint64 kMaxStatBytes = 1024;
constexpr qint64 kMaxCommandLineBytes = 64 * 1024;
constexpr qint64 kMaxStatusBytes = 4096;

// The fields of /proc/PID/stat after the name, the state first. The name may
// hold anything, so they are counted from its closing parenthesis. Nothing
// when the file cannot be read or parsed.
std::optional<QList<QByteArray>> statFields(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.read(kMaxStatBytes);
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0 || nameEnd + 2 >= line.size())
        return std::nullopt;
    return line.mid(nameEnd + 2).split(' ');
}

bool hasEnded(const QList<QByteArray>& fields)
{
    return fields.value(0) == "Z" || fields.value(0) == "X";
}

} // namespace

bool isAlive(qint64 pid)
{
    if (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno != EPERM))
        return false;
    // A process whose entry cannot be read still exists, as kill() says.
    const auto fields = statFields(pid);
    return !fields || !hasEnded(*fields);
}

std::optional<quint64> startTime(qint64 pid)
{
    const auto fields = statFields(pid);
    if (!fields || fields->size() < 20 || hasEnded(*fields))
        return std::nullopt;
    bool valid = false;
    const quint64 started = fields->at(19).toULongLong(&valid);
    return valid ? std::optional(started) : std::nullopt;
}

std::optional<uid_t> user(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = status.read(kMaxStatusBytes);
    // "Uid:" and the real, effective, saved and file-system user.
    const qsizetype line = text.indexOf("\nUid:");
    if (line < 0)
        return std::nullopt;
    const qsizetype start = line + 5;
    const QList<QByteArray> ids = text.mid(start, text.indexOf('\n', start) - start).simplified().split(' ');
    bool valid = false;
    const uid_t real = ids.first().toUInt(&valid);
    if (!valid || ids.size() != 4 || !std::ranges::all_of(ids, [&](const QByteArray& id) { return id == ids.first(); }))
        return std::nullopt;
    return real;
}

QList<QByteArray> commandLine(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> arguments = file.read(kMaxCommandLineBytes).split('\0');
    if (!arguments.isEmpty() && arguments.last().isEmpty())
        arguments.removeLast();
    return arguments;
}

} // namespace processes
