import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Kelo.Ui

// The settings tab: the subscription, automation, split-tunnel and
// diagnostics cards in that order, then the link to the terms of use in the
// interface language. The screen holds no state; the cards do the work.
Item {
    id: settingsScreen
    objectName: "settingsScreen"
    required property var win

    readonly property string termsUrl: platform.termsUrl()

    // Keeps the item that has the keyboard focus in view, so Tab can walk
    // through every card.
    function revealFocusedItem() {
        const item = Window.activeFocusItem
        if (!item || !isInside(item))
            return
        const top = item.mapToItem(flick.contentItem, 0, 0).y
        const margin = 12
        if (top - margin < flick.contentY)
            flick.contentY = Math.max(0, top - margin)
        else if (top + item.height + margin > flick.contentY + flick.height)
            flick.contentY = Math.min(flick.contentHeight - flick.height, top + item.height + margin - flick.height)
    }
    function isInside(item) {
        for (let parent = item; parent; parent = parent.parent) {
            if (parent === column)
                return true
        }
        return false
    }

    Connections {
        target: settingsScreen.Window.window
        function onActiveFocusItemChanged() { settingsScreen.revealFocusedItem() }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * measures.pageVerticalPadding
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            x: measures.sideMargin
            y: measures.pageVerticalPadding
            width: flick.width - 2 * measures.sideMargin
            spacing: measures.scaled(0.04, 12, 20, 20)

            SubscriptionCard {
                win: settingsScreen.win
                Layout.fillWidth: true
                Layout.maximumWidth: measures.contentMaxWidth
                Layout.alignment: Qt.AlignHCenter
            }
            AutomationCard {
                Layout.fillWidth: true
                Layout.maximumWidth: measures.contentMaxWidth
                Layout.alignment: Qt.AlignHCenter
            }
            SplitTunnelCard {
                win: settingsScreen.win
                Layout.fillWidth: true
                Layout.maximumWidth: measures.contentMaxWidth
                Layout.alignment: Qt.AlignHCenter
            }
            DiagnosticsCard {
                Layout.fillWidth: true
                Layout.maximumWidth: measures.contentMaxWidth
                Layout.alignment: Qt.AlignHCenter
            }
            AbstractButton {
                id: termsLink
                objectName: "termsLink"
                visible: settingsScreen.termsUrl !== ""
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: measures.contentMaxWidth
                text: strings.text("termsOfUse")
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Link
                Accessible.name: text
                padding: 0
                topPadding: 2
                contentItem: PlainText {
                    text: termsLink.text
                    color: Qt.rgba(1, 1, 1, 0.72)
                    font.family: Theme.roundedFont
                    font.pixelSize: Theme.footnote
                    font.weight: Font.Medium
                    font.underline: true
                }
                background: Rectangle {
                    anchors.fill: parent
                    anchors.margins: -3
                    radius: 4
                    color: "transparent"
                    border.width: termsLink.visualFocus ? 2 : 0
                    border.color: Theme.tint
                }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                onClicked: platform.openUrl(settingsScreen.termsUrl)
            }
        }
    }
}
