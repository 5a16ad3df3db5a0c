import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelo.Ui

// The account's device slots, one card each, with rename and release. The
// list is loaded anew each time the sheet opens; while it loads a spinner
// stands in its place.
Sheet {
    id: devicesSheet
    objectName: "devicesSheet"
    required property var win
    readonly property string shows: SheetRules.devicesState(vm.devicesLoading, vm.devices.length)

    onDismissed: {
        win.showRenameDeviceAlert = false
        win.showDevicesSheet = false
    }
    Component.onCompleted: vm.refreshDevices()

    contentItem: ColumnLayout {
        spacing: 0

        SheetHeader {
            title: strings.text("devicesList")
            readyButton.objectName: "devicesReadyButton"
            onReadyClicked: devicesSheet.close()
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "devicesLoading"
                visible: devicesSheet.shows === "loading"
                running: visible
                palette.dark: "white"
                anchors.horizontalCenter: parent.horizontalCenter
                y: measures.pageVerticalPadding
                topPadding: 24
                Accessible.name: strings.text("devicesList")
            }
            PlainText {
                objectName: "devicesEmpty"
                visible: devicesSheet.shows === "empty"
                x: measures.sideMargin
                y: measures.pageVerticalPadding
                topPadding: 24
                width: parent.width - 2 * measures.sideMargin
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: strings.text("noDevices")
                color: Qt.rgba(1, 1, 1, 0.85)
                font.family: Theme.roundedFont
                font.pixelSize: Theme.subheadline
            }

            // Cards are made only for what is on screen: the list may be long.
            ListView {
                id: list
                objectName: "devicesList"
                anchors.fill: parent
                clip: true
                spacing: 12
                topMargin: measures.pageVerticalPadding
                bottomMargin: measures.pageVerticalPadding
                boundsBehavior: Flickable.StopAtBounds
                model: devicesSheet.shows === "list" ? vm.devices : []
                delegate: ListRow {
                    id: row
                    required property var modelData
                    width: Math.min(list.width - 2 * measures.sideMargin, measures.contentMaxWidth)
                    height: card.implicitHeight
                    x: (list.width - width) / 2
                    DeviceCardView {
                        id: card
                        width: row.width
                        device: row.modelData
                        win: devicesSheet.win
                    }
                }
            }
        }

        // The rename dialog stands over this sheet while the window asks
        // for it, and goes with the sheet.
        PopupLoader {
            shown: devicesSheet.win.showRenameDeviceAlert
            parentItem: devicesSheet.contentItem
            source: Qt.resolvedUrl("RenameDeviceDialog.qml")
            properties: ({ win: devicesSheet.win })
        }
    }
}
