import QtQuick
import QtQuick.Controls
import Kelo.Ui

// A modal sheet over the window, on the premium backdrop. It closes on
// Escape (its `dismissed` handler clears the caller's flag) and ignores input
// while the client is busy, as the rest of the window does.
Popup {
    id: sheet
    property real preferredWidth: 640
    property real preferredHeight: 620
    signal dismissed()

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    width: Math.min(preferredWidth, parent ? parent.width - 24 : preferredWidth)
    height: Math.min(preferredHeight, parent ? parent.height - 24 : preferredHeight)
    padding: 0
    enabled: !vm.isBusy

    // The window's backdrop within the sheet's rounded shape, with a faint
    // rim along its edge.
    background: Item {
        readonly property real radius: 16
        PremiumBackground { radius: parent.radius }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.08)
        }
    }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }
    onClosed: dismissed()
}
