#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Where the handler writes; the newest TerminationSignals owns it.
volatile sig_atomic_t s_writeEnd = -1;

void forwardSignal(int signalNumber)
{
    const int savedErrno = errno;
    const char number = static_cast<char>(signalNumber);
    // A full socket means an end is already on its way: dropping is fine.
    [[maybe_unused]] const ssize_t written = ::write(s_writeEnd, &number, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_sockets.data()) != 0) {
        qWarning("The app cannot watch for termination signals: %s", std::strerror(errno));
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_sockets[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPending);

    m_previousWriteEnd = s_writeEnd;
    s_writeEnd = m_sockets[0];
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &action, &m_previousActions[i]);
    // A starter may hand the signals over blocked, so that none ends the
    // process before these handlers are in place; one that came meanwhile
    // is pending and reaches the handler now.
    sigset_t taken;
    sigemptyset(&taken);
    for (const int signalNumber : kSignals)
        sigaddset(&taken, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], m_ignoreOnceGone ? &ignore : &m_previousActions[i], nullptr);
    s_writeEnd = m_previousWriteEnd;
    m_notifier.reset();
    ::close(m_sockets[0]);
    ::close(m_sockets[1]);
}

void TerminationSignals::readPending()
{
    char number = 0;
    while (::read(m_sockets[1], &number, 1) == 1)
        Q_EMIT received(number);
}
