/*
 * Builds the app's links from deployment values and carries out QML's requests for links, the
 * clipboard, byte text and timers through an injected opener and clock. Each browser or messenger
 * launch goes through the opener. The bot lookup and the timers run as detached coroutines that
 * capture shared pointers and copies, not this. The timers also share a lifetime token that the
 * destructor cancels.
 */
#include "PlatformServices.h"

#include "AppConfiguration.h"
#include "AppStrings.h"
#include "ByteFormat.h"
#include "Clock.h"
#include "UrlOpener.h"

#include <QClipboard>
#include <QCoroTask>
#include <QGuiApplication>
#include <QUrlQuery>

QUrl ServiceLinks::botDeepLink() const
{
    QUrl link;
    link.setScheme(QStringLiteral("tg"));
    link.setHost(QStringLiteral("resolve"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("domain"), botHandle);
    link.setQuery(query);
    return link;
}

QUrl ServiceLinks::botWebLink() const
{
    QUrl link;
    link.setScheme(QStringLiteral("https"));
    link.setHost(botWebHost);
    link.setPath(QLatin1Char('/') + botHandle);
    return link;
}

QUrl ServiceLinks::termsPage(bool russian) const
{
    // A site without a host yields an empty QUrl, which termsUrl() turns into an empty string.
    if (!website.isValid() || website.host().isEmpty())
        return {};
    QUrl page = website;
    page.setPath(russian ? QStringLiteral("/ru/terms-ru") : QStringLiteral("/en/terms-en"));
    // The site's query and fragment are dropped, so only the scheme, the host and the terms path
    // remain.
    page.setQuery(QString());
    page.setFragment(QString());
    return page;
}

ServiceLinks ServiceLinks::deployed()
{
    const QUrl api(AppConfiguration::defaultAPIBaseURL());
    QUrl website;
    website.setScheme(QStringLiteral("https"));
    // Only the backend's host is kept: the scheme becomes https, the path becomes the root, and no
    // port is carried over.
    website.setHost(api.host());
    website.setPath(QStringLiteral("/"));
    return ServiceLinks{website, QStringLiteral(KELO_BOT_HANDLE), QStringLiteral(KELO_BOT_WEB_HOST)};
}

PlatformServices::PlatformServices(std::shared_ptr<UrlOpener> opener, std::shared_ptr<Clock> clock,
                                   ServiceLinks links, bool demo, QObject* parent)
    : QObject(parent)
    , m_opener(std::move(opener))
    , m_clock(std::move(clock))
    , m_links(std::move(links))
    , m_demo(demo)
{
}

PlatformServices::~PlatformServices()
{
    // Cancels the token handed to every pending after() sleep, so those callbacks do not run.
    m_lifetime->cancel();
}

bool PlatformServices::openUrl(const QString& url)
{
    // StrictMode rejects malformed input instead of repairing it. An empty or invalid string
    // returns false without reaching the opener.
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && !parsed.isEmpty() && m_opener->open(parsed);
}

bool PlatformServices::openCheckoutLink(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // Relative links and any scheme other than http or https are refused before the opener sees
    // them. The scheme is compared in lower case.
    if (!parsed.isValid() || parsed.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return false;
    return m_opener->open(parsed);
}

void PlatformServices::openWebsite()
{
    if (m_links.website.isValid() && !m_links.website.host().isEmpty())
        m_opener->open(m_links.website);
}

void PlatformServices::openTelegramBot()
{
    // The opener outlives this call; the links are copied into the frame.
    [](std::shared_ptr<UrlOpener> opener, ServiceLinks links) -> QCoro::Task<> {
        const QUrl deepLink = links.botDeepLink();
        const bool handled = co_await opener->hasHandler(deepLink.scheme());
        // If the messenger has a handler but opening the deep link fails, the web page is tried as
        // well.
        if (handled && opener->open(deepLink))
            co_return;
        const QUrl web = links.botWebLink();
        if (web.isValid())
            opener->open(web);
    }(m_opener, m_links);
}

QString PlatformServices::termsUrl() const
{
    return m_links.termsPage(AppStrings::language() == AppLanguage::ru).toString();
}

void PlatformServices::copyText(const QString& text)
{
    // When no clipboard is available, nothing is copied.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

QString PlatformServices::formatBytes(double bytes) const
{
    return formatByteCount(bytes, AppStrings::language());
}

void PlatformServices::after(int milliseconds, QObject* owner, const QJSValue& callback)
{
    if (!callback.isCallable())
        return;
    // A negative delay becomes zero. The callback runs only when the sleep reports that the delay
    // elapsed and the QPointer owner still exists.
    [](std::shared_ptr<Clock> clock, std::chrono::milliseconds delay, CancelTokenPtr lifetime,
       QPointer<QObject> owner, QJSValue callback) -> QCoro::Task<> {
        const bool elapsed = co_await clock->sleep(delay, lifetime);
        if (elapsed && owner)
            callback.call();
    }(m_clock, std::chrono::milliseconds(std::max(0, milliseconds)), m_lifetime, owner, callback);
}
