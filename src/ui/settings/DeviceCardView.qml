import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelo.Ui

// One device slot: its name and kind, its code, whether it is active and
// when it was last seen, and the rename and release buttons. Release acts
// at once, without asking, and only for an active slot.
Item {
    id: card
    required property var device
    required property var win
    readonly property var values: SheetRules.deviceCard(device)

    objectName: "deviceCard_" + device.deviceCode
    implicitHeight: column.implicitHeight + 2 * 14

    component CardButton: Button {
        id: cardButton
        property color fill
        Layout.fillWidth: true
        implicitHeight: label.implicitHeight + 20
        Accessible.name: text + ": " + card.device.name
        contentItem: PlainText {
            id: label
            text: cardButton.text
            color: Theme.text
            font.family: Theme.roundedFont
            font.pixelSize: Theme.subheadline
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: 10
            color: cardButton.fill
            border.width: cardButton.visualFocus ? 2 : 0
            border.color: "white"
        }
    }

    CardBackground {
        anchors.fill: parent
        radius: 18
        accent: card.values.kind === "thisDevice" ? Qt.rgba(0.12, 0.72, 0.96, 1) : Qt.rgba(0.26, 0.42, 1.00, 1)
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            PlainText {
                objectName: "deviceName"
                Layout.fillWidth: true
                text: card.device.name
                color: Theme.text
                font.family: Theme.roundedFont
                font.pixelSize: Theme.headline
                font.bold: true
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            PlainLabel {
                objectName: "deviceKind"
                text: card.values.kindText
                color: Theme.text
                font.family: Theme.roundedFont
                font.pixelSize: 11
                font.weight: Font.DemiBold
                leftPadding: 8
                rightPadding: 8
                topPadding: 5
                bottomPadding: 5
                background: Rectangle {
                    radius: height / 2
                    color: card.values.kind === "thisDevice" ? Qt.rgba(0.10, 0.82, 0.88, 0.3)
                         : card.values.kind === "otherDevice" ? Qt.rgba(1, 1, 1, 0.14)
                         : Qt.rgba(0.30, 0.72, 1.00, 0.24)
                }
            }
        }

        // The code is often long: it keeps one line and loses its middle.
        PlainText {
            objectName: "deviceCode"
            Layout.fillWidth: true
            text: card.device.deviceCode
            color: Qt.rgba(1, 1, 1, 0.75)
            font.family: Theme.monoFont
            font.pixelSize: Theme.caption
            maximumLineCount: 1
            elide: Text.ElideMiddle
        }

        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            PlainText {
                objectName: "deviceStatus"
                text: card.values.statusText
                color: card.values.active ? Qt.rgba(0.38, 0.95, 0.71, 1) : Qt.rgba(1, 1, 1, 0.85)
                font.family: Theme.roundedFont
                font.pixelSize: Theme.caption
                font.weight: Font.DemiBold
            }
            PlainText {
                objectName: "deviceLastSeen"
                visible: card.values.lastSeen !== ""
                Layout.fillWidth: true
                text: card.values.lastSeen
                color: Qt.rgba(1, 1, 1, 0.58)
                font.family: Theme.roundedFont
                font.pixelSize: 10
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            Item { Layout.fillWidth: true; visible: card.values.lastSeen === "" }
        }

        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            CardButton {
                objectName: "renameButton"
                text: strings.text("rename")
                fill: Qt.rgba(1, 1, 1, 0.16)
                onClicked: {
                    card.win.renameDeviceCode = card.device.deviceCode
                    card.win.renameDeviceName = card.device.name
                    card.win.showRenameDeviceAlert = true
                }
            }
            CardButton {
                objectName: "releaseButton"
                text: strings.text("release")
                fill: Qt.rgba(0.95, 0.34, 0.36, 0.85)
                enabled: card.values.canRelease
                opacity: card.values.canRelease ? 1 : Theme.disabledOpacity
                onClicked: vm.releaseDevice(card.device.deviceCode)
            }
        }
    }
}
