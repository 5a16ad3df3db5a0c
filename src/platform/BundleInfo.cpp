/*
 * Serves keys of the information list, taken from an installed override when one is set and
 * otherwise from the compiled-in resource; a mutex guards the override.
 */
#include "BundleInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QMutex>

namespace {

QMutex& sourceMutex()
{
    static QMutex mutex;
    return mutex;
}

std::optional<QJsonObject>& installedSource()
{
    static std::optional<QJsonObject> source;
    return source;
}

} // namespace

QJsonObject BundleInfo::compiledIn()
{
    // Parsed once. A missing resource or unparsable text gives an empty object, so every key is
    // then absent.
    static const QJsonObject info = [] {
        QFile file(QStringLiteral(":/kelo/Info.json"));
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return info;
}

void BundleInfo::installSource(const QJsonObject& info)
{
    QMutexLocker lock(&sourceMutex());
    installedSource() = info;
}

std::optional<QJsonValue> BundleInfo::object(const QString& key)
{
    QJsonObject info;
    {
        QMutexLocker lock(&sourceMutex());
        // Copied under the lock and searched after it; an installed object, even an empty one,
        // hides the compiled-in list.
        info = installedSource().value_or(compiledIn());
    }
    const auto it = info.constFind(key);
    if (it == info.constEnd())
        return std::nullopt;
    return *it;
}
