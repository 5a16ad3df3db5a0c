#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the event loop, so
// that the provider can end as it does on a stop message instead of dying
// with its files left behind. The signal handler only writes the signal
// number into a socket pair (about all a handler may do); a notifier reads
// it on the loop. One object per process; its destruction restores the
// default actions.
class StopSignals final : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPending();

    QSocketNotifier* m_notifier = nullptr;
};
