import QtQuick
import Kelo.Ui

// The home tab.
Item {
    id: home
    objectName: "homeScreen"
    required property var win

    Text {
        anchors.centerIn: parent
        text: strings.text("home")
        color: Theme.text
        font.family: Theme.roundedFont
        font.pixelSize: Theme.title
    }
}
