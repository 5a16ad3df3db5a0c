#pragma once

#include "PictureLook.h"

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// The light sheen of a rounded button: a copy of the button's rounded
// rectangle, turned by `angle` degrees about its centre and moved `shift` px
// along x, filled from top to bottom with clear, `peak` and clear again. What
// falls outside the button's own rounded rectangle (corner radius `radius`)
// is cut away with a soft edge, so the sheen never shows past the rounded
// corners, whichever way it has moved.
//
// It is one small picture, painted again only when the sheen moves or the
// button changes size: a moving sheen repaints the button's rectangle and
// nothing else.
class ButtonSheen : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal shift MEMBER m_shift WRITE setShift NOTIFY lookChanged)
    Q_PROPERTY(qreal angle MEMBER m_angle WRITE setAngle NOTIFY lookChanged)
    Q_PROPERTY(qreal radius MEMBER m_radius WRITE setRadius NOTIFY lookChanged)
    Q_PROPERTY(QColor peak MEMBER m_peak WRITE setPeak NOTIFY lookChanged)

public:
    explicit ButtonSheen(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

    void setShift(qreal shift) { changeLook(*this, m_shift, shift, &ButtonSheen::lookChanged); }
    void setAngle(qreal angle) { changeLook(*this, m_angle, angle, &ButtonSheen::lookChanged); }
    void setRadius(qreal radius) { changeLook(*this, m_radius, radius, &ButtonSheen::lookChanged); }
    void setPeak(const QColor& color) { changeLook(*this, m_peak, color, &ButtonSheen::lookChanged); }

Q_SIGNALS:
    void lookChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    qreal m_shift = 0;
    qreal m_angle = 0;
    qreal m_radius = 0;
    QColor m_peak = Qt::transparent;
};
