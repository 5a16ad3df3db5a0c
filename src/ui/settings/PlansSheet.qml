import QtQuick
import Kelo.Ui

// The plans sheet, opened from the subscription card.
Sheet {
    id: plansSheet
    objectName: "plansSheet"
    required property var win
    preferredWidth: 760
    preferredHeight: 620
    onDismissed: win.showPlansSheet = false
    contentItem: Item {
        ReadyButton {
            objectName: "plansReadyButton"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 16
            onClicked: plansSheet.close()
        }
    }
}
