#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

// Opens links in the desktop's default handlers. The screens and the tray go
// through this seam so that tests can record what would have been opened.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // Hands the link to its default handler; true when one took it.
    virtual bool open(const QUrl& url) = 0;
    // Whether the desktop has a handler registered for the scheme ("tg").
    // Opening a link of a scheme nobody handles still reports success on
    // Linux, so callers that need to fall back ask this first.
    virtual QCoro::Task<bool> hasHandler(QString scheme) = 0;

    // The desktop's opener (xdg-open through Qt, xdg-mime for handlers).
    static std::shared_ptr<UrlOpener> desktop();
};

// Remembers every link instead of opening it; for tests and the harness.
class RecordingUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override;
    QCoro::Task<bool> hasHandler(QString scheme) override;

    void setHandledSchemes(QStringList schemes) { m_handledSchemes = std::move(schemes); }
    const QList<QUrl>& opened() const { return m_opened; }
    void clear() { m_opened.clear(); }

private:
    QList<QUrl> m_opened;
    QStringList m_handledSchemes{QStringLiteral("http"), QStringLiteral("https")};
};
