#include "SweepRing.h"

#include <QMatrix4x4>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTransformNode>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

// The sweep's opacity at nine o'clock, the brightest point of its gradient.
constexpr qreal kPeakOpacity = 0.65;
// Neighbouring pieces hand over along this length of the ring (px).
constexpr qreal kHandOverLength = 8;
// Clear margin around what a piece draws, so that turning and filtering the
// picture never cuts into the stroke (px).
constexpr qreal kPad = 1;
// A pixel's stroke coverage is found from this many points across and down.
constexpr int kSubsamples = 4;

// 0 at or below 0, 1 at or above 1, eased in between.
qreal smoothStep(qreal x)
{
    const qreal t = std::clamp(x, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

} // namespace

// Every piece's picture has the same size: it spans its share of the arc
// and the hand-over (or the round end) on either side, from the stroke's
// outer edge to its inner edge, plus the margin.
struct SweepRing::Box {
    qreal width = 0;
    qreal height = 0;
    // From the ring's centre to the picture's outer edge.
    qreal outerRadius = 0;
};

SweepRing::SweepRing(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

qreal SweepRing::ringRadius() const
{
    return width() / 2;
}

void SweepRing::setArcStart(qreal start)
{
    if (qFuzzyCompare(m_arcStart, start))
        return;
    m_arcStart = start;
    reshape();
}

void SweepRing::setArcEnd(qreal end)
{
    if (qFuzzyCompare(m_arcEnd, end))
        return;
    m_arcEnd = end;
    reshape();
}

void SweepRing::setLineWidth(qreal width)
{
    if (qFuzzyCompare(m_lineWidth, width))
        return;
    m_lineWidth = width;
    reshape();
}

void SweepRing::setPieceCount(int count)
{
    count = std::max(1, count);
    if (m_pieceCount == count)
        return;
    m_pieceCount = count;
    reshape();
}

void SweepRing::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        reshape();
}

void SweepRing::reshape()
{
    m_piecesStale = true;
    Q_EMIT shapeChanged();
    update();
}

SweepRing::Box SweepRing::pieceBox() const
{
    const qreal radius = ringRadius();
    if (radius <= 0)
        return {};
    // The stroke's soft edge reaches half a pixel beyond its width.
    const qreal outer = radius + m_lineWidth / 2 + 0.5;
    const qreal inner = std::max(0.0, radius - m_lineWidth / 2 - 0.5);
    const qreal span = 2 * M_PI * (m_arcEnd - m_arcStart) / m_pieceCount;
    const qreal overhang = std::max(kHandOverLength / 2, m_lineWidth / 2 + 0.5) / radius;
    const qreal halfSpan = span / 2 + overhang;
    // Across the ring, from the outer edge in the middle to the farthest
    // point inwards: the inner edge at the ends, or the outer edge once the
    // piece bends past a quarter turn.
    const qreal innermost =
        halfSpan < M_PI_2 ? inner * std::cos(halfSpan) : outer * std::cos(std::min(halfSpan, M_PI));
    const qreal halfWidth = outer * (halfSpan < M_PI_2 ? std::sin(halfSpan) : 1.0);
    return {std::ceil(2 * (halfWidth + kPad)), std::ceil(outer - innermost + 2 * kPad), outer + kPad};
}

qreal SweepRing::reach() const
{
    const Box box = pieceBox();
    // The software renderer repaints a pixel more around a turned picture.
    return std::hypot(box.width / 2, box.outerRadius) + 1;
}

qreal SweepRing::angleOf(QPointF point) const
{
    const QPointF offset = point - QPointF(width() / 2, height() / 2);
    const qreal angle = std::atan2(offset.y(), offset.x());
    return angle < 0 ? angle + 2 * M_PI : angle;
}

// The arc's own opacity over a square pixel of side `pixel` centred on the
// point (in the item's coordinates): its stroke's share of the pixel, found
// from kSubsamples x kSubsamples points, times the angular gradient.
qreal SweepRing::arcOpacity(QPointF point, qreal pixel) const
{
    const qreal radius = ringRadius();
    const QPointF centre(width() / 2, height() / 2);
    const qreal start = 2 * M_PI * m_arcStart;
    const qreal end = 2 * M_PI * m_arcEnd;
    const auto endPoint = [&](qreal at) { return centre + radius * QPointF(std::cos(at), std::sin(at)); };
    const QPointF startPoint = endPoint(start);
    const QPointF endPointOfArc = endPoint(end);
    const qreal step = pixel / kSubsamples;

    qreal sum = 0;
    for (int row = 0; row < kSubsamples; ++row) {
        for (int column = 0; column < kSubsamples; ++column) {
            const QPointF sample = point + QPointF((column + 0.5) * step - pixel / 2, (row + 0.5) * step - pixel / 2);
            const qreal angle = angleOf(sample);
            // The distance to the arc, round ends included; each sample
            // covers its own small square with a soft edge.
            qreal distance = 0;
            if (angle >= start && angle <= end) {
                const QPointF offset = sample - centre;
                distance = std::abs(std::hypot(offset.x(), offset.y()) - radius);
            } else {
                const QPointF toStart = sample - startPoint;
                const QPointF toEnd = sample - endPointOfArc;
                distance = std::min(std::hypot(toStart.x(), toStart.y()), std::hypot(toEnd.x(), toEnd.y()));
            }
            const qreal coverage = std::clamp((m_lineWidth / 2 - distance) / step + 0.5, 0.0, 1.0);
            // The angular gradient: clear at three o'clock, brightest at nine.
            sum += coverage * kPeakOpacity * (1 - std::abs(angle / M_PI - 1));
        }
    }
    return sum / (kSubsamples * kSubsamples);
}

// What piece `piece` shows of the arc's opacity `arc` at `angle`: all of it
// in its own share, none beyond the hand-overs, and in a hand-over its part.
// There one piece fades out, showing a = T (1 - s), while the next fades in
// with b = T s / (1 - T (1 - s)), so that a + b - a b, what the two show
// laid one over the other, is the arc's own T.
qreal SweepRing::pieceOpacity(int piece, qreal angle, qreal arc) const
{
    const qreal start = 2 * M_PI * m_arcStart;
    const qreal span = 2 * M_PI * (m_arcEnd - m_arcStart) / m_pieceCount;
    const qreal handOver = kHandOverLength / ringRadius();
    const qreal joinBefore = start + piece * span;
    const qreal joinAfter = joinBefore + span;
    const bool first = piece == 0;
    const bool last = piece == m_pieceCount - 1;
    if ((!first && angle < joinBefore - handOver / 2) || (!last && angle > joinAfter + handOver / 2))
        return 0;
    qreal opacity = arc;
    if (!first) {
        const qreal in = smoothStep((angle - joinBefore) / handOver + 0.5);
        opacity = arc * in / (1 - arc * (1 - in));
    }
    if (!last)
        opacity *= 1 - smoothStep((angle - joinAfter) / handOver + 0.5);
    return opacity;
}

QList<SweepRing::Piece> SweepRing::paintPieces(qreal devicePixelRatio) const
{
    QList<Piece> pieces;
    const Box box = pieceBox();
    if (box.width <= 0 || box.height <= 0)
        return pieces;
    const QPointF centre(width() / 2, height() / 2);
    const qreal start = 2 * M_PI * m_arcStart;
    const qreal span = 2 * M_PI * (m_arcEnd - m_arcStart) / m_pieceCount;
    const QSize pixels(qCeil(box.width * devicePixelRatio), qCeil(box.height * devicePixelRatio));
    for (int piece = 0; piece < m_pieceCount; ++piece) {
        // The picture's top edge lies along the ring's outside, its middle
        // on the middle of the piece's share.
        const qreal middle = start + (piece + 0.5) * span;
        QTransform placement;
        placement.translate(centre.x(), centre.y());
        placement.rotate(qRadiansToDegrees(middle) + 90);
        placement.translate(-box.width / 2, -box.outerRadius);

        QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < pixels.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < pixels.width(); ++x) {
                const QPointF local((x + 0.5) / devicePixelRatio, (y + 0.5) / devicePixelRatio);
                const QPointF point = placement.map(local);
                const qreal arc = arcOpacity(point, 1 / devicePixelRatio);
                const int value = arc > 0 ? qRound(255 * pieceOpacity(piece, angleOf(point), arc)) : 0;
                line[x] = qRgba(value, value, value, value);
            }
        }
        picture.setDevicePixelRatio(devicePixelRatio);
        pieces.append({picture, placement});
    }
    return pieces;
}

QSGNode* SweepRing::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    if (ringRadius() <= 0) {
        delete oldNode;
        return nullptr;
    }
    // A transform node (left at identity), not a plain one: the software
    // renderer places pieces added later by the state it keeps for their
    // parent, and it keeps none for a plain node, so new pieces would be
    // drawn as if the item lay at the window's corner until something
    // above them moved.
    QSGNode* root = oldNode ? oldNode : new QSGTransformNode;
    const qreal devicePixelRatio = window()->effectiveDevicePixelRatio();
    if (!m_piecesStale && oldNode && qFuzzyCompare(m_piecesRatio, devicePixelRatio))
        return root;
    m_piecesStale = false;
    m_piecesRatio = devicePixelRatio;

    while (QSGNode* child = root->firstChild())
        delete child;
    for (const Piece& piece : paintPieces(devicePixelRatio)) {
        auto* placement = new QSGTransformNode;
        placement->setMatrix(QMatrix4x4(piece.placement));
        QSGImageNode* picture = window()->createImageNode();
        picture->setTexture(window()->createTextureFromImage(piece.picture));
        picture->setOwnsTexture(true);
        picture->setRect(QRectF(QPointF(0, 0), piece.picture.deviceIndependentSize()));
        picture->setSourceRect(QRectF(QPointF(0, 0), piece.picture.size()));
        picture->setFiltering(QSGTexture::Linear);
        placement->appendChildNode(picture);
        root->appendChildNode(placement);
    }
    return root;
}
