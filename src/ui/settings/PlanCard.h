#pragma once

#include "AccountModels.h"
#include "AppLanguage.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// Which row of a plan card shows the amount to pay.
enum class PriceBlockKind {
    upgrade, // an upgrade surcharge, shown with the plan's base price
    payNow,  // a payment for a cycle of two months or more
    plain,   // the bare amount
};

// One billing-cycle chip of a plan card.
struct CycleChip {
    qint64 months = 0;
    qint64 discountPercent = 0; // of the chip's own offer
    bool selected = false;

    friend bool operator==(const CycleChip&, const CycleChip&) = default;
};

// What a plan card shows, worked out anew from the plan, the chosen cycles
// and the account's plan each time the card is drawn. The client computes
// no prices: every amount comes from one of the backend's offers.
struct PlanCardValues {
    // The plan's offers (its own offer when it lists none), by cycle length;
    // offers of equal length keep the backend's order.
    QList<ClientPlanOffer> offers;
    // The stored choice, else the shortest offered cycle. It is kept even
    // when no offer has it, so the chips and the pay-now line show it.
    qint64 selectedCycle = 1;
    // The first offer of the selected cycle, else the plan's own offer.
    ClientPlanOffer chosenOffer{};
    // Every cycle the plan names, its own offer's included, ascending.
    QList<qint64> cycles;
    QList<CycleChip> chips;
    // The account is on this plan (codes compared ignoring case).
    bool current = false;
    bool purchasable = true;
    PriceBlockKind priceBlock = PriceBlockKind::plain;

    static PlanCardValues of(const ClientPlanItem& plan, const QMap<QString, qint64>& cycleMonths,
                             const std::optional<QString>& accountPlanCode);
};

// The texts of a plan card in one language. Numbers are plain decimals,
// without grouping or fraction.
struct PlanCardTexts {
    QString currentBadge;
    QString devicesLine;
    QStringList chipTexts; // one per chip
    QString priceTitle;    // empty for the plain row
    QString priceDetail;   // the base price line of an upgrade, else empty
    QString amount;
    QString features;      // the first three, empty when there are none
    QString buyTitle;

    static PlanCardTexts of(const ClientPlanItem& plan, const PlanCardValues& values, AppLanguage language);
    static QString chipText(const CycleChip& chip, AppLanguage language);
};

// How many cycle chips stand in one row of the given width: as many as fit
// at 92 px each with 8 px between them, and at least one.
int cycleChipColumns(double width);

// The width of the column of plan cards in the space the sheet offers: the
// space less the page margins, at most the content width, at least 260.
double planListWidth(double available, double sideMargin, double contentMaxWidth);
