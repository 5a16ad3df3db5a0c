#pragma once

#include <QObject>

#include <array>
#include <csignal>
#include <memory>

class QSocketNotifier;

// Turns the signals that ask a process to end (SIGTERM from the session or
// `kill`, SIGINT from a terminal, SIGHUP when the terminal goes) into a Qt
// signal on the thread that made this object, so that the app can end the
// way its own Quit does instead of dying with unsaved edits. The handler
// only writes the signal's number to a socket pair; everything else runs
// in the event loop.
//
// While the object lives it replaces the handlers of the three signals; it
// puts the previous ones back when it goes. Objects nest: the newest one
// receives the signals. Making one unblocks the three signals in the thread
// that makes it, so that a process started with them blocked takes them
// from then on, a pending one first.
class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // For a process on its way out: once this object goes, the three signals
    // are ignored instead of getting their earlier handlers back. Nothing is
    // left for them to end then, and a late one (a launcher passing on the
    // Ctrl-C that already asked to quit) must not cut the exit short.
    void ignoreOnceGone() { m_ignoreOnceGone = true; }

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPending();

    static constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};
    std::array<int, 2> m_sockets{-1, -1};
    int m_previousWriteEnd = -1;
    std::array<struct sigaction, kSignals.size()> m_previousActions{};
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_ignoreOnceGone = false;
};
