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

        Flickable {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: list.implicitHeight + 2 * measures.pageVerticalPadding
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: list
                y: measures.pageVerticalPadding
                x: measures.sideMargin
                width: scroller.width - 2 * measures.sideMargin
                spacing: 12

                BusyIndicator {
                    objectName: "devicesLoading"
                    visible: devicesSheet.shows === "loading"
                    running: visible
                    palette.dark: "white"
                    anchors.horizontalCenter: parent.horizontalCenter
                    topPadding: 24
                    Accessible.name: strings.text("devicesList")
                }
                PlainText {
                    objectName: "devicesEmpty"
                    visible: devicesSheet.shows === "empty"
                    topPadding: 24
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: strings.text("noDevices")
                    color: Qt.rgba(1, 1, 1, 0.85)
                    font.family: Theme.roundedFont
                    font.pixelSize: Theme.subheadline
                }
                Repeater {
                    model: devicesSheet.shows === "list" ? vm.devices : []
                    DeviceCardView {
                        required property var modelData
                        device: modelData
                        win: devicesSheet.win
                        width: Math.min(list.width, measures.contentMaxWidth)
                        x: (list.width - width) / 2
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
