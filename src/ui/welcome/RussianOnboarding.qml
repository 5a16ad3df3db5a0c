import QtQuick
import QtQuick.Controls
import Kelo.Ui

// The first-run cover. Only its Continue button closes it: Escape, a click
// outside and the busy lock leave it alone.
Popup {
    id: cover
    objectName: "onboardingRu"
    required property var win

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    closePolicy: Popup.NoAutoClose
    padding: 0
    background: PremiumBackground {}

    contentItem: Item {
        Button {
            objectName: "onboardingContinue"
            anchors.centerIn: parent
            text: strings.text("onboardingContinue")
            Accessible.name: text
            onClicked: {
                vm.markOnboardingSeen("ru")
                cover.win.showRussianOnboarding = false
            }
        }
    }
}
