#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// The app's information list: a JSON object compiled in as a resource whose
// values are set at configure time. JSON keeps each value's kind, so a caller
// can tell "a number where text was expected" from a text.
class BundleInfo {
public:
    // The value stored under key, or nothing when the key is absent.
    static std::optional<QJsonValue> object(const QString& key);

    // Replaces the information list for this process. Tests call it before the
    // first read of a value that is cached afterwards.
    static void installSource(const QJsonObject& info);

    // The information list compiled into the binary.
    static QJsonObject compiledIn();
};
