#pragma once

#include <QObject>

#include <memory>

// Whether the desktop has a tray to show the app's icon in. A panel may come
// up after the app (the app starts at login before it), so the desktop's
// status-notifier host is watched for the life of the app and reported when
// it appears or goes. An X11 tray that embeds icons is looked for each time
// the answer is asked, but its arrival is not reported.
class TrayHost : public QObject {
    Q_OBJECT

public:
    // A host that is there or not as given, until setAvailable() says
    // otherwise (tests, and the start-up benchmark).
    static std::unique_ptr<TrayHost> fixed(bool available);
    // The desktop's: a status-notifier host on the session bus (what current
    // panels run), or on X11 a tray that embeds icons.
    static std::unique_ptr<TrayHost> desktop();

    // Whether a tray is there now.
    virtual bool available() const { return m_available; }
    void setAvailable(bool available);

Q_SIGNALS:
    void availableChanged(bool available);

protected:
    TrayHost() = default;

private:
    bool m_available = false;
};
