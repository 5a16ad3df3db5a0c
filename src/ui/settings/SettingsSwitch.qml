import QtQuick
import QtQuick.Controls
import Kelo.Ui

// A switch that keeps no value of its own: it shows `on` (a view-model
// property) and a click only emits clicked(), so the owner asks the view
// model for the opposite and the switch moves when the view model does.
Switch {
    id: control
    property bool on: false
    property color tint: Theme.tint

    checkable: false
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: on
    spacing: 12
    padding: 0
    // The label's text carries the indicator's room on its right.
    implicitWidth: Math.max(implicitContentWidth, implicitIndicatorWidth) + leftPadding + rightPadding

    indicator: Rectangle {
        x: control.width - width - control.rightPadding
        y: control.topPadding + (control.availableHeight - height) / 2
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
    contentItem: Text {
        visible: control.text !== ""
        rightPadding: visible ? control.indicator.width + control.spacing : 0
        text: control.text
        color: Theme.text
        font.family: Theme.roundedFont
        font.pixelSize: Theme.subheadline
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
    }
}
