#include "PowerFace.h"

#include <QLinearGradient>
#include <QPainter>

namespace {

// The power sign, in units of the symbol's point size: a ring of this radius
// (to the middle of its stroke) open at the top by kGapDegrees, and a bar
// from kBarTop to kBarBottom below the centre (negative: above), both drawn
// with round ends. The stroke is that of a bold weight.
constexpr qreal kRingRadius = 0.34;
constexpr qreal kStroke = 0.10;
constexpr qreal kGapDegrees = 84;
constexpr qreal kBarTop = -0.41;
constexpr qreal kBarBottom = -0.02;

// The filled symbol: a disc of this diameter with the power sign, drawn at
// kCutOutScale of the size with a kCutOutStroke stroke, cut out of it.
constexpr qreal kFilledDiameter = 0.96;
constexpr qreal kCutOutScale = 0.64;
constexpr qreal kCutOutStroke = 0.075;

// The power sign centred on `centre`, at `size`, stroked with `brush`.
void drawPowerSign(QPainter* painter, QPointF centre, qreal size, qreal stroke, const QBrush& brush)
{
    painter->setPen(QPen(brush, stroke, Qt::SolidLine, Qt::RoundCap));
    painter->setBrush(Qt::NoBrush);
    const qreal radius = kRingRadius * size;
    const QRectF ring(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // QPainter's angles run counter-clockwise from three o'clock, in
    // sixteenths of a degree: the ring starts left of the gap at the top
    // and goes round to its right.
    painter->drawArc(ring, qRound((90 + kGapDegrees / 2) * 16), qRound((360 - kGapDegrees) * 16));
    painter->drawLine(QPointF(centre.x(), centre.y() + kBarTop * size),
                      QPointF(centre.x(), centre.y() + kBarBottom * size));
}

} // namespace

PowerFace::PowerFace(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void PowerFace::paint(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2, height() / 2);

    QLinearGradient core(0, 0, width(), height());
    core.setColorAt(0, m_startColor);
    core.setColorAt(1, m_endColor);
    painter->setPen(Qt::NoPen);
    painter->setBrush(core);
    // A pixel inside the box, so that the smoothed rim is never cut off.
    const qreal discRadius = width() / 2 - 1;
    painter->drawEllipse(centre, discRadius, discRadius);

    if (m_symbol == QLatin1String("power.circle.fill")) {
        const qreal radius = kFilledDiameter * m_glyphSize / 2;
        painter->setBrush(Qt::white);
        painter->drawEllipse(centre, radius, radius);
        // Stroked with the core's own gradient, the sign looks cut out of
        // the white disc.
        drawPowerSign(painter, centre, kCutOutScale * m_glyphSize, kCutOutStroke * m_glyphSize, core);
    } else {
        drawPowerSign(painter, centre, m_glyphSize, kStroke * m_glyphSize, Qt::white);
    }
}
