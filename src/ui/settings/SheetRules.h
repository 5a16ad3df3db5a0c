#pragma once

#include "DeviceCard.h"
#include "PlanCard.h"

#include <QObject>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// A device card as QML draws it: the values and their texts in the
// interface language of the moment it was made.
class QmlDeviceCard {
    Q_GADGET
    QML_VALUE_TYPE(deviceCard)
    QML_UNCREATABLE("made by SheetRules.deviceCard()")
    // "thisDevice", "otherDevice" or "freeKey".
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(QString kindText READ kindText CONSTANT)
    Q_PROPERTY(bool active READ active CONSTANT)
    Q_PROPERTY(QString statusText READ statusText CONSTANT)
    Q_PROPERTY(QString lastSeen READ lastSeen CONSTANT)
    Q_PROPERTY(bool canRelease READ canRelease CONSTANT)

public:
    QmlDeviceCard() = default;
    explicit QmlDeviceCard(const ClientDeviceItem& device);

    QString kind() const;
    QString kindText() const { return m_kindText; }
    bool active() const { return m_active; }
    QString statusText() const { return m_statusText; }
    QString lastSeen() const { return m_values.lastSeen; }
    bool canRelease() const { return m_values.canRelease; }

private:
    DeviceCardValues m_values;
    bool m_active = false;
    QString m_kindText;
    QString m_statusText;
};

// One cycle chip of a plan card.
class QmlCycleChip {
    Q_GADGET
    QML_VALUE_TYPE(cycleChip)
    QML_UNCREATABLE("read from a plan card")
    Q_PROPERTY(int months READ months CONSTANT)
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(bool selected READ selected CONSTANT)

public:
    QmlCycleChip() = default;
    QmlCycleChip(const CycleChip& chip, QString text) : m_chip(chip), m_text(std::move(text)) {}

    int months() const;
    QString text() const { return m_text; }
    bool selected() const { return m_chip.selected; }

private:
    CycleChip m_chip;
    QString m_text;
};

// A plan card as QML draws it.
class QmlPlanCard {
    Q_GADGET
    QML_VALUE_TYPE(planCard)
    QML_UNCREATABLE("made by SheetRules.planCard()")
    Q_PROPERTY(QString code READ code CONSTANT)
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString tagline READ tagline CONSTANT)
    Q_PROPERTY(bool current READ current CONSTANT)
    Q_PROPERTY(QString currentBadge READ currentBadge CONSTANT)
    Q_PROPERTY(QString devicesLine READ devicesLine CONSTANT)
    // Chips show only when the plan names two cycles or more.
    Q_PROPERTY(bool showsChips READ showsChips CONSTANT)
    Q_PROPERTY(QVariantList chips READ chips CONSTANT)
    Q_PROPERTY(int selectedCycle READ selectedCycle CONSTANT)
    // "upgrade", "payNow" or "plain".
    Q_PROPERTY(QString priceBlock READ priceBlock CONSTANT)
    Q_PROPERTY(QString priceTitle READ priceTitle CONSTANT)
    Q_PROPERTY(QString priceDetail READ priceDetail CONSTANT)
    Q_PROPERTY(QString amount READ amount CONSTANT)
    Q_PROPERTY(QString features READ features CONSTANT)
    Q_PROPERTY(QString buyTitle READ buyTitle CONSTANT)
    Q_PROPERTY(bool purchasable READ purchasable CONSTANT)

public:
    QmlPlanCard() = default;
    QmlPlanCard(const ClientPlanItem& plan, PlanCardValues values, PlanCardTexts texts);

    QString code() const { return m_plan.code; }
    QString label() const { return m_plan.label; }
    QString tagline() const { return m_plan.tagline; }
    bool current() const { return m_values.current; }
    QString currentBadge() const { return m_texts.currentBadge; }
    QString devicesLine() const { return m_texts.devicesLine; }
    bool showsChips() const { return m_values.cycles.size() >= 2; }
    QVariantList chips() const;
    int selectedCycle() const;
    QString priceBlock() const;
    QString priceTitle() const { return m_texts.priceTitle; }
    QString priceDetail() const { return m_texts.priceDetail; }
    QString amount() const { return m_texts.amount; }
    QString features() const { return m_texts.features; }
    QString buyTitle() const { return m_texts.buyTitle; }
    bool purchasable() const { return m_values.purchasable; }

private:
    ClientPlanItem m_plan{};
    PlanCardValues m_values;
    PlanCardTexts m_texts;
};

// The rules of the devices and plans sheets for QML: what each state shows
// and what each card holds. The sheets bind to these and keep no logic of
// their own.
class SheetRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The card of one element of vm.devices.
    Q_INVOKABLE QmlDeviceCard deviceCard(const QVariant& device) const;
    // The card of one element of vm.plans, given vm.planCycleMonths and
    // vm.accountSummary (null when none is loaded).
    Q_INVOKABLE QmlPlanCard planCard(const QVariant& plan, const QVariantMap& cycleMonths,
                                     const QVariant& accountSummary) const;

    // What the devices sheet shows: "loading", "empty" or "list".
    Q_INVOKABLE static QString devicesState(bool loading, int count);
    // What the plans sheet shows, tested in this order: "loading", "error"
    // (a non-empty error text), "empty" or "list".
    Q_INVOKABLE static QString plansState(bool loading, const QVariant& error, int count);

    Q_INVOKABLE static int chipColumns(double width) { return cycleChipColumns(width); }
    Q_INVOKABLE static double listWidth(double available, double sideMargin, double contentMaxWidth)
    {
        return planListWidth(available, sideMargin, contentMaxWidth);
    }
};
