/*
 * Kept out of line because toVariantList is declared after QmlPlan.
 */
#include "UiRecords.h"

QVariantList QmlPlan::offerOptions() const
{
    return toVariantList<QmlPlanOffer>(m_plan.offerOptions);
}
