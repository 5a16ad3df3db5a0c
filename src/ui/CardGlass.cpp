#include "CardGlass.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// The glow band is the card's shadow seen through the glass: the accent at
// this opacity, cast this far below the card's top and blurred, so its top
// edge fades in over twice this softness instead of starting at a line.
constexpr qreal kGlowTop = 12;
constexpr qreal kGlowSoftness = 9;
constexpr float kGlowOpacity = 0.10f;
// The wash: the accent at this opacity, a trace of white halfway, then clear.
constexpr float kWashAccentOpacity = 0.2f;
constexpr float kWashWhiteOpacity = 0.03f;

QColor withAlpha(QColor color, float alpha)
{
    color.setAlphaF(alpha);
    return color;
}

} // namespace

CardGlass::CardGlass(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void CardGlass::paint(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, width(), height()), m_radius, m_radius);
    // From the top-left corner to the bottom-right one.
    const auto diagonal = [&] { return QLinearGradient(0, 0, width(), height()); };
    QLinearGradient glow(0, kGlowTop - kGlowSoftness, 0, kGlowTop + kGlowSoftness);
    glow.setColorAt(0.0, Qt::transparent);
    glow.setColorAt(1.0, withAlpha(m_accent, kGlowOpacity));
    painter->fillPath(shape, glow);
    painter->fillPath(shape, m_fill);
    QLinearGradient wash = diagonal();
    wash.setColorAt(0.0, withAlpha(m_accent, kWashAccentOpacity));
    wash.setColorAt(0.5, QColor::fromRgbF(1, 1, 1, kWashWhiteOpacity));
    wash.setColorAt(1.0, Qt::transparent);
    painter->fillPath(shape, wash);
    QLinearGradient rim = diagonal();
    rim.setColorAt(0.0, m_rimStart);
    rim.setColorAt(1.0, m_rimEnd);
    // The rim's one-pixel line lies inside the card's edge.
    painter->setPen(QPen(rim, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), m_radius - 0.5, m_radius - 0.5);
}
