#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The home tab's rules: sizes that follow the screen, when the power button
// can be pressed, which country the location row names and the figures of
// the metrics card. The screen binds to these and draws.
class HomeRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The power button's outer diameter at the default text size.
    static constexpr double kPowerOuterSize = 196.0;
    // The traffic fill is never drawn narrower than this.
    static constexpr double kMinimumTrafficFill = 10.0;

    // The power button's diameter: 34 % of the width (half of it below 900)
    // held within 156..300, then capped at the text-size-derived outer size
    // (grown by 18 % on wide screens). Without a screen the width counts as
    // 1280.
    Q_INVOKABLE static double powerDiameter(double width, bool hasScreen, double outerSize = kPowerOuterSize);

    // The side of the power button's pulse ring, a 14 px stroke centred on
    // the button's edge: diameter + 14, rounded up to an even whole number.
    // The software renderer draws a circle of an even whole size as one
    // picture. Any other it puts together from four quarters and straight
    // strips between them, and as the ring swells on a fractional device
    // pixel ratio their joins fall a device pixel apart: a column or row of
    // the ring is left undrawn.
    Q_INVOKABLE static double pulseSize(double diameter);

    // The location row's widest extent: 420, or 320 on a narrow screen,
    // never wider than the content column.
    Q_INVOKABLE static double locationRowMaxWidth(double width, bool hasScreen, double contentMaxWidth);

    // A connected tunnel can always be cut; otherwise a country must have
    // been chosen. The choice is taken as stored: blanks count as a choice.
    Q_INVOKABLE static bool powerEnabled(bool connected, const QString& selectedCountry);

    // The name the location row shows: the trimmed choice, else the first
    // offered country, else "Auto", as the screens name countries.
    Q_INVOKABLE static QString selectedCountryName(const QString& selectedCountry, const QVariantList& countries);

    // Received bytes as a share of all traffic, within 0..1. Worked out in
    // double precision, so counters near the top of the 64-bit range cannot
    // overflow their sum.
    Q_INVOKABLE static double trafficRatio(double rxBytes, double txBytes);
    // The fill's width on a track of the given width.
    Q_INVOKABLE static double trafficFillWidth(double rxBytes, double txBytes, double trackWidth);

    // The external address tile: the address as given (also when empty), or
    // a dash when there is none.
    Q_INVOKABLE static QString externalIPText(const QVariant& externalIP);
    // The country tile: a dash when nothing is chosen (an exactly empty
    // choice), else the choice's display name.
    Q_INVOKABLE static QString countryTileText(const QString& selectedCountry);
};
