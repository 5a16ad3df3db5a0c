/*
 * Paints the part of the backdrop and of the card glass that lies under the power button, then the
 * button's ring, as one picture. The two setters subscribe to the look, size and destruction of
 * the item beneath, so that each of these triggers a repaint. itemChange hooks the window's
 * afterAnimating signal to followPlacement. That slot compares the current whole-pixel offsets
 * with those recorded by the last paint and repaints only when they differ.
 */
#include "PowerBase.h"

#include <QPainter>
#include <QQuickWindow>

PowerBase::PowerBase(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // Copied one to one, never filtered.
    setSmooth(false);
}

void PowerBase::setBackdrop(BackdropPicture* backdrop)
{
    if (m_backdrop == backdrop)
        return;
    // Disconnecting the old backdrop from this drops every connection it had to this item,
    // including those made by watch.
    if (m_backdrop)
        m_backdrop->disconnect(this);
    m_backdrop = backdrop;
    watch(backdrop);
    if (backdrop)
        connect(backdrop, &BackdropPicture::colorsChanged, this, [this] { update(); });
    // Declared opaque only when a backdrop is painted first; otherwise what lies behind the item
    // must still show.
    setOpaquePainting(backdrop != nullptr);
    Q_EMIT beneathChanged();
    update();
}

void PowerBase::setGlass(CardGlass* glass)
{
    if (m_glass == glass)
        return;
    if (m_glass)
        m_glass->disconnect(this);
    m_glass = glass;
    watch(glass);
    if (glass)
        connect(glass, &CardGlass::lookChanged, this, [this] { update(); });
    Q_EMIT beneathChanged();
    update();
}

// Repaints when the item beneath changes size or goes.
void PowerBase::watch(QQuickItem* beneath)
{
    if (!beneath)
        return;
    const auto repaint = [this] { update(); };
    connect(beneath, &QQuickItem::widthChanged, this, repaint);
    connect(beneath, &QQuickItem::heightChanged, this, repaint);
    // A destroyed item leaves its QPointer null, so the repaint drops that layer.
    connect(beneath, &QObject::destroyed, this, repaint);
}

void PowerBase::itemChange(ItemChange change, const ItemChangeData& data)
{
    QQuickPaintedItem::itemChange(change, data);
    if (change != ItemSceneChange)
        return;
    // The old window's frame hook is dropped first, so an item moved to another window follows
    // only the new one.
    disconnect(m_frameWatch);
    // Before each frame, once animations and layouts have moved things.
    if (data.window)
        m_frameWatch = connect(data.window, &QQuickWindow::afterAnimating, this, &PowerBase::followPlacement);
}

void PowerBase::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

PowerBase::Placement PowerBase::placement() const
{
    // Offsets are differences of rounded scene positions. With the backdrop at scene (0, 0) and
    // this item at (120.6, 80.2), here is (121, 80) and the backdrop is drawn at (-121, -80).
    const QPoint here = mapToScene(QPointF(0, 0)).toPoint();
    Placement placement;
    if (m_backdrop)
        placement.backdrop = m_backdrop->mapToScene(QPointF(0, 0)).toPoint() - here;
    if (m_glass)
        placement.glass = m_glass->mapToScene(QPointF(0, 0)).toPoint() - here;
    return placement;
}

void PowerBase::followPlacement()
{
    if (placement() != m_painted)
        update();
}

void PowerBase::paint(QPainter* painter)
{
    // The placement is recorded before drawing, so followPlacement compares against exactly what
    // was painted.
    m_painted = placement();
    if (m_backdrop) {
        painter->save();
        painter->translate(m_painted.backdrop);
        m_backdrop->paint(painter);
        painter->restore();
    }
    if (m_glass) {
        painter->save();
        painter->translate(m_painted.glass);
        m_glass->paint(painter);
        painter->restore();
    }
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(m_ringColor, m_ringWidth));
    painter->setBrush(Qt::NoBrush);
    // The radius reaches the middle of the stroke. A diameter of 200 with a width of 6 gives 97,
    // so the stroke's outer edge falls at 100.
    const qreal radius = (m_ringDiameter - m_ringWidth) / 2;
    painter->drawEllipse(QPointF(width() / 2, height() / 2), radius, radius);
}
