#pragma once

#include "PictureLook.h"

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// The full-window backdrop as one opaque picture: a three-stop gradient from
// the top-left corner to the bottom-right one, a glow from beyond the
// top-right corner and one from beyond the bottom-left (both screened over
// the gradient), a tilted ellipse of light above the middle and a faint white
// veil (overlaid). It is painted once per size or colour change, so the blends
// cost nothing per frame.
//
// Without a corner radius every pixel is opaque and the item says so. The
// software renderer then copies the picture under whatever moves above it
// instead of blending it, and skips the window's clear colour beneath it.
// With one (a sheet's backdrop) the corners are clear.
class BackdropPicture : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor startColor MEMBER m_start WRITE setStartColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor middleColor MEMBER m_middle WRITE setMiddleColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor endColor MEMBER m_end WRITE setEndColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor topRightGlow MEMBER m_topRightGlow WRITE setTopRightGlow NOTIFY colorsChanged)
    Q_PROPERTY(QColor bottomLeftGlow MEMBER m_bottomLeftGlow WRITE setBottomLeftGlow NOTIFY colorsChanged)
    Q_PROPERTY(QColor ellipseCentre MEMBER m_ellipseCentre WRITE setEllipseCentre NOTIFY colorsChanged)
    Q_PROPERTY(QColor ellipseRim MEMBER m_ellipseRim WRITE setEllipseRim NOTIFY colorsChanged)
    Q_PROPERTY(qreal radius MEMBER m_radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit BackdropPicture(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

    void setStartColor(const QColor& color) { changeLook(*this, m_start, color, &BackdropPicture::colorsChanged); }
    void setMiddleColor(const QColor& color) { changeLook(*this, m_middle, color, &BackdropPicture::colorsChanged); }
    void setEndColor(const QColor& color) { changeLook(*this, m_end, color, &BackdropPicture::colorsChanged); }
    void setTopRightGlow(const QColor& color) { changeLook(*this, m_topRightGlow, color, &BackdropPicture::colorsChanged); }
    void setBottomLeftGlow(const QColor& color) { changeLook(*this, m_bottomLeftGlow, color, &BackdropPicture::colorsChanged); }
    void setEllipseCentre(const QColor& color) { changeLook(*this, m_ellipseCentre, color, &BackdropPicture::colorsChanged); }
    void setEllipseRim(const QColor& color) { changeLook(*this, m_ellipseRim, color, &BackdropPicture::colorsChanged); }
    void setRadius(qreal radius);

Q_SIGNALS:
    void colorsChanged();
    void radiusChanged();

private:
    void fillShape(QPainter* painter, const QBrush& brush) const;
    void paintGlow(QPainter* painter, QPointF centre, qreal innerRadius, qreal outerRadius, const QColor& glow) const;
    void paintEllipse(QPainter* painter) const;

    QColor m_start = Qt::black;
    QColor m_middle = Qt::black;
    QColor m_end = Qt::black;
    QColor m_topRightGlow = Qt::transparent;
    QColor m_bottomLeftGlow = Qt::transparent;
    QColor m_ellipseCentre = Qt::transparent;
    QColor m_ellipseRim = Qt::transparent;
    qreal m_radius = 0;
};
