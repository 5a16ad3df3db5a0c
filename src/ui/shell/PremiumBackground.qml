import QtQuick
import Kelo.Ui

// The full-window backdrop: a dark blue diagonal gradient with a cyan glow
// from the top-right corner, a blue glow from the bottom-left, a soft tilted
// ellipse of light and a faint white veil. Drawn with gradients only, so it
// looks the same under the software and the OpenGL renderer.
//
// It is painted into one image, once per size: a frame then repaints only
// what moves above it (the pulse on the home screen) and draws the backdrop
// as a single picture, instead of filling the window's gradients again in
// every frame.
Canvas {
    id: backdrop
    anchors.fill: parent
    // Drawn one to one: the software renderer then copies the picture
    // instead of filtering it in every frame.
    smooth: false
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    // A glow: a radial gradient from `glow` to clear around (cx, cy).
    function paintGlow(ctx, cx, cy, innerRadius, outerRadius, glow) {
        const gradient = ctx.createRadialGradient(cx, cy, innerRadius, cx, cy, outerRadius)
        gradient.addColorStop(0.0, glow)
        gradient.addColorStop(1.0, "transparent")
        ctx.fillStyle = gradient
        ctx.fillRect(0, 0, width, height)
    }

    // The tilted ellipse of light: a round glow of 290 stretched to 560 × 290
    // and turned by -12° about its centre, fading out towards its rim the way
    // a heavy blur would.
    function paintEllipse(ctx) {
        const left = (width - 560) / 2 - 40
        const top = (height - 290) / 2 - 210
        ctx.save()
        ctx.translate(left + 280, top + 145)
        ctx.rotate(-12 * Math.PI / 180)
        ctx.translate(-280, -145)
        ctx.scale(560 / 290, 1)
        const gradient = ctx.createRadialGradient(145, 145, 0, 145, 145, 145)
        gradient.addColorStop(0.0, Theme.ellipseStart)
        gradient.addColorStop(0.45, Qt.rgba(0.09, 0.74, 0.98, 0.16))
        gradient.addColorStop(0.75, Theme.ellipseEnd)
        gradient.addColorStop(1.0, "transparent")
        ctx.fillStyle = gradient
        ctx.fillRect(0, 0, 290, 290)
        ctx.restore()
    }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const base = ctx.createLinearGradient(0, 0, 0, height)
        base.addColorStop(0.0, Theme.backdropTop)
        base.addColorStop(0.5, Theme.backdropMiddle)
        base.addColorStop(1.0, Theme.backdropBottom)
        ctx.fillStyle = base
        ctx.fillRect(0, 0, width, height)
        paintGlow(ctx, width + 90, -260, 30, 420, Theme.glowCyan)
        paintGlow(ctx, -130, height + 260, 30, 500, Theme.glowBlue)
        paintEllipse(ctx)
        ctx.fillStyle = Qt.rgba(1, 1, 1, 0.02)
        ctx.fillRect(0, 0, width, height)
    }
}
