#pragma once

#include "BackdropPicture.h"
#include "CardGlass.h"
#include "PictureLook.h"

#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// The opaque picture the power button is drawn on: the part of the window's
// backdrop and of the card's glass that lies under the item, and the
// button's outer ring (a circle of ringDiameter centred in the item, stroked
// ringWidth wide inside it).
//
// Every frame of the pulse and the sweep repaints the square around them.
// Under this picture the software renderer copies one opaque picture there
// instead of copying the backdrop, blending the glass over it and drawing
// the ring anew. The picture is painted again when its size, the look of
// what it shows or its place over the backdrop and the glass changes (a
// scroll, a layout change, the tabs' entrance), which it checks before each
// frame. Without a backdrop it is not opaque and shows the glass and the ring
// alone.
class PowerBase : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(BackdropPicture* backdrop READ backdrop WRITE setBackdrop NOTIFY beneathChanged)
    Q_PROPERTY(CardGlass* glass READ glass WRITE setGlass NOTIFY beneathChanged)
    Q_PROPERTY(qreal ringDiameter MEMBER m_ringDiameter WRITE setRingDiameter NOTIFY ringChanged)
    Q_PROPERTY(qreal ringWidth MEMBER m_ringWidth WRITE setRingWidth NOTIFY ringChanged)
    Q_PROPERTY(QColor ringColor MEMBER m_ringColor WRITE setRingColor NOTIFY ringChanged)

public:
    explicit PowerBase(QQuickItem* parent = nullptr);

    BackdropPicture* backdrop() const { return m_backdrop; }
    CardGlass* glass() const { return m_glass; }
    void setBackdrop(BackdropPicture* backdrop);
    void setGlass(CardGlass* glass);
    void setRingDiameter(qreal diameter) { changeLook(*this, m_ringDiameter, diameter, &PowerBase::ringChanged); }
    void setRingWidth(qreal width) { changeLook(*this, m_ringWidth, width, &PowerBase::ringChanged); }
    void setRingColor(const QColor& color) { changeLook(*this, m_ringColor, color, &PowerBase::ringChanged); }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void beneathChanged();
    void ringChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    // Where the backdrop's and the glass's pictures lie against this one, in
    // whole pixels, as the renderer copies each of them one to one.
    struct Placement {
        QPoint backdrop;
        QPoint glass;
        bool operator==(const Placement&) const = default;
    };

    Placement placement() const;
    void followPlacement();
    void watch(QQuickItem* beneath);

    QPointer<BackdropPicture> m_backdrop;
    QPointer<CardGlass> m_glass;
    qreal m_ringDiameter = 0;
    qreal m_ringWidth = 0;
    QColor m_ringColor = Qt::transparent;
    Placement m_painted;
    QMetaObject::Connection m_frameWatch;
};
