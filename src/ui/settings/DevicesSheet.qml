import QtQuick
import Kelo.Ui

// The devices sheet, opened from the subscription card.
Sheet {
    id: devicesSheet
    objectName: "devicesSheet"
    required property var win
    onDismissed: win.showDevicesSheet = false
    contentItem: Item {
        ReadyButton {
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 16
            onClicked: devicesSheet.close()
        }
    }
}
