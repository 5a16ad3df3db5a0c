#pragma once

#include <QObject>
#include <memory>

// A shared flag that asks cooperative work to stop. Each coroutine frame that
// may be cancelled keeps its own copy of the pointer, so the token outlives
// whichever side drops it first.
class CancelToken final : public QObject {
    Q_OBJECT
public:
    static std::shared_ptr<CancelToken> create();
    // A token that is cancelled with this one (at once if this one already
    // is), and may also be cancelled on its own.
    std::shared_ptr<CancelToken> createChild();
    // Makes this token cancelled with `source` as well (at once if `source`
    // already is), for work that two owners may each end.
    void cancelWith(const CancelToken& source);

    // Sets the flag and emits cancelled() once; later calls do nothing.
    void cancel();
    bool isCancelled() const { return m_cancelled; }

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

using CancelTokenPtr = std::shared_ptr<CancelToken>;
