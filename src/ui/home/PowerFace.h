#pragma once

#include "PictureLook.h"

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QPainter;

// The power button's face as one picture: the core disc, filled with a
// diagonal gradient from startColor (top left) to endColor (bottom right),
// and the symbol on it in white:
//   "power"             the power sign, an open ring with a bar through its gap;
//   "power.circle.fill" a disc with the power sign cut out of it, so that the
//                       sign shows the core's gradient.
// glyphSize is the symbol's point size. The picture is painted again only
// when one of these or the size changes, so a frame that repaints motion
// around the face copies it instead of drawing the disc and the symbol anew.
// It paints the whole face itself rather than being a layer over a Canvas
// and a glyph: under the software renderer a Canvas's first painting can
// miss the layer's picture, which then lacks the disc until it changes.
class PowerFace : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor startColor MEMBER m_startColor WRITE setStartColor NOTIFY lookChanged)
    Q_PROPERTY(QColor endColor MEMBER m_endColor WRITE setEndColor NOTIFY lookChanged)
    Q_PROPERTY(QString symbol MEMBER m_symbol WRITE setSymbol NOTIFY lookChanged)
    Q_PROPERTY(qreal glyphSize MEMBER m_glyphSize WRITE setGlyphSize NOTIFY lookChanged)

public:
    explicit PowerFace(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

    void setStartColor(const QColor& color) { changeLook(*this, m_startColor, color, &PowerFace::lookChanged); }
    void setEndColor(const QColor& color) { changeLook(*this, m_endColor, color, &PowerFace::lookChanged); }
    void setSymbol(const QString& symbol) { changeLook(*this, m_symbol, symbol, &PowerFace::lookChanged); }
    void setGlyphSize(qreal size) { changeLook(*this, m_glyphSize, size, &PowerFace::lookChanged); }

Q_SIGNALS:
    void lookChanged();

private:
    QColor m_startColor = Qt::black;
    QColor m_endColor = Qt::black;
    QString m_symbol = QStringLiteral("power");
    qreal m_glyphSize = 16;
};
