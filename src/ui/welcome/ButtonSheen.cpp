#include "ButtonSheen.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

ButtonSheen::ButtonSheen(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void ButtonSheen::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

void ButtonSheen::paint(QPainter* painter)
{
    const QRectF button(0, 0, width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);

    painter->save();
    painter->translate(button.center() + QPointF(m_shift, 0));
    painter->rotate(m_angle);
    const QRectF sheen = button.translated(-button.center());
    // Clear in the peak's own colour, so that the fade never darkens.
    QColor clear = m_peak;
    clear.setAlpha(0);
    QLinearGradient across(sheen.topLeft(), sheen.bottomLeft());
    across.setColorAt(0, clear);
    across.setColorAt(0.5, m_peak);
    across.setColorAt(1, clear);
    painter->setBrush(across);
    painter->drawRoundedRect(sheen, m_radius, m_radius);
    painter->restore();

    // Takes away what lies outside the button's rounded rectangle: the
    // corners' antialiased edge fades the sheen out along the arcs.
    QPainterPath outside;
    outside.addRect(button);
    outside.addRoundedRect(button, m_radius, m_radius);
    painter->setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter->setBrush(Qt::black);
    painter->drawPath(outside);
}
