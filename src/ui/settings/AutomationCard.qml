import QtQuick
import QtQuick.Layouts
import Kelo.Ui

// Launch at login and auto-connect on launch. Both switches show the view
// model's values; launch at login moves only once the system has taken the
// change, and its status line turns light red when it reports a failure.
Card {
    id: card
    objectName: "automationCard"
    accent: Qt.rgba(0.31, 0.77, 0.91, 1)

    readonly property color switchTint: Qt.rgba(0.08, 0.84, 0.88, 1)

    PlainText {
        text: strings.text("automation")
        color: Theme.text
        font.family: Theme.roundedFont
        font.pixelSize: Theme.headline
        font.bold: true
        Layout.fillWidth: true
        elide: Text.ElideRight
    }
    SettingsSwitch {
        objectName: "launchAtLoginSwitch"
        Layout.fillWidth: true
        text: strings.text("launchAtLogin")
        tint: card.switchTint
        on: vm.launchAtLoginEnabled
        onClicked: vm.setLaunchAtLoginEnabled(!vm.launchAtLoginEnabled)
    }
    PlainText {
        objectName: "launchAtLoginStatus"
        Layout.fillWidth: true
        text: vm.launchAtLoginStatusMessage
        wrapMode: Text.Wrap
        color: SettingsRules.isLaunchAtLoginError(text) ? Qt.rgba(1.0, 0.74, 0.74, 1) : Qt.rgba(1, 1, 1, 0.72)
        font.family: Theme.roundedFont
        font.pixelSize: Theme.footnote
    }
    SettingsSwitch {
        objectName: "autoConnectSwitch"
        Layout.fillWidth: true
        text: strings.text("autoConnectLastLocation")
        tint: card.switchTint
        on: vm.autoConnectLastLocationOnLaunch
        onClicked: vm.setAutoConnectLastLocationOnLaunch(!vm.autoConnectLastLocationOnLaunch)
    }
    PlainText {
        Layout.fillWidth: true
        text: strings.text("automationHint")
        wrapMode: Text.Wrap
        color: Qt.rgba(1, 1, 1, 0.66)
        font.family: Theme.roundedFont
        font.pixelSize: Theme.footnote
    }
}
