#pragma once

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "CancelToken.h"

class Clock;
class UrlOpener;

// Where the app's links lead. The website and the terms pages live on the
// service's site; the bot is reached by a deep link into the messenger app or
// by its web page.
struct ServiceLinks {
    QUrl website;      // the site root, "https://<host>/"
    QString botHandle; // the bot's user name
    QString botWebHost; // host of the messenger's public web links

    QUrl botDeepLink() const;
    QUrl botWebLink() const;
    // "/ru/terms-ru" or "/en/terms-en" on the website's host; empty when the
    // website has no host.
    QUrl termsPage(bool russian) const;

    // The configured deployment values, the website on the host of the
    // default backend address.
    static ServiceLinks deployed();
};

// Desktop services for the screens: links, the clipboard, byte counts and
// timers on the client's clock.
class PlatformServices : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PlatformServices)
    QML_UNCREATABLE("the app provides one as `platform`")
    Q_PROPERTY(bool demo READ demo CONSTANT)

public:
    PlatformServices(std::shared_ptr<UrlOpener> opener, std::shared_ptr<Clock> clock, ServiceLinks links,
                     bool demo, QObject* parent = nullptr);
    // Ends the pending timers (their callbacks never run) and any link
    // look-up still waiting.
    ~PlatformServices() override;

    bool demo() const { return m_demo; }
    const ServiceLinks& links() const { return m_links; }
    UrlOpener& opener() { return *m_opener; }

    Q_INVOKABLE bool openUrl(const QString& url);
    // Opens a checkout page: only an absolute http or https link is handed to
    // the browser. Returns whether it was opened.
    Q_INVOKABLE bool openCheckoutLink(const QString& url);
    Q_INVOKABLE void openWebsite();
    // The bot's deep link when a handler for it is registered, else its web
    // page.
    Q_INVOKABLE void openTelegramBot();
    Q_INVOKABLE QString termsUrl() const;

    Q_INVOKABLE void copyText(const QString& text);
    Q_INVOKABLE QString formatBytes(double bytes) const;

    // Calls `callback` once `milliseconds` of the client's clock have passed,
    // unless `owner` is gone by then. Nothing cancels it: a caller that
    // wants a later call to win compares a token of its own.
    Q_INVOKABLE void after(int milliseconds, QObject* owner, const QJSValue& callback);

private:
    std::shared_ptr<UrlOpener> m_opener;
    std::shared_ptr<Clock> m_clock;
    ServiceLinks m_links;
    bool m_demo;
    CancelTokenPtr m_lifetime = CancelToken::create();
};
