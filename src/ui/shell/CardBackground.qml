import QtQuick
import Kelo.Ui

// The glass behind a card: a translucent fill washed with the accent colour
// from the top, a thin light rim, and a soft accent glow seen through the
// glass that ends at the card's bottom edge.
//
// It is painted into one image, once per size: a frame that repaints an
// animation above a card then draws the card as a single picture, instead of
// blending its translucent layers again in every frame.
Canvas {
    id: card
    property color accent: Theme.tint
    property real radius: Theme.cardRadius
    property bool glow: true

    // Drawn one to one, so the picture keeps its edges and the software
    // renderer copies it instead of filtering it.
    smooth: false
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onAccentChanged: requestPaint()
    onRadiusChanged: requestPaint()
    onGlowChanged: requestPaint()

    function fillRounded(ctx, top, style) {
        ctx.fillStyle = style
        ctx.beginPath()
        ctx.roundedRect(0, top, width, height - top, radius, radius)
        ctx.fill()
    }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        if (glow)
            fillRounded(ctx, 12, Qt.rgba(accent.r, accent.g, accent.b, 0.10))
        fillRounded(ctx, 0, Theme.cardFill)
        const wash = ctx.createLinearGradient(0, 0, 0, height)
        wash.addColorStop(0.0, Qt.rgba(accent.r, accent.g, accent.b, 0.2))
        wash.addColorStop(0.5, Qt.rgba(1, 1, 1, 0.03))
        wash.addColorStop(1.0, "transparent")
        fillRounded(ctx, 0, wash)
        // The rim's one-pixel line lies inside the card's edge.
        ctx.strokeStyle = Theme.cardRimTop
        ctx.lineWidth = 1
        ctx.beginPath()
        ctx.roundedRect(0.5, 0.5, width - 1, height - 1, radius - 0.5, radius - 0.5)
        ctx.stroke()
    }
}
