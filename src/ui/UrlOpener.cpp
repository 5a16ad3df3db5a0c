/*
 * Implements the link opener. The desktop opener hands links to Qt and asks xdg-mime whether a
 * scheme has a handler. The recording opener keeps links in a list and answers handler questions
 * from a set of schemes.
 */
#include "UrlOpener.h"

#include <QCoroProcess>
#include <QDesktopServices>
#include <QProcess>

namespace {

class DesktopUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override { return QDesktopServices::openUrl(url); }

    QCoro::Task<bool> hasHandler(QString scheme) override
    {
        QProcess query;
        query.setProgram(QStringLiteral("xdg-mime"));
        query.setArguments({QStringLiteral("query"), QStringLiteral("default"),
                            QStringLiteral("x-scheme-handler/") + scheme});
        auto process = qCoro(query);
        const bool started = co_await process.start();
        if (!started)
            co_return false;
        // Waits three seconds at most. A timeout, a crash or a non-zero exit all count as no
        // handler.
        const bool finished = co_await process.waitForFinished(std::chrono::seconds(3));
        if (!finished || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
            co_return false;
        // Any non-blank output means a handler is registered. E.g. scheme "tg" queries
        // x-scheme-handler/tg.
        co_return !query.readAllStandardOutput().trimmed().isEmpty();
    }
};

} // namespace

std::shared_ptr<UrlOpener> UrlOpener::desktop()
{
    // One shared instance for the process: every call returns the same pointer.
    static const auto opener = std::make_shared<DesktopUrlOpener>();
    return opener;
}

bool RecordingUrlOpener::open(const QUrl& url)
{
    // Always reports success, because nothing is actually opened.
    m_opened.append(url);
    return true;
}

QCoro::Task<bool> RecordingUrlOpener::hasHandler(QString scheme)
{
    // Answers from the configured schemes, which are http and https unless setHandledSchemes
    // replaced them.
    co_return m_handledSchemes.contains(scheme);
}
