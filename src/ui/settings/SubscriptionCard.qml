import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelo.Ui

// The account summary: days left, devices, plan and, in Russian, the
// referral balance and a referral number that a tap copies. Below it the
// account actions. It loads a summary when it appears and none is held.
Card {
    id: card
    objectName: "subscriptionCard"
    required property var win

    readonly property bool russian: strings.isRussian()
    readonly property string referralNumberText: SettingsRules.referralNumber(vm.accountSummary)

    accent: Qt.rgba(0.95, 0.6, 0.3, 1)

    // A sign-in that brings the card up is busy until it has loaded the
    // summary itself; loading here too would ask with a key being checked.
    Component.onCompleted: {
        if (vm.accountSummary === null && !vm.isBusy)
            vm.refreshAccountSummary()
    }

    function copyReferralNumber() {
        if (referralNumberText === SettingsRules.placeholder)
            return
        platform.copyText(referralNumberText)
        win.showReferralCopiedToast = true
        const window = win
        platform.after(1800, window, function() { window.showReferralCopiedToast = false })
    }

    // The plans sheet opens once the plans have loaded or failed to, also
    // when the tab was left meanwhile, but not after a log-out: the sheet
    // belongs to the signed-in screens, never over the welcome screen.
    function openPlans() {
        const window = win
        const client = vm
        client.refreshPlans().then(function() {
            if (window && client.hasAPIKey)
                window.showPlansSheet = true
        })
    }

    RowLayout {
        Layout.fillWidth: true
        PlainText {
            text: strings.text("subscriptionInfo")
            color: Theme.text
            font.family: Theme.roundedFont
            font.pixelSize: Theme.headline
            font.bold: true
            Layout.fillWidth: true
            elide: Text.ElideRight
        }
        BusyIndicator {
            objectName: "summarySpinner"
            visible: vm.accountSummaryLoading
            running: visible
            scale: 0.9
            implicitWidth: 22
            implicitHeight: 22
            palette.dark: Qt.rgba(1, 1, 1, 0.9)
            Accessible.name: strings.pick("Загрузка", "Loading")
        }
    }

    GridLayout {
        id: grid
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 10
        rowSpacing: 10

        MetricTile {
            objectName: "tileDays"
            Layout.preferredWidth: 1
            title: strings.text("subscriptionDays")
            value: SettingsRules.daysLeft(vm.accountSummary)
        }
        MetricTile {
            objectName: "tileBalance"
            visible: card.russian
            Layout.preferredWidth: 1
            title: strings.text("referralBalance")
            value: SettingsRules.referralBalance(vm.accountSummary)
        }
        MetricTile {
            objectName: "tileDevices"
            Layout.preferredWidth: 1
            title: strings.text("devices")
            value: SettingsRules.devices(vm.accountSummary)
        }
        MetricTile {
            objectName: "tilePlan"
            Layout.preferredWidth: 1
            title: strings.text("currentPlan")
            value: SettingsRules.currentPlan(vm.accountSummary)
        }
    }

    AbstractButton {
        id: referralTile
        objectName: "referralTile"
        readonly property alias value: referralMetric.value
        visible: card.russian
        Layout.fillWidth: true
        focusPolicy: Qt.StrongFocus
        padding: 0
        Accessible.name: referralMetric.Accessible.name
        contentItem: MetricTile {
            id: referralMetric
            title: strings.text("referralNumber")
            value: card.referralNumberText
            border.width: referralTile.visualFocus ? 2 : 0
            border.color: Theme.text
        }
        onClicked: card.copyReferralNumber()
    }

    PlainText {
        objectName: "referralCopiedNote"
        visible: card.russian && opacity > 0
        opacity: card.win.showReferralCopiedToast ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        text: strings.text("referralCopied")
        color: Qt.rgba(0.63, 0.95, 0.75, 1)
        font.family: Theme.roundedFont
        font.pixelSize: Theme.caption
        font.weight: Font.DemiBold
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 10

        SettingsButton {
            objectName: "plansButton"
            visible: vm.requiresManualAPIKey
            Layout.fillWidth: true
            text: strings.text("plansAndPayment")
            fill: Qt.rgba(0.12, 0.62, 0.95, 0.82)
            onClicked: card.openPlans()
        }
        SettingsButton {
            objectName: "devicesButton"
            Layout.fillWidth: true
            text: strings.text("devicesList")
            fill: Qt.rgba(0.17, 0.40, 0.86, 0.82)
            onClicked: card.win.showDevicesSheet = true
        }
        // The bot and log-out rows answer taps on their text only.
        Rectangle {
            visible: vm.requiresManualAPIKey
            Layout.fillWidth: true
            implicitHeight: botButton.implicitHeight
            radius: 10
            color: Qt.rgba(1, 1, 1, 0.13)
            SettingsButton {
                id: botButton
                objectName: "botButton"
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width)
                text: strings.text("openBot")
                fill: "transparent"
                onClicked: platform.openTelegramBot()
            }
        }
        Rectangle {
            visible: SettingsRules.offersLogout(vm.apiKey)
            Layout.fillWidth: true
            implicitHeight: logoutButton.implicitHeight
            radius: 10
            color: Qt.rgba(0.70, 0.18, 0.22, 0.4)
            SettingsButton {
                id: logoutButton
                objectName: "logoutButton"
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width)
                text: strings.pick("Выйти", "Log out")
                fill: "transparent"
                onClicked: vm.logoutCurrentAuth()
            }
        }
    }
}
