import QtQuick
import QtQuick.Controls
import QtQuick.Shapes as S
import Kelo.Ui

// A modal sheet over the window, on the premium backdrop. It closes on
// Escape (its `dismissed` handler clears the caller's flag) and ignores input
// while the client is busy, as the rest of the window does.
Popup {
    id: sheet
    property real preferredWidth: 640
    property real preferredHeight: 620
    signal dismissed()

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    width: Math.min(preferredWidth, parent ? parent.width - 24 : preferredWidth)
    height: Math.min(preferredHeight, parent ? parent.height - 24 : preferredHeight)
    padding: 0
    enabled: !vm.isBusy

    // The window's backdrop within the sheet's rounded shape and nowhere
    // else. Items clip to rectangles only, so each layer that fills the
    // whole backdrop is drawn as the rounded shape itself; the tilted light
    // stays clear of the corners and is cut by the rectangle.
    background: Item {
        id: backdrop
        readonly property real radius: 16
        clip: true

        // The sheet's outline, filled by each layer in turn.
        component Layer: S.ShapePath {
            readonly property real r: backdrop.radius
            strokeWidth: -1
            startX: r; startY: 0
            PathLine { x: backdrop.width - r; y: 0 }
            PathArc { x: backdrop.width; y: r; radiusX: r; radiusY: r }
            PathLine { x: backdrop.width; y: backdrop.height - r }
            PathArc { x: backdrop.width - r; y: backdrop.height; radiusX: r; radiusY: r }
            PathLine { x: r; y: backdrop.height }
            PathArc { x: 0; y: backdrop.height - r; radiusX: r; radiusY: r }
            PathLine { x: 0; y: r }
            PathArc { x: r; y: 0; radiusX: r; radiusY: r }
        }
        component Glow: S.RadialGradient {
            property color glow
            property real innerRadius
            focalX: centerX; focalY: centerY; focalRadius: innerRadius
            GradientStop { position: 0.0; color: glow }
            GradientStop { position: 1.0; color: "transparent" }
        }

        S.Shape {
            anchors.fill: parent
            Layer {
                fillGradient: S.LinearGradient {
                    x1: 0; y1: 0; x2: 0; y2: backdrop.height
                    GradientStop { position: 0.0; color: Theme.backdropTop }
                    GradientStop { position: 0.5; color: Theme.backdropMiddle }
                    GradientStop { position: 1.0; color: Theme.backdropBottom }
                }
            }
            Layer {
                fillGradient: Glow {
                    centerX: backdrop.width + 90; centerY: -260; centerRadius: 420; innerRadius: 30
                    glow: Theme.glowCyan
                }
            }
            Layer {
                fillGradient: Glow {
                    centerX: -130; centerY: backdrop.height + 260; centerRadius: 500; innerRadius: 30
                    glow: Theme.glowBlue
                }
            }
        }

        // The tilted ellipse of light, 560 × 290, as on the window's backdrop.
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

        S.Shape {
            anchors.fill: parent
            Layer { fillColor: Qt.rgba(1, 1, 1, 0.02) }
            Layer {
                fillColor: "transparent"
                strokeWidth: 1
                strokeColor: Qt.rgba(1, 1, 1, 0.16)
            }
        }
    }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }
    onClosed: dismissed()
}
