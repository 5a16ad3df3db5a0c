#pragma once

#include "PictureLook.h"

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// The glass behind a card: a translucent fill washed with the accent colour
// from the top-left corner, a thin light rim that fades from rimStart at the
// top-left corner to rimEnd at the bottom-right one, and a soft accent band
// seen through the glass, where the card's shadow would fall behind it, that
// starts 12 px below the top and ends at the card's bottom edge. The wash and
// the rim run along the diagonal from corner to corner. It is painted into
// one picture, again only when its size or look changes, so a frame that
// repaints an animation above a card copies the card instead of blending its
// translucent layers anew.
//
// paint() draws in the item's own coordinates, so a picture of what lies
// under part of a card can paint the glass too, moved into place.
class CardGlass : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor accent MEMBER m_accent WRITE setAccent NOTIFY lookChanged)
    Q_PROPERTY(QColor fill MEMBER m_fill WRITE setFill NOTIFY lookChanged)
    Q_PROPERTY(QColor rimStart MEMBER m_rimStart WRITE setRimStart NOTIFY lookChanged)
    Q_PROPERTY(QColor rimEnd MEMBER m_rimEnd WRITE setRimEnd NOTIFY lookChanged)
    Q_PROPERTY(qreal radius MEMBER m_radius WRITE setRadius NOTIFY lookChanged)

public:
    explicit CardGlass(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

    void setAccent(const QColor& color) { changeLook(*this, m_accent, color, &CardGlass::lookChanged); }
    void setFill(const QColor& color) { changeLook(*this, m_fill, color, &CardGlass::lookChanged); }
    void setRimStart(const QColor& color) { changeLook(*this, m_rimStart, color, &CardGlass::lookChanged); }
    void setRimEnd(const QColor& color) { changeLook(*this, m_rimEnd, color, &CardGlass::lookChanged); }
    void setRadius(qreal radius) { changeLook(*this, m_radius, radius, &CardGlass::lookChanged); }

Q_SIGNALS:
    void lookChanged();

private:
    QColor m_accent = Qt::transparent;
    QColor m_fill = Qt::transparent;
    QColor m_rimStart = Qt::transparent;
    QColor m_rimEnd = Qt::transparent;
    qreal m_radius = 0;
};
