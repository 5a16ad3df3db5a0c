#pragma once

#include <QJsonValue>
#include <QString>
#include <optional>

// Identifiers and defaults the client needs before it can talk to anything.
// Three come from the bundle information list with built-in fallbacks and are
// read once per process; two are fixed.
class AppConfiguration {
public:
    AppConfiguration() = delete;

    static QString tunnelBundleIdentifier();
    static QString appGroupIdentifier();
    static QString defaultAPIBaseURL();
    static QString providerConfigurationKey();
    static QString tunnelDescription();

    // The rule for a bundle-backed value: a stored text is taken exactly as it
    // is (blanks and the empty text included); a missing value or one of
    // another JSON kind gives the fallback.
    static QString bundleText(const std::optional<QJsonValue>& stored, const QString& fallback);
};
