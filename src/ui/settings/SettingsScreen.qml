import QtQuick
import Kelo.Ui

// The settings tab.
Item {
    id: settingsScreen
    objectName: "settingsScreen"
    required property var win

    Text {
        anchors.centerIn: parent
        text: strings.text("settings")
        color: Theme.text
        font.family: Theme.roundedFont
        font.pixelSize: Theme.title
    }
}
