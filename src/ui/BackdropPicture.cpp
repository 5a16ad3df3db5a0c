#include "BackdropPicture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

// The tilted ellipse: a round glow of this diameter, stretched to
// kEllipseWidth wide and turned by kEllipseTurn degrees about its centre,
// which sits kEllipseShift left of and kEllipseRise above the middle.
constexpr qreal kEllipseDiameter = 290;
constexpr qreal kEllipseWidth = 560;
constexpr qreal kEllipseTurn = -12;
constexpr qreal kEllipseShift = 40;
constexpr qreal kEllipseRise = 210;

} // namespace

BackdropPicture::BackdropPicture(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setOpaquePainting(true);
    setAntialiasing(true);
}

void BackdropPicture::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    setOpaquePainting(m_radius <= 0);
    Q_EMIT radiusChanged();
    update();
}

// Fills the picture's shape: the whole rectangle, or its rounded outline.
void BackdropPicture::fillShape(QPainter* painter, const QBrush& brush) const
{
    const QRectF area(0, 0, width(), height());
    if (m_radius <= 0) {
        painter->fillRect(area, brush);
        return;
    }
    QPainterPath shape;
    shape.addRoundedRect(area, m_radius, m_radius);
    painter->fillPath(shape, brush);
}

// A radial glow from `glow` at innerRadius to clear at outerRadius, laid
// over the whole shape.
void BackdropPicture::paintGlow(QPainter* painter, QPointF centre, qreal innerRadius, qreal outerRadius,
                                const QColor& glow) const
{
    QRadialGradient gradient(centre, outerRadius, centre, innerRadius);
    gradient.setColorAt(0.0, glow);
    gradient.setColorAt(1.0, Qt::transparent);
    fillShape(painter, gradient);
}

// Fades out towards its rim the way a heavy blur would.
void BackdropPicture::paintEllipse(QPainter* painter) const
{
    const qreal radius = kEllipseDiameter / 2;
    const QPointF centre((width() - kEllipseWidth) / 2 - kEllipseShift + kEllipseWidth / 2,
                         (height() - kEllipseDiameter) / 2 - kEllipseRise + radius);
    painter->save();
    painter->translate(centre);
    painter->rotate(kEllipseTurn);
    painter->translate(-kEllipseWidth / 2, -radius);
    painter->scale(kEllipseWidth / kEllipseDiameter, 1);
    QRadialGradient gradient(QPointF(radius, radius), radius, QPointF(radius, radius), 0);
    gradient.setColorAt(0.0, m_ellipseCentre);
    gradient.setColorAt(0.45, QColor::fromRgbF(0.09f, 0.74f, 0.98f, 0.16f));
    gradient.setColorAt(0.75, m_ellipseRim);
    gradient.setColorAt(1.0, Qt::transparent);
    painter->fillRect(QRectF(0, 0, kEllipseDiameter, kEllipseDiameter), gradient);
    painter->restore();
}

void BackdropPicture::paint(QPainter* painter)
{
    QLinearGradient base(0, 0, width(), height());
    base.setColorAt(0.0, m_start);
    base.setColorAt(0.5, m_middle);
    base.setColorAt(1.0, m_end);
    // Black beneath the base keeps the shape opaque, as the item claims when
    // it has no corners, even when a base colour is translucent.
    fillShape(painter, Qt::black);
    fillShape(painter, base);
    // The glows are screened over the base: they only ever lighten it, and
    // lighten dark blue more than what is already light.
    painter->setCompositionMode(QPainter::CompositionMode_Screen);
    paintGlow(painter, QPointF(width() + 90, -260), 30, 420, m_topRightGlow);
    paintGlow(painter, QPointF(-130, height() + 260), 30, 500, m_bottomLeftGlow);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    paintEllipse(painter);
    // The veil is overlaid: it lifts the dark colours in proportion to their
    // own light instead of laying grey over them.
    painter->setCompositionMode(QPainter::CompositionMode_Overlay);
    fillShape(painter, QColor::fromRgbF(1, 1, 1, 0.02f));
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
}
