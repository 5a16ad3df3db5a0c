import QtQuick
import QtQuick.Shapes as S
import Kelo.Ui

// The full-window backdrop: a dark blue diagonal gradient with a cyan glow
// from the top-right corner, a blue glow from the bottom-left, a soft tilted
// ellipse of light and a faint white veil. Drawn with gradients only, so it
// looks the same under the software and the OpenGL renderer.
Item {
    id: backdrop
    anchors.fill: parent

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0.0; color: Theme.backdropTop }
            GradientStop { position: 0.5; color: Theme.backdropMiddle }
            GradientStop { position: 1.0; color: Theme.backdropBottom }
        }
    }

    // A glow: a radial gradient from `glow` to clear around (cx, cy).
    component Glow: S.Shape {
        id: glowShape
        property real cx
        property real cy
        property real innerRadius
        property real outerRadius
        property color glow
        anchors.fill: parent
        S.ShapePath {
            strokeWidth: -1
            fillGradient: S.RadialGradient {
                centerX: glowShape.cx; centerY: glowShape.cy; centerRadius: glowShape.outerRadius
                focalX: glowShape.cx; focalY: glowShape.cy; focalRadius: glowShape.innerRadius
                GradientStop { position: 0.0; color: glowShape.glow }
                GradientStop { position: 1.0; color: "transparent" }
            }
            startX: 0; startY: 0
            PathLine { x: backdrop.width; y: 0 }
            PathLine { x: backdrop.width; y: backdrop.height }
            PathLine { x: 0; y: backdrop.height }
            PathLine { x: 0; y: 0 }
        }
    }

    Glow { cx: backdrop.width + 90; cy: -260; innerRadius: 30; outerRadius: 420; glow: Theme.glowCyan }
    Glow { cx: -130; cy: backdrop.height + 260; innerRadius: 30; outerRadius: 500; glow: Theme.glowBlue }

    // The tilted ellipse of light: a round glow stretched to 560 × 290,
    // fading out towards its rim the way a heavy blur would.
    Item {
        width: 560; height: 290
        x: (backdrop.width - width) / 2 - 40
        y: (backdrop.height - height) / 2 - 210
        rotation: -12
        S.Shape {
            width: 290; height: 290
            transform: Scale { xScale: 560 / 290 }
            S.ShapePath {
                strokeWidth: -1
                fillGradient: S.RadialGradient {
                    centerX: 145; centerY: 145; centerRadius: 145
                    focalX: 145; focalY: 145; focalRadius: 0
                    GradientStop { position: 0.0; color: Theme.ellipseStart }
                    GradientStop { position: 0.45; color: Qt.rgba(0.09, 0.74, 0.98, 0.16) }
                    GradientStop { position: 0.75; color: Theme.ellipseEnd }
                    GradientStop { position: 1.0; color: "transparent" }
                }
                startX: 0; startY: 0
                PathLine { x: 290; y: 0 }
                PathLine { x: 290; y: 290 }
                PathLine { x: 0; y: 290 }
                PathLine { x: 0; y: 0 }
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(1, 1, 1, 0.02)
    }
}
