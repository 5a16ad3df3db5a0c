import QtQuick
import QtQuick.Layouts
import Kelo.Ui

// A notice inside the sign-in card: a symbol, a title and up to three lines
// of message on a tinted panel. The success and the error rows differ only
// in symbol, title and colours.
Rectangle {
    id: row
    property string symbol
    property string title
    property string message
    property color accent
    property color fill

    implicitHeight: content.implicitHeight + 20
    radius: 12
    color: fill
    border.width: 1
    border.color: Qt.rgba(accent.r, accent.g, accent.b, 0.55)
    Accessible.role: Accessible.StaticText
    Accessible.name: title + ": " + message

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 8

        Icon {
            symbol: row.symbol
            size: 14
            font.bold: true
            color: row.accent
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            PlainText {
                objectName: row.objectName + "Title"
                text: row.title
                color: "white"
                font.family: Theme.roundedFont
                font.pixelSize: Theme.footnote
                font.weight: Font.DemiBold
                Layout.fillWidth: true
            }
            PlainText {
                objectName: row.objectName + "Message"
                text: row.message
                color: Qt.rgba(1, 1, 1, 0.92)
                font.family: Theme.roundedFont
                font.pixelSize: Theme.footnote
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
    }
}
