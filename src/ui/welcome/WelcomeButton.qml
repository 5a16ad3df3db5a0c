import QtQuick
import QtQuick.Controls
import Kelo.Ui

// A full-width button of the sign-in card: a cyan-to-blue bar with a light
// rim and a sheen that sweeps across once when `shifted` turns true, cut to
// the bar's rounded corners. A label wider than the bar wraps onto more
// lines, and the bar grows to hold them.
Button {
    id: button
    property bool shifted: false

    Accessible.name: text
    activeFocusOnTab: true
    topPadding: 13
    bottomPadding: 13
    leftPadding: 14
    rightPadding: 14

    // The label's height at the width it was last given, taken a moment
    // after the width changes. A layout that gives the button its width makes
    // the label wrap anew within the same pass, and a layout asked for a new
    // height in the middle of its own pass never lays out again.
    property real labelHeight: 0
    function takeLabelHeight() {
        labelHeight = contentItem.implicitHeight
    }
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             labelHeight + topPadding + bottomPadding)

    contentItem: PlainText {
        text: button.text
        onImplicitHeightChanged: Qt.callLater(button.takeLabelHeight)
        Component.onCompleted: button.takeLabelHeight()
        color: "white"
        font.family: Theme.roundedFont
        font.pixelSize: Theme.headline
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }

    background: Rectangle {
        radius: 12
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: Qt.rgba(0.05, 0.84, 0.90, 1) }
            GradientStop { position: 1.0; color: Qt.rgba(0.13, 0.51, 0.98, 1) }
        }

        ButtonSheen {
            objectName: "welcomeButtonSheen"
            anchors.fill: parent
            radius: 12
            angle: 20
            peak: Qt.rgba(1, 1, 1, 0.32)
            shift: button.shifted ? 160 : -160
            Behavior on shift { NumberAnimation { duration: 2200; easing.type: Easing.InOutQuad } }
            // Copied one to one, never filtered.
            smooth: false
        }

        Rectangle {
            anchors.fill: parent
            radius: 12
            color: "transparent"
            border.width: button.visualFocus ? 2 : 1
            border.color: button.visualFocus ? "white" : Qt.rgba(1, 1, 1, 0.28)
        }
        // Pressed: a light veil over the bar.
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Qt.rgba(1, 1, 1, button.down ? 0.12 : 0)
        }
    }
}
