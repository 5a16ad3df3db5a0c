import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelo.Ui

// The split-tunnel editor: the switch, the include/exclude mode, a field to
// add sites and networks, and one chip per listed entry that a tap removes.
// It edits the view model's three split-tunnel values in memory only; they
// are written with the client's next settings write.
Card {
    id: card
    objectName: "splitTunnelCard"
    required property var win

    readonly property bool editable: vm.splitTunnelEnabled
    readonly property var sites: SettingsRules.splitSites(vm.splitTunnelSitesText)

    accent: Qt.rgba(0.10, 0.86, 0.88, 1)

    function addSites() {
        const updated = SettingsRules.addSplitSites(vm.splitTunnelSitesText, win.newSplitSiteText)
        if (updated === null) {
            vm.setLastError(strings.text("splitValidationError"))
            return
        }
        vm.splitTunnelSitesText = updated
        vm.clearLastError()
        win.newSplitSiteText = ""
    }

    // One segment of the mode picker: lit while the view model holds its
    // mode, and a click asks for it; no segment is lit in mode 0.
    component Segment: AbstractButton {
        id: segment
        required property int mode
        readonly property bool lit: vm.splitTunnelMode === mode
        Layout.fillWidth: true
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.RadioButton
        Accessible.name: text
        Accessible.checkable: true
        Accessible.checked: lit
        topPadding: 7
        bottomPadding: 7
        leftPadding: 12
        rightPadding: 12
        contentItem: PlainText {
            text: segment.text
            color: Theme.text
            font.family: Theme.roundedFont
            font.pixelSize: Theme.subheadline
            font.weight: segment.lit ? Font.DemiBold : Font.Normal
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: 8
            color: segment.lit ? Qt.rgba(0.09, 0.80, 0.90, 0.45) : (segment.down ? Qt.rgba(1, 1, 1, 0.08) : "transparent")
            border.width: segment.visualFocus ? 2 : 0
            border.color: Theme.text
        }
        onClicked: vm.splitTunnelMode = mode
    }

    RowLayout {
        Layout.fillWidth: true
        PlainText {
            text: strings.text("splitTunnel")
            color: Theme.text
            font.family: Theme.roundedFont
            font.pixelSize: Theme.headline
            font.bold: true
            Layout.fillWidth: true
            elide: Text.ElideRight
        }
        SettingsSwitch {
            objectName: "splitSwitch"
            Accessible.name: strings.text("enableSplitTunnel")
            tint: Qt.rgba(0.09, 0.80, 0.90, 1)
            on: vm.splitTunnelEnabled
            onClicked: vm.splitTunnelEnabled = !vm.splitTunnelEnabled
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        PlainText {
            text: strings.text("mode")
            color: Theme.secondaryText
            font.family: Theme.roundedFont
            font.pixelSize: Theme.subheadline
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: segments.implicitHeight + 6
            radius: 10
            color: Qt.rgba(1, 1, 1, 0.08)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.1)
            RowLayout {
                id: segments
                anchors.fill: parent
                anchors.margins: 3
                spacing: 3
                enabled: card.editable
                Segment {
                    objectName: "splitModeInclude"
                    mode: ViewModel.SplitIncludeOnly
                    text: strings.text("include")
                }
                Segment {
                    objectName: "splitModeExclude"
                    mode: ViewModel.SplitExcludeOnly
                    text: strings.text("exclude")
                }
            }
        }
    }

    PlainText {
        text: strings.text("splitSites")
        color: Qt.rgba(1, 1, 1, 0.9)
        font.family: Theme.roundedFont
        font.pixelSize: Theme.subheadline
        font.weight: Font.DemiBold
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        TextField {
            id: siteField
            objectName: "splitSiteField"
            Layout.fillWidth: true
            enabled: card.editable
            text: card.win.newSplitSiteText
            onTextEdited: card.win.newSplitSiteText = text
            // Return ends editing; sites are added by the button only.
            onAccepted: card.win.clearFocus()
            placeholderText: strings.text("addSitePlaceholder")
            placeholderTextColor: Theme.tertiaryText
            Accessible.name: strings.text("splitSites")
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhUrlCharactersOnly
            color: Theme.text
            selectionColor: Theme.tint
            selectedTextColor: Theme.text
            font.family: Theme.roundedFont
            font.pixelSize: Theme.body
            leftPadding: 14
            rightPadding: 14
            topPadding: 12
            bottomPadding: 12
            background: Rectangle {
                radius: 12
                color: Qt.rgba(1, 1, 1, 0.1)
                border.width: siteField.activeFocus ? 2 : 0
                border.color: Theme.tint
            }
        }
        SettingsButton {
            objectName: "splitAddButton"
            text: strings.text("add")
            enabled: card.editable
            dimWhenDisabled: true
            radius: 12
            topPadding: 12
            bottomPadding: 12
            fill: Qt.rgba(0.12, 0.70, 0.98, 0.85)
            onClicked: card.addSites()
        }
    }

    PlainText {
        visible: card.sites.length === 0
        Layout.fillWidth: true
        text: strings.text("noSplitSites")
        wrapMode: Text.Wrap
        color: Qt.rgba(1, 1, 1, 0.62)
        font.family: Theme.roundedFont
        font.pixelSize: Theme.footnote
    }

    // The chips' grid takes the card's width and gives the card its height
    // only, so its column count follows the width without feeding back.
    Item {
        visible: card.sites.length > 0
        Layout.fillWidth: true
        implicitHeight: chips.implicitHeight
        Grid {
            id: chips
            width: parent.width
            columns: SettingsRules.adaptiveColumns(width, 130, 8)
            columnSpacing: 8
            rowSpacing: 8
            readonly property real cellWidth: (width - (columns - 1) * columnSpacing) / columns
            Repeater {
                model: card.sites
                delegate: AbstractButton {
                    id: chip
                    required property string modelData
                    required property int index
                    objectName: "splitChip_" + index
                    width: chips.cellWidth
                    text: modelData
                    enabled: card.editable
                    opacity: enabled ? 1 : Theme.disabledOpacity
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: text
                    Accessible.description: strings.text("tapToRemove")
                    leftPadding: 10
                    rightPadding: 10
                    topPadding: 8
                    bottomPadding: 8
                    contentItem: RowLayout {
                        spacing: 6
                        PlainText {
                            Layout.fillWidth: true
                            text: chip.text
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            color: Theme.text
                            font.family: Theme.roundedFont
                            font.pixelSize: Theme.caption
                            font.weight: Font.DemiBold
                        }
                        Icon {
                            symbol: "xmark.circle.fill"
                            size: 12
                            color: Qt.rgba(1, 1, 1, 0.78)
                        }
                    }
                    background: Rectangle {
                        radius: 10
                        color: chip.down ? Qt.rgba(1, 1, 1, 0.2) : Qt.rgba(1, 1, 1, 0.12)
                        border.width: chip.visualFocus ? 2 : 0
                        border.color: Theme.text
                    }
                    onClicked: vm.splitTunnelSitesText = SettingsRules.removeSplitSite(vm.splitTunnelSitesText, modelData)
                }
            }
        }
    }

    PlainText {
        visible: card.sites.length > 0
        Layout.fillWidth: true
        text: strings.text("tapToRemove")
        wrapMode: Text.Wrap
        color: Qt.rgba(1, 1, 1, 0.58)
        font.family: Theme.roundedFont
        font.pixelSize: Theme.caption - 1
    }

    PlainText {
        Layout.fillWidth: true
        text: strings.text("splitHint")
        wrapMode: Text.Wrap
        color: Qt.rgba(1, 1, 1, 0.65)
        font.family: Theme.roundedFont
        font.pixelSize: Theme.footnote
    }
}
