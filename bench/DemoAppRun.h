#pragma once

// What the benchmarks of the real app share: reading a process's counters
// from /proc, and one start of the kelo-vpn program in demo mode against a
// demo server, with all of its state in a fresh directory.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <optional>

// What each live thread of a process has used so far: context switches and
// CPU time (nanoseconds, from its schedstat: finer than the clock ticks of
// stat). Deltas count the threads alive at the end, from `before` or, for
// threads started since, from their start; a thread that ended meanwhile
// has taken its figures along.
struct ThreadCounters {
    qint64 contextSwitches = 0;
    qint64 cpuNanoseconds = 0;
};

struct ProcessCounters {
    // utime + stime of the whole process, exited threads included.
    double cpuSeconds = 0;
    QHash<QString, ThreadCounters> threads;

    ThreadCounters threadsSince(const ProcessCounters& before) const;
};

ProcessCounters countersOf(qint64 pid);
double residentMiB(qint64 pid);

// The exit status of a benchmark asked for xcb without a display.
constexpr int kExitNoDisplay = 3;
// True, having said so on stderr, when `platform` needs a display and
// there is none.
bool lacksDisplay(const QString& platform, const char* program);

// The QT_QPA_PLATFORM value for a platform name: offscreen on a screen as
// large as a desktop's, anything else as it is.
QString qpaPlatform(const QString& platform);

// Processes events until the condition holds; false after the timeout.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

// One start of the app, signed in with the demo key, a country chosen and the
// tunnel set to come up at launch; the stand-in provider registered where
// demo mode looks. The app's error output is collected.
class DemoAppRun {
public:
    struct Options {
        // Another build of the app (an older one, to compare); this tree's
        // when empty.
        QString executable;
        QString platform = QStringLiteral("offscreen");
        // Shared by the runs of one benchmark (QML and shader caches).
        QString cacheDirectory;
        // Added to the app's environment.
        QHash<QString, QString> environment;
        // How many times faster than real time the client's clock and the
        // provider's scripted delays run.
        double speedUp = 1.0;
        // Starts on the home screen rather than under the first-run cover.
        bool onboardingSeen = false;
    };

    DemoAppRun(const Options& options, const QUrl& server);
    ~DemoAppRun();

    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    const QByteArray& log() const { return m_log; }
    qint64 elapsedMs() const { return m_started.elapsed(); }

    // Waits for a line of the app's error output that contains `text`.
    bool waitForLine(const QByteArray& text, int timeoutMs);
    // How often `text` occurs in the error output so far.
    qsizetype countInLog(const QByteArray& text) const { return m_log.count(text); }

    // The PID of the provider the app started, from its PID file.
    std::optional<qint64> providerPid() const;
    // Whether the provider reports its tunnel up.
    bool tunnelUp() const;

private:
    void prepareState(const QUrl& server, const Options& options);
    void stopProviders();

    QTemporaryDir m_state{QDir::tempPath() + QStringLiteral("/kelo-bench-XXXXXX")};
    QProcess m_process;
    QElapsedTimer m_started;
    QByteArray m_log;
};
