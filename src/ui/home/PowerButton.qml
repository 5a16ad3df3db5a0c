import QtQuick
import QtQuick.Controls
import Kelo.Ui

// The large round power button: an outer ring, a breathing pulse ring, a
// slowly turning light sweep and the core disc with the power symbol. Its
// look follows `connected` only; what a tap does is decided by the caller.
AbstractButton {
    id: button
    property bool connected: false
    property real diameter: 196
    // Set while the window and the home tab are on screen and the start-up
    // sequence has asked for motion; the pulse and the sweep run only then.
    property bool animate: false

    // Paints that follow the connected flag; each flip eases over.
    property color pulseColor: connected ? Qt.rgba(0.14, 0.92, 0.70, 0.45) : Qt.rgba(0.18, 0.70, 1.0, 0.38)
    property color coreStart: connected ? Qt.rgba(0.12, 0.87, 0.62, 1) : Qt.rgba(0.08, 0.84, 0.88, 1)
    property color coreEnd: connected ? Qt.rgba(0.09, 0.67, 0.44, 1) : Qt.rgba(0.14, 0.54, 0.98, 1)
    Behavior on pulseColor { ColorAnimation { duration: 400; easing.type: Easing.OutCubic } }
    Behavior on coreStart { ColorAnimation { duration: 400; easing.type: Easing.OutCubic } }
    Behavior on coreEnd { ColorAnimation { duration: 400; easing.type: Easing.OutCubic } }

    implicitWidth: diameter + 18
    implicitHeight: diameter + 18
    activeFocusOnTab: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: connected ? strings.text("disconnect") : strings.text("connect")

    background: null
    contentItem: Item {
        // Outer ring, stroked inside its bounds.
        Rectangle {
            id: outerRing
            anchors.centerIn: parent
            width: button.diameter
            height: width
            radius: width / 2
            color: "transparent"
            border.width: 8
            border.color: Qt.rgba(1, 1, 1, 0.24)
        }

        // Pulse ring: a 14 px stroke centred on the ring's edge.
        Rectangle {
            id: pulse
            anchors.centerIn: parent
            width: button.diameter + 14
            height: width
            radius: width / 2
            color: "transparent"
            border.width: 14
            border.color: button.pulseColor
            scale: 0.92
            opacity: 0.55

            SequentialAnimation {
                running: button.animate
                loops: Animation.Infinite
                ParallelAnimation {
                    NumberAnimation { target: pulse; property: "scale"; to: 1.18; duration: 1400; easing.type: Easing.InOutQuad }
                    NumberAnimation { target: pulse; property: "opacity"; to: 0.12; duration: 1400; easing.type: Easing.InOutQuad }
                }
                ParallelAnimation {
                    NumberAnimation { target: pulse; property: "scale"; to: 0.92; duration: 1400; easing.type: Easing.InOutQuad }
                    NumberAnimation { target: pulse; property: "opacity"; to: 0.55; duration: 1400; easing.type: Easing.InOutQuad }
                }
            }
        }

        // Sweep: a light arc over most of the circle, fading in and out along
        // its length, turning slowly. The arc is drawn once per size as short
        // pieces, each in a box that hugs its piece: turning a picture costs
        // its area in every frame, and the pieces cover the thin ring alone
        // where one picture would cover the whole disc.
        Item {
            id: sweep
            anchors.centerIn: parent
            width: button.diameter + 18
            height: width
            readonly property real ringRadius: width / 2 - 2.5
            readonly property real lineWidth: 2.5
            readonly property real arcStart: 0.12 * 2 * Math.PI
            readonly property real arcEnd: 0.88 * 2 * Math.PI
            readonly property int pieceCount: 12
            readonly property real pieceSpan: (arcEnd - arcStart) / pieceCount
            // Every piece's box: its size and the distance of its centre
            // from the ring's centre.
            readonly property real outer: ringRadius + lineWidth / 2
            readonly property real inner: (ringRadius - lineWidth / 2) * Math.cos(pieceSpan / 2)
            // A pixel of clear margin around what a piece draws (its stroke,
            // and a round cap on the two end pieces).
            readonly property real pad: 1
            readonly property real boxRadius: (outer + inner) / 2
            readonly property int pieceWidth: Math.ceil(2 * (outer * Math.sin(pieceSpan / 2) + lineWidth / 2 + pad))
            readonly property int pieceHeight: Math.ceil(outer - inner + 2 * pad)
            // How far from the centre a piece's box can reach, however it turns.
            readonly property real reach: Math.hypot(boxRadius + pieceHeight / 2, pieceWidth / 2)

            Repeater {
                model: sweep.pieceCount
                Canvas {
                    required property int index
                    readonly property real startAngle: sweep.arcStart + index * sweep.pieceSpan
                    readonly property real midAngle: startAngle + sweep.pieceSpan / 2
                    width: sweep.pieceWidth
                    height: sweep.pieceHeight
                    x: sweep.width / 2 + sweep.boxRadius * Math.cos(midAngle) - width / 2
                    y: sweep.height / 2 + sweep.boxRadius * Math.sin(midAngle) - height / 2
                    // The box's x axis follows the ring at the piece's middle.
                    rotation: midAngle * 180 / Math.PI + 90
                    onWidthChanged: requestPaint()
                    onHeightChanged: requestPaint()
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.reset()
                        // Draw in the whole sweep's coordinates, so that every
                        // piece shows its part of one arc and one gradient.
                        const centre = sweep.width / 2
                        ctx.translate(width / 2, height / 2)
                        ctx.rotate(-(midAngle + Math.PI / 2))
                        ctx.translate(-centre - sweep.boxRadius * Math.cos(midAngle),
                                      -centre - sweep.boxRadius * Math.sin(midAngle))
                        const gradient = ctx.createConicalGradient(centre, centre, 0)
                        gradient.addColorStop(0.0, Qt.rgba(1, 1, 1, 0))
                        gradient.addColorStop(0.5, Qt.rgba(1, 1, 1, 0.65))
                        gradient.addColorStop(1.0, Qt.rgba(1, 1, 1, 0))
                        ctx.strokeStyle = gradient
                        ctx.lineWidth = sweep.lineWidth
                        const first = index === 0
                        const last = index === sweep.pieceCount - 1
                        // Ends of the whole arc are round; the joins between
                        // pieces are cut square and meet edge to edge.
                        ctx.lineCap = "butt"
                        ctx.beginPath()
                        ctx.arc(centre, centre, sweep.ringRadius, startAngle, startAngle + sweep.pieceSpan, false)
                        ctx.stroke()
                        ctx.lineCap = "round"
                        if (first) {
                            ctx.beginPath()
                            ctx.arc(centre, centre, sweep.ringRadius, startAngle, startAngle + 0.001, false)
                            ctx.stroke()
                        }
                        if (last) {
                            ctx.beginPath()
                            ctx.arc(centre, centre, sweep.ringRadius, sweep.arcEnd - 0.001, sweep.arcEnd, false)
                            ctx.stroke()
                        }
                    }
                }
            }
            NumberAnimation on rotation {
                running: button.animate
                from: 0
                to: 360
                duration: 5800
                loops: Animation.Infinite
            }
        }

        // The software renderer repaints, in each frame, the union of the
        // boxes of what moved. The sweep's pieces poke out of the pulse's box
        // while it is small, which makes that union a ragged region; the
        // pictures under it are then filled span by span, on helper threads.
        // This square spans every moving part as it is now and changes with
        // the pulse, so each frame repaints one rectangle, no larger than the
        // motion. It is far too faint to be seen.
        Rectangle {
            anchors.centerIn: parent
            width: Math.ceil(Math.max(pulse.width * pulse.scale, 2 * sweep.reach))
            height: width
            color: "black"
            opacity: pulse.opacity * 1e-6
        }

        // The face: the core disc and the symbol on it, one picture that each
        // frame copies.
        PowerFace {
            objectName: "powerFace"
            anchors.centerIn: parent
            width: Math.round(0.78 * button.diameter)
            height: width
            startColor: button.coreStart
            endColor: button.coreEnd
            symbol: button.connected ? "power.circle.fill" : "power"
            glyphSize: 0.29 * button.diameter
        }

        // Keyboard focus ring.
        Rectangle {
            anchors.centerIn: parent
            width: button.diameter + 26
            height: width
            radius: width / 2
            visible: button.visualFocus
            color: "transparent"
            border.width: 2
            border.color: Theme.tint
        }
    }
}
