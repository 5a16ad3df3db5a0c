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
    // What lies under the button: the window's backdrop and the card's glass,
    // painted with the outer ring into one opaque picture beneath the motion.
    property BackdropPicture backdrop: null
    property CardGlass glass: null
    // Where that picture goes: an item laid exactly over the button's box,
    // beneath the button's neighbours. The picture reaches past the box, and
    // what lies next to the button (the location row above it) must paint
    // over it while the pulse and the sweep paint over that in turn. Without
    // one the picture lies in the button itself, under all that it draws.
    property Item baseLayer: null
    // The pulse ring's smallest and largest scale.
    readonly property real pulseSmallest: 0.92
    readonly property real pulseLargest: 1.18

    // Paints that follow the connected flag; each flip eases over.
    property color pulseColor: connected ? Qt.rgba(0.14, 0.92, 0.70, 0.45) : Qt.rgba(0.18, 0.70, 1.0, 0.38)
    property color coreStart: connected ? Qt.rgba(0.12, 0.87, 0.62, 1) : Qt.rgba(0.08, 0.84, 0.88, 1)
    property color coreEnd: connected ? Qt.rgba(0.09, 0.67, 0.44, 1) : Qt.rgba(0.14, 0.54, 0.98, 1)
    Behavior on pulseColor { ColorAnimation { duration: 400; easing.type: Easing.OutCubic } }
    Behavior on coreStart { ColorAnimation { duration: 400; easing.type: Easing.OutCubic } }
    Behavior on coreEnd { ColorAnimation { duration: 400; easing.type: Easing.OutCubic } }

    // The button's box is its outer ring. The pulse, the sweep and the focus
    // ring reach beyond it and take no room of their own, so the card spaces
    // its content from the ring.
    implicitWidth: diameter
    implicitHeight: diameter
    activeFocusOnTab: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: connected ? strings.text("disconnect") : strings.text("connect")

    background: null
    contentItem: Item {
        id: layers

        // The outer ring, stroked inside its bounds, on what lies under the
        // button. It spans all that the pulse and the sweep ever repaint, and
        // a pixel more on each side, so that no frame draws anything beneath
        // it; and it is whole pixels wide, so that each frame copies the
        // picture without scaling it.
        PowerBase {
            objectName: "powerBase"
            parent: button.baseLayer ?? layers
            anchors.centerIn: parent
            width: Math.ceil(Math.max(pulse.width * button.pulseLargest, 2 * sweep.reach)) + 2
            height: width
            backdrop: button.backdrop
            glass: button.glass
            ringDiameter: button.diameter
            ringWidth: 8
            ringColor: Qt.rgba(1, 1, 1, 0.24)
        }

        // Pulse ring: a 14 px stroke centred on the ring's edge to within a
        // pixel, in a box of an even whole size, which the software renderer
        // draws in one piece.
        Rectangle {
            id: pulse
            objectName: "powerPulse"
            anchors.centerIn: parent
            width: HomeRules.pulseSize(button.diameter)
            height: width
            radius: width / 2
            color: "transparent"
            border.width: 14
            border.color: button.pulseColor
            scale: button.pulseSmallest
            opacity: 0.55

            SequentialAnimation {
                running: button.animate
                loops: Animation.Infinite
                ParallelAnimation {
                    NumberAnimation {
                        target: pulse; property: "scale"; to: button.pulseLargest
                        duration: 1400; easing.type: Easing.InOutQuad
                    }
                    NumberAnimation { target: pulse; property: "opacity"; to: 0.12; duration: 1400; easing.type: Easing.InOutQuad }
                }
                ParallelAnimation {
                    NumberAnimation {
                        target: pulse; property: "scale"; to: button.pulseSmallest
                        duration: 1400; easing.type: Easing.InOutQuad
                    }
                    NumberAnimation { target: pulse; property: "opacity"; to: 0.55; duration: 1400; easing.type: Easing.InOutQuad }
                }
            }
        }

        // Sweep: a light arc over most of the circle, fading in and out along
        // its length, turning slowly.
        SweepRing {
            id: sweep
            objectName: "powerSweep"
            anchors.centerIn: parent
            width: button.diameter + 18
            height: width
            arcStart: 0.12
            arcEnd: 0.88
            lineWidth: 2.5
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
        // frame copies. Tests and automation find it by this name and read
        // what it shows from its symbol.
        PowerFace {
            objectName: "powerIcon"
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
