#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The settings tab's rules for QML: tile values, the split-tunnel list edits
// and the few choices the cards make. QML binds to these and draws; it makes
// no decision of its own. Texts follow the interface language of the moment.
class SettingsRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)

public:
    using QObject::QObject;

    static QString placeholder();

    // Subscription tiles from `vm.accountSummary` (null when none is held).
    Q_INVOKABLE static QString daysLeft(const QVariant& summary);
    Q_INVOKABLE static QString referralBalance(const QVariant& summary);
    Q_INVOKABLE static QString referralNumber(const QVariant& summary);
    Q_INVOKABLE static QString devices(const QVariant& summary);
    Q_INVOKABLE static QString currentPlan(const QVariant& summary);
    // Log out is offered for a key that is not blank.
    Q_INVOKABLE static bool offersLogout(const QString& apiKey);

    // Whether the login-item status line reports a failure: it begins with
    // the error status text.
    Q_INVOKABLE static bool isLaunchAtLoginError(const QString& message);

    // Diagnostics: an absent value shows the placeholder, an empty one stays
    // empty; only an empty country (blanks count as a name) shows it.
    Q_INVOKABLE static QString valueOrPlaceholder(const QVariant& value);
    Q_INVOKABLE static QString countryOrPlaceholder(const QString& country);

    // Split-tunnel list: the chips of a stored text, the stored text after an
    // add (null when the input names no site) or after removing a chip.
    Q_INVOKABLE static QStringList splitSites(const QString& stored);
    Q_INVOKABLE static QVariant addSplitSites(const QString& stored, const QString& input);
    Q_INVOKABLE static QString removeSplitSite(const QString& stored, const QString& entry);

    // Columns of an adaptive grid: as many cells of at least `minimum` as fit
    // the width with `spacing` between them, at least one.
    Q_INVOKABLE static int adaptiveColumns(double width, double minimum, double spacing);
};
