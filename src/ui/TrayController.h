#pragma once

#include <QCoroTask>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

class ClientViewModel;
class PlatformServices;
class QMenu;
class QSystemTrayIcon;

// The tray item: an icon that shows whether the tunnel is up and a menu to
// bring the window forward, connect, disconnect, visit the website, open the
// bot (Russian interface only) and quit. The menu is rebuilt from the client
// state whenever the state that decides its items changes.
class TrayController final : public QObject {
    Q_OBJECT

public:
    // One menu line: an action with its identifier, or a separator.
    struct Entry {
        QString id; // "show", "connect", "disconnect", "website", "bot", "quit"; empty for a separator
        QString text;
        bool enabled = true;
        bool isSeparator() const { return id.isEmpty(); }
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    struct Actions {
        std::function<void()> showMainWindow;
        std::function<void()> quit;
    };

    TrayController(ClientViewModel& viewModel, PlatformServices& platform, Actions actions, bool demo,
                   QObject* parent = nullptr);
    ~TrayController() override;

    // Puts the icon up; call it once the desktop has a tray. Where Qt has
    // no tray support at all (the offscreen platform) nothing is drawn.
    void install();
    bool isInstalled() const { return m_installed; }

    QList<Entry> entries() const;
    // True when the icon shows the connected shield.
    bool showsConnected() const;
    QString toolTip() const;
    // Runs the action of the menu line with this identifier, as a click
    // would. Connect and disconnect run on; their tasks are not kept.
    void trigger(const QString& id);

    // The Connect flow of the menu: checks the key and the country (loading
    // the list when none is chosen), connects, then shows what went wrong in
    // an alert and waits until the alert is closed.
    QCoro::Task<> connectFromMenu();
    // The open alert, if any (objectName "menuBarAlert").
    QMessageBox* alert() const { return m_alert; }

    QMenu* menu() const { return m_menu.get(); }

Q_SIGNALS:
    void menuChanged();

private:
    void rebuildMenu();
    void rebuildIfStateChanged();
    void updateIcon();
    void closeAlert();
    QCoro::Task<> presentErrorAlertIfNeeded();
    QCoro::Task<> failWith(QString text);

    ClientViewModel& m_viewModel;
    PlatformServices& m_platform;
    Actions m_actions;
    bool m_demo;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    bool m_installed = false;
    QPointer<QMessageBox> m_alert;
    // Busy and connected as the menu and icon were last built for.
    std::pair<bool, bool> m_builtFor{false, false};
};
