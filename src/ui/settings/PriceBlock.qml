import QtQuick
import QtQuick.Layouts
import Kelo.Ui

// The amount to pay on a plan card, in one of three rows: an upgrade
// surcharge with the plan's base price, a pay-now line for a longer cycle,
// or the bare amount on the right.
Item {
    id: block
    property string kind: "plain"
    property string title
    property string detail
    property string amount

    readonly property bool framed: kind !== "plain"
    readonly property color fill: kind === "upgrade" ? Qt.rgba(0.18, 0.52, 0.95, 0.22) : Qt.rgba(0.21, 0.8, 0.5, 0.14)
    readonly property color rim: kind === "upgrade" ? Qt.rgba(0.22, 0.67, 1.0, 0.45) : Qt.rgba(0.3, 0.88, 0.62, 0.35)

    implicitHeight: row.implicitHeight + (framed ? 16 : 0)
    Accessible.role: Accessible.StaticText
    Accessible.name: (title !== "" ? title + ": " : "") + amount

    Rectangle {
        anchors.fill: parent
        visible: block.framed
        radius: 10
        color: block.fill
        border.width: 1
        border.color: block.rim
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: block.framed ? 10 : 0
        anchors.rightMargin: block.framed ? 10 : 0
        anchors.topMargin: block.framed ? 8 : 0
        anchors.bottomMargin: block.framed ? 8 : 0
        spacing: 10

        ColumnLayout {
            visible: block.framed
            spacing: 3
            Layout.fillWidth: true
            PlainText {
                objectName: "priceTitle"
                Layout.fillWidth: true
                text: block.title
                color: Qt.rgba(1, 1, 1, 0.92)
                font.family: Theme.roundedFont
                font.pixelSize: Theme.caption
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            PlainText {
                objectName: "priceDetail"
                visible: block.detail !== ""
                Layout.fillWidth: true
                text: block.detail
                color: Qt.rgba(1, 1, 1, 0.7)
                font.family: Theme.roundedFont
                font.pixelSize: 10
                wrapMode: Text.Wrap
            }
        }
        Item { visible: !block.framed; Layout.fillWidth: true }
        PlainText {
            objectName: "priceAmount"
            text: block.amount
            color: Theme.text
            font.family: Theme.roundedFont
            font.pixelSize: Theme.title3
            font.weight: block.framed ? Font.Black : Font.Bold
        }
    }
}
