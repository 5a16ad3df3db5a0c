#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Texts for the screens: the shared table by key name, the interface
// language, and the error banner's rules. The language is read anew on every
// call, so a screen built after a change of the system language follows it.
class UiText : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(UiText)
    QML_UNCREATABLE("the app provides one as `strings`")

public:
    using QObject::QObject;

    // The text of an AppStrings key given by its case name ("home",
    // "connect", ...); empty for an unknown name.
    Q_INVOKABLE QString text(const QString& key) const;
    Q_INVOKABLE bool isRussian() const;
    // Picks the Russian or the English text of an inline pair.
    Q_INVOKABLE QString pick(const QString& russian, const QString& english) const;

    // The banner's tone for a message: "authorization", "network" or
    // "generic", by the first of the known substrings it contains
    // (lower-cased, Cyrillic included).
    Q_INVOKABLE static QString bannerTone(const QString& message);
    Q_INVOKABLE QString bannerTitle(const QString& tone) const;
    // The message the banner shows: trimmed; empty when there is none to show.
    Q_INVOKABLE static QString bannerMessage(const QVariant& lastError);
};
