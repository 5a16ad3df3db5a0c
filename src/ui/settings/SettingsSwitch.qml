import QtQuick
import QtQuick.Controls
import Kelo.Ui

// A switch that keeps no value of its own: it shows `on` (a view-model
// property) and a click or Space only emits clicked(), so the owner asks the
// view model for the opposite and the switch moves when the view model does.
// It is a plain button underneath, so no drag can flip a state of its own.
AbstractButton {
    id: control
    property bool on: false
    property color tint: Theme.tint

    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: on
    spacing: 12
    padding: 0
    // The label's right padding holds the track.
    implicitWidth: text !== "" ? label.implicitWidth : track.implicitWidth
    implicitHeight: Math.max(label.implicitHeight, track.implicitHeight)

    indicator: Rectangle {
        id: track
        x: control.width - width
        y: (control.height - height) / 2
        implicitWidth: 42
        implicitHeight: 24
        radius: height / 2
        color: control.on ? control.tint : Qt.rgba(1, 1, 1, 0.18)
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.text
        Behavior on color { ColorAnimation { duration: 150 } }

        Rectangle {
            width: 20
            height: 20
            radius: 10
            y: 2
            x: control.on ? parent.width - width - 2 : 2
            color: control.down ? Qt.rgba(0.9, 0.93, 0.96, 1) : "white"
            Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        }
    }
    contentItem: PlainText {
        id: label
        visible: control.text !== ""
        rightPadding: visible ? track.width + control.spacing : 0
        text: control.text
        color: Theme.text
        font.family: Theme.roundedFont
        font.pixelSize: Theme.subheadline
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
    }
}
