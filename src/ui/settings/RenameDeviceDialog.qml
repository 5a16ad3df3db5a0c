import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelo.Ui

// Asks for a new name of the device whose code it shows. The field edits the
// window's renameDeviceName as typed; Save hands the code and the name over
// unchanged (the client checks and trims the name) and closes, as Cancel and
// Escape do. It stands over the devices sheet with a modality and a busy
// lock of its own.
Popup {
    id: dialog
    objectName: "renameDialog"
    required property var win

    parent: Overlay.overlay
    anchors.centerIn: parent
    z: 1
    width: Math.min(340, parent ? parent.width - 48 : 340)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    enabled: !vm.isBusy
    padding: 20

    onOpened: field.forceActiveFocus()
    onClosed: win.showRenameDeviceAlert = false

    function save() {
        const code = win.renameDeviceCode
        const name = win.renameDeviceName
        win.showRenameDeviceAlert = false
        vm.renameDevice(code, name)
    }

    component DialogButton: Button {
        id: dialogButton
        property bool prominent: false
        Layout.fillWidth: true
        Accessible.name: text
        implicitHeight: 36
        contentItem: PlainText {
            text: dialogButton.text
            color: Theme.text
            font.family: Theme.roundedFont
            font.pixelSize: Theme.subheadline
            font.weight: dialogButton.prominent ? Font.Bold : Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 10
            color: dialogButton.prominent ? Qt.rgba(0.12, 0.62, 0.95, 1) : Qt.rgba(1, 1, 1, 0.14)
            border.width: dialogButton.visualFocus ? 2 : 0
            border.color: "white"
        }
    }

    background: Rectangle {
        radius: 16
        color: Qt.rgba(0.06, 0.11, 0.21, 0.98)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.2)
    }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }

    contentItem: ColumnLayout {
        spacing: 12

        PlainText {
            objectName: "renameTitle"
            Layout.fillWidth: true
            text: strings.text("renameDeviceTitle")
            color: Theme.text
            font.family: Theme.roundedFont
            font.pixelSize: Theme.headline
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        PlainText {
            objectName: "renameMessage"
            Layout.fillWidth: true
            text: dialog.win.renameDeviceCode
            color: Theme.secondaryText
            font.family: Theme.monoFont
            font.pixelSize: Theme.footnote
            horizontalAlignment: Text.AlignHCenter
            maximumLineCount: 1
            elide: Text.ElideMiddle
        }
        TextField {
            id: field
            objectName: "renameField"
            Layout.fillWidth: true
            text: dialog.win.renameDeviceName
            onTextEdited: dialog.win.renameDeviceName = text
            placeholderText: strings.text("newDeviceName")
            Accessible.name: placeholderText
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhSensitiveData
            color: Theme.text
            font.family: Theme.roundedFont
            font.pixelSize: Theme.body
            background: Rectangle {
                radius: 10
                color: Qt.rgba(1, 1, 1, 0.08)
                border.width: field.activeFocus ? 2 : 1
                border.color: field.activeFocus ? Theme.tint : Qt.rgba(1, 1, 1, 0.18)
            }
        }
        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            DialogButton {
                objectName: "renameCancel"
                text: strings.text("cancel")
                onClicked: dialog.win.showRenameDeviceAlert = false
            }
            DialogButton {
                objectName: "renameSave"
                text: strings.text("save")
                prominent: true
                onClicked: dialog.save()
            }
        }
    }
}
