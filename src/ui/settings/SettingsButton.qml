import QtQuick
import QtQuick.Controls
import Kelo.Ui

// A settings action: white semibold text on a rounded colour fill, with a
// tint ring while it has the keyboard focus. A disabled one can be dimmed
// where the card asks for it.
Button {
    id: button
    property color fill: Qt.rgba(1, 1, 1, 0.13)
    property real radius: 10
    property bool dimWhenDisabled: false

    Accessible.name: text
    focusPolicy: Qt.StrongFocus
    opacity: dimWhenDisabled && !enabled ? Theme.disabledOpacity : 1
    topPadding: 11
    bottomPadding: 11
    leftPadding: 14
    rightPadding: 14

    contentItem: PlainText {
        text: button.text
        color: Theme.text
        font.family: Theme.roundedFont
        font.pixelSize: Theme.subheadline
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: button.radius
        color: button.fill
        border.width: button.visualFocus ? 2 : 0
        border.color: Theme.text
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Qt.rgba(1, 1, 1, 0.12)
            visible: button.down
        }
    }
}
