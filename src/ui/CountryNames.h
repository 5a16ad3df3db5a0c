#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Country names and flags as the screens show them.
class CountryNames : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(CountryNames)
    QML_UNCREATABLE("the app provides one as `countryNames`")

public:
    using QObject::QObject;

    // The name to show for a backend or settings country string: a label of
    // a two-letter code and a name shows the name; a known code or name shows
    // the region's name in the interface language; anything else shows
    // trimmed.
    Q_INVOKABLE static QString display(const QString& country);
    // The flag emoji of the badge: the region found for the display name's
    // normalised form (aliases first, then every localized name), or the
    // globe when neither table knows it.
    Q_INVOKABLE static QString flag(const QString& country);
};
