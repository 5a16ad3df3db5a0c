import QtQuick
import Kelo.Ui

// What a user without a key sees: the welcome cards and the sign-in card.
Item {
    id: welcome
    objectName: "welcomeScreen"
    required property var win

    PremiumBackground {}
    Text {
        anchors.centerIn: parent
        text: "KELO VPN"
        color: Theme.text
        font.family: Theme.roundedFont
        font.pixelSize: Theme.largeTitle
        font.bold: true
    }
}
