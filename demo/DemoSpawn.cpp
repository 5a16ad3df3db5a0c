/*
 * Turns Qt strings into the null-ended byte arrays that posix_spawn takes, and starts a program
 * through it in a session of its own with chosen standard descriptors and signal state. Also finds
 * this program's own path through /proc.
 */
#include "DemoSpawn.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

CStrings::CStrings(const QStringList& texts)
{
    for (const QString& text : texts)
        m_bytes.push_back(QFile::encodeName(text));
    for (QByteArray& bytes : m_bytes)
        m_pointers.push_back(bytes.data());
    // The closing null pointer is how the exec family finds the end of the list.
    m_pointers.push_back(nullptr);
}

int startInSession(const QStringList& arguments, int input, int output, pid_t& process)
{
    const CStrings argv(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // File actions run in order, so this copies standard output as just set up, and standard error
    // goes wherever output went, /dev/null included.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        sigaddset(&defaults, signalNumber);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The attributes set above take effect only with these flags: the empty mask unblocks whatever
    // the starter had blocked, and the listed signals are reset even if the starter ignores them.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The first argument is also the path; posix_spawn, unlike posix_spawnp, does not search PATH,
    // so it must name the file itself.
    const int result = ::posix_spawn(&process, argv.data()[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

QString demoProgram()
{
    // The link /proc/self/exe points to the running executable; an empty string when it cannot be
    // read.
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}
