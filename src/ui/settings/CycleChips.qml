import QtQuick
import QtQuick.Controls
import Kelo.Ui

// The billing cycles of a plan as chips in rows: as many columns as fit at
// 92 px each. A tap stores the cycle as the plan's choice; the card redraws
// from the stored choices.
Grid {
    id: grid
    property string planCode
    property var chips: []

    columns: SheetRules.chipColumns(width)
    columnSpacing: 8
    rowSpacing: 8
    readonly property real chipWidth: (width - (columns - 1) * columnSpacing) / columns

    Repeater {
        model: grid.chips
        Button {
            id: chip
            required property var modelData
            objectName: "cycleChip_" + modelData.months
            width: grid.chipWidth
            text: modelData.text
            checked: modelData.selected
            Accessible.name: text
            Accessible.checkable: true
            Accessible.checked: modelData.selected
            leftPadding: 10
            rightPadding: 10
            topPadding: 7
            bottomPadding: 7
            onClicked: vm.setPlanCycleMonths(grid.planCode, modelData.months)
            contentItem: PlainText {
                text: chip.text
                color: Theme.text
                font.family: Theme.roundedFont
                font.pixelSize: Theme.caption
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                maximumLineCount: 1
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: Math.floor(Theme.caption * 0.85)
                elide: Text.ElideRight
            }
            background: Rectangle {
                radius: height / 2
                color: chip.modelData.selected ? Qt.rgba(0.16, 0.62, 0.95, 1) : Qt.rgba(1, 1, 1, 0.12)
                border.width: chip.visualFocus ? 2 : 0
                border.color: "white"
            }
        }
    }
}
