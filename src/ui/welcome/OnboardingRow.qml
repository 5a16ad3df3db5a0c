import QtQuick
import QtQuick.Layouts
import Kelo.Ui

// One explained step of an onboarding cover: a round symbol tile beside a
// bold title and a wrapping explanation. Texts are shown as given.
Rectangle {
    id: row
    property string icon
    property string title
    property string text

    implicitHeight: content.implicitHeight + 16
    radius: 12
    color: Qt.rgba(1, 1, 1, 0.08)

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 10

        Rectangle {
            implicitWidth: 24
            implicitHeight: 24
            radius: 12
            color: Qt.rgba(1, 1, 1, 0.14)
            Layout.alignment: Qt.AlignTop
            Icon {
                anchors.centerIn: parent
                symbol: row.icon
                size: 12
                font.bold: true
                color: Qt.rgba(0.54, 0.92, 0.98, 1)
            }
        }
        ColumnLayout {
            spacing: 3
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            PlainText {
                text: row.title
                color: "white"
                font.family: Theme.roundedFont
                font.pixelSize: Theme.subheadline
                font.bold: true
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            PlainText {
                text: row.text
                color: Qt.rgba(1, 1, 1, 0.82)
                font.family: Theme.roundedFont
                font.pixelSize: Theme.footnote
                font.weight: Font.Medium
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
