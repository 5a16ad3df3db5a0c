import QtQuick
import QtQuick.Layouts
import Kelo.Ui

// The title bar of a sheet: its title in the middle and the "Ready" button
// that closes it on the right.
Item {
    id: header
    property string title
    property alias readyButton: ready
    signal readyClicked()

    Layout.fillWidth: true
    implicitHeight: Math.max(titleText.implicitHeight, ready.implicitHeight) + 24

    PlainText {
        id: titleText
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 2 * (ready.width + 24))
        text: header.title
        color: Theme.text
        font.family: Theme.roundedFont
        font.pixelSize: Theme.headline
        font.bold: true
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    ReadyButton {
        id: ready
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        onClicked: header.readyClicked()
    }
}
