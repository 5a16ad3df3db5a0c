#pragma once

#include <QImage>
#include <QList>
#include <QQuickItem>
#include <QTransform>
#include <QtQml/qqmlregistration.h>

// The power button's light sweep: an arc of the circle inscribed in the item,
// from arcStart to arcEnd (fractions of a turn, clockwise from three
// o'clock), stroked lineWidth wide with round ends, in white whose opacity
// follows the angle: clear at three o'clock, 0.65 at nine o'clock, clear
// again at three.
//
// The sweep turns, and turning a picture costs its whole area in every frame.
// So the arc is drawn as pieceCount short pictures that hug the stroke, each
// painted once per size and turned with the item. Neighbouring pieces
// overlap a little at each join and hand over within it: where one fades
// out the other fades in, weighed so that the two laid one over the other
// give the arc's own opacity, without the dip that two soft edges meeting
// edge to edge leave.
class SweepRing : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal arcStart READ arcStart WRITE setArcStart NOTIFY shapeChanged)
    Q_PROPERTY(qreal arcEnd READ arcEnd WRITE setArcEnd NOTIFY shapeChanged)
    Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY shapeChanged)
    Q_PROPERTY(int pieceCount READ pieceCount WRITE setPieceCount NOTIFY shapeChanged)
    // The radius of the stroke's middle: the item's half width, as the
    // stroke runs along the inscribed circle, half of it outside the item.
    Q_PROPERTY(qreal ringRadius READ ringRadius NOTIFY shapeChanged)
    // How far from the centre any piece's picture reaches, however the
    // sweep turns, as the renderer counts it when it finds what to repaint.
    Q_PROPERTY(qreal reach READ reach NOTIFY shapeChanged)

public:
    explicit SweepRing(QQuickItem* parent = nullptr);

    qreal arcStart() const { return m_arcStart; }
    qreal arcEnd() const { return m_arcEnd; }
    qreal lineWidth() const { return m_lineWidth; }
    int pieceCount() const { return m_pieceCount; }
    qreal ringRadius() const;
    qreal reach() const;

    void setArcStart(qreal start);
    void setArcEnd(qreal end);
    void setLineWidth(qreal width);
    void setPieceCount(int count);

Q_SIGNALS:
    void shapeChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    // One piece: its picture and where it lies in the item.
    struct Piece {
        QImage picture;
        QTransform placement;
    };
    struct Box;

    Box pieceBox() const;
    // The pieces for the current shape and size, at the given device pixel
    // ratio.
    QList<Piece> paintPieces(qreal devicePixelRatio) const;
    qreal angleOf(QPointF point) const;
    qreal arcOpacity(QPointF point, qreal pixel) const;
    qreal pieceOpacity(int piece, qreal angle, qreal arc) const;
    void reshape();

    qreal m_arcStart = 0.12;
    qreal m_arcEnd = 0.88;
    qreal m_lineWidth = 2.5;
    int m_pieceCount = 12;
    bool m_piecesStale = true;
    qreal m_piecesRatio = 0;
};
