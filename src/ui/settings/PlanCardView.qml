import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelo.Ui

// One plan: its name (with a badge when it is the account's plan), tagline,
// devices and base price, the billing-cycle chips, the amount to pay, the
// first features and the buy button. Everything shown is worked out by
// SheetRules from the plan, the chosen cycles and the account.
Item {
    id: card
    required property var plan
    readonly property var values: SheetRules.planCard(plan, vm.planCycleMonths, vm.accountSummary)
    readonly property bool checkingOut: vm.checkoutPlanCode === values.code

    objectName: "planCard_" + plan.code
    implicitHeight: column.implicitHeight + 2 * 12

    CardBackground {
        anchors.fill: parent
        radius: 16
        accent: card.values.current ? Qt.rgba(0.26, 0.86, 0.54, 1) : Qt.rgba(0.16, 0.56, 0.98, 1)
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            PlainText {
                objectName: "planLabel"
                Layout.fillWidth: true
                text: card.values.label
                color: Theme.text
                font.family: Theme.roundedFont
                font.pixelSize: Theme.headline
                font.bold: true
                maximumLineCount: 1
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: Math.floor(Theme.headline * 0.85)
                elide: Text.ElideRight
            }
            PlainLabel {
                objectName: "currentBadge"
                visible: card.values.current
                text: card.values.currentBadge
                color: Qt.rgba(0.02, 0.24, 0.12, 1)
                font.family: Theme.roundedFont
                font.pixelSize: Theme.caption
                font.bold: true
                leftPadding: 10
                rightPadding: 10
                topPadding: 5
                bottomPadding: 5
                background: Rectangle { radius: height / 2; color: Qt.rgba(0.29, 0.88, 0.56, 1) }
            }
        }
        PlainText {
            objectName: "planTagline"
            Layout.fillWidth: true
            text: card.values.tagline
            color: Qt.rgba(1, 1, 1, 0.72)
            font.family: Theme.roundedFont
            font.pixelSize: Theme.caption
            wrapMode: Text.Wrap
        }
        PlainText {
            objectName: "planDevicesLine"
            Layout.fillWidth: true
            text: card.values.devicesLine
            color: Qt.rgba(0.72, 0.84, 1.0, 1)
            font.family: Theme.roundedFont
            font.pixelSize: Theme.caption
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        CycleChips {
            visible: card.values.showsChips
            Layout.fillWidth: true
            planCode: card.values.code
            chips: card.values.chips
        }
        PriceBlock {
            objectName: "priceBlock"
            Layout.fillWidth: true
            kind: card.values.priceBlock
            title: card.values.priceTitle
            detail: card.values.priceDetail
            amount: card.values.amount
        }
        PlainText {
            objectName: "planFeatures"
            visible: card.values.features !== ""
            Layout.fillWidth: true
            text: card.values.features
            color: Qt.rgba(1, 1, 1, 0.66)
            font.family: Theme.roundedFont
            font.pixelSize: 10
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        // Every buy button waits while any checkout runs; the card whose
        // checkout it is shows a spinner in place of its title.
        Button {
            id: buy
            objectName: "buyButton"
            Layout.fillWidth: true
            enabled: vm.checkoutPlanCode === null && card.values.purchasable
            Accessible.name: card.values.buyTitle !== "" ? card.values.buyTitle : card.values.label
            topPadding: 10
            bottomPadding: 10
            onClicked: vm.checkoutPlan(card.values.code)
            contentItem: Item {
                implicitHeight: Math.max(buyTitle.implicitHeight, spinner.implicitHeight)
                PlainText {
                    id: buyTitle
                    objectName: "buyTitle"
                    anchors.fill: parent
                    visible: !card.checkingOut
                    text: card.values.buyTitle
                    color: Theme.text
                    font.family: Theme.roundedFont
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: Math.floor(Theme.subheadline * 0.85)
                    elide: Text.ElideRight
                }
                BusyIndicator {
                    id: spinner
                    objectName: "buySpinner"
                    anchors.centerIn: parent
                    visible: card.checkingOut
                    running: visible
                    implicitWidth: 22
                    implicitHeight: 22
                    padding: 0
                    palette.dark: "white"
                }
            }
            background: Rectangle {
                radius: 10
                color: Qt.rgba(0.12, 0.62, 0.95, 1)
                border.width: buy.visualFocus ? 2 : 0
                border.color: "white"
            }
        }
    }
}
