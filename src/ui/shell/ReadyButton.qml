import QtQuick
import QtQuick.Controls
import Kelo.Ui

// The "Ready" button that closes a sheet.
Button {
    id: ready
    text: strings.text("ready")
    Accessible.name: text
    flat: true
    contentItem: PlainText {
        text: ready.text
        color: "white"
        font.family: Theme.roundedFont
        font.pixelSize: Theme.body
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 10
        color: ready.down ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(1, 1, 1, 0.1)
        border.width: ready.activeFocus ? 2 : 0
        border.color: Theme.tint
    }
}
