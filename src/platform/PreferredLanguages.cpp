/*
 * Gives the process-wide override list when one is set, and otherwise the system locale's UI
 * languages; a mutex guards only the shared override, and it is released before the locale is
 * queried.
 */
#include "PreferredLanguages.h"

#include <QLocale>
#include <QMutex>

namespace {

QMutex& overrideMutex()
{
    static QMutex mutex;
    return mutex;
}

std::optional<QStringList>& overrideList()
{
    static std::optional<QStringList> languages;
    return languages;
}

} // namespace

QStringList PreferredLanguages::list()
{
    {
        QMutexLocker lock(&overrideMutex());
        if (overrideList())
            return *overrideList();
    }
    return QLocale::system().uiLanguages();
}

void PreferredLanguages::setOverride(std::optional<QStringList> languages)
{
    QMutexLocker lock(&overrideMutex());
    overrideList() = std::move(languages);
}
