#pragma once

#include "PictureLook.h"

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// The glass behind a card: a translucent fill washed with the accent colour
// from the top, a thin light rim, and (with `glow`) a soft accent band seen
// through the glass that starts 12 px below the top and ends at the card's
// bottom edge. It is painted into one picture, again only when its size or
// look changes, so a frame that repaints an animation above a card copies
// the card instead of blending its translucent layers anew.
//
// paint() draws in the item's own coordinates, so a picture of what lies
// under part of a card can paint the glass too, moved into place.
class CardGlass : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor accent MEMBER m_accent WRITE setAccent NOTIFY lookChanged)
    Q_PROPERTY(QColor fill MEMBER m_fill WRITE setFill NOTIFY lookChanged)
    Q_PROPERTY(QColor rim MEMBER m_rim WRITE setRim NOTIFY lookChanged)
    Q_PROPERTY(qreal radius MEMBER m_radius WRITE setRadius NOTIFY lookChanged)
    Q_PROPERTY(bool glow MEMBER m_glow WRITE setGlow NOTIFY lookChanged)

public:
    explicit CardGlass(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

    void setAccent(const QColor& color) { changeLook(*this, m_accent, color, &CardGlass::lookChanged); }
    void setFill(const QColor& color) { changeLook(*this, m_fill, color, &CardGlass::lookChanged); }
    void setRim(const QColor& color) { changeLook(*this, m_rim, color, &CardGlass::lookChanged); }
    void setRadius(qreal radius) { changeLook(*this, m_radius, radius, &CardGlass::lookChanged); }
    void setGlow(bool glow) { changeLook(*this, m_glow, glow, &CardGlass::lookChanged); }

Q_SIGNALS:
    void lookChanged();

private:
    QColor m_accent = Qt::transparent;
    QColor m_fill = Qt::transparent;
    QColor m_rim = Qt::transparent;
    qreal m_radius = 0;
    bool m_glow = true;
};
