import QtQuick
import QtQuick.Layouts
import Kelo.Ui

// A compact feature pill: a symbol beside a title and a small subtitle in
// an outlined rounded box. Pills side by side share their row.
Rectangle {
    id: pill
    property string title
    property string subtitle
    property string icon

    implicitHeight: content.implicitHeight + 20
    implicitWidth: content.implicitWidth + 24
    radius: 12
    color: Qt.rgba(1, 1, 1, 0.10)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.20)

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 8

        Icon {
            symbol: pill.icon
            size: 12
            font.bold: true
            color: Qt.rgba(0.52, 0.92, 0.98, 1)
            Layout.alignment: Qt.AlignVCenter
        }
        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            PlainText {
                text: pill.title
                color: "white"
                font.family: Theme.roundedFont
                font.pixelSize: Theme.subheadline
                font.bold: true
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            PlainText {
                text: pill.subtitle
                color: Qt.rgba(1, 1, 1, 0.72)
                font.family: Theme.roundedFont
                font.pixelSize: Theme.caption
                font.weight: Font.Medium
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
