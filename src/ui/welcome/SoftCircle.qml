import QtQuick
import QtQuick.Shapes as S

// A blurred disc: `color` in the middle, fading to clear over `blur` on
// each side of the rim. Drawn as a radial gradient, so it looks the same
// under the software and the OpenGL renderer.
S.Shape {
    id: disc
    property real diameter: 100
    property real blur: 20
    property color color: "white"

    readonly property real outer: diameter / 2 + blur
    width: 2 * outer
    height: 2 * outer

    S.ShapePath {
        strokeWidth: -1
        fillGradient: S.RadialGradient {
            centerX: disc.outer; centerY: disc.outer; centerRadius: disc.outer
            focalX: disc.outer; focalY: disc.outer
            GradientStop { position: 0.0; color: disc.color }
            GradientStop { position: Math.max(0, (disc.diameter / 2 - disc.blur) / disc.outer); color: disc.color }
            GradientStop { position: 1.0; color: "transparent" }
        }
        startX: 0; startY: 0
        PathLine { x: disc.width; y: 0 }
        PathLine { x: disc.width; y: disc.height }
        PathLine { x: 0; y: disc.height }
        PathLine { x: 0; y: 0 }
    }
}
