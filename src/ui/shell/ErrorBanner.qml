import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelo.Ui

// The error card at the top of the window: a warning symbol, a title that
// names the kind of problem, the message (at most four lines) and a close
// button. Colours follow the tone.
Item {
    id: banner
    objectName: "errorBanner"
    property string message
    property string tone: strings.bannerTone(message)
    readonly property var palette: Theme.bannerPalettes[tone]

    implicitHeight: row.implicitHeight + 22

    Rectangle {
        // The drop shadow: black at 0.28, offset 6 down.
        anchors.fill: parent
        anchors.topMargin: 6
        anchors.bottomMargin: -6
        radius: 14
        color: Qt.rgba(0, 0, 0, 0.28)
    }
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: banner.palette.container
        border.width: 1
        border.color: banner.palette.border
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 11
        anchors.bottomMargin: 11
        spacing: 10

        Icon {
            symbol: "exclamationmark.triangle.fill"
            size: 15
            color: banner.palette.icon
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            PlainText {
                objectName: "errorBannerTitle"
                text: strings.bannerTitle(banner.tone)
                color: "white"
                font.family: Theme.roundedFont
                font.pixelSize: Theme.subheadline
                font.bold: true
                Layout.fillWidth: true
            }
            PlainText {
                objectName: "errorBannerMessage"
                text: banner.message
                color: banner.palette.message
                font.family: Theme.roundedFont
                font.pixelSize: Theme.footnote
                font.weight: Font.Medium
                wrapMode: Text.Wrap
                maximumLineCount: 4
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Button {
            objectName: "errorBannerClose"
            Layout.alignment: Qt.AlignTop
            implicitWidth: 22
            implicitHeight: 22
            padding: 0
            Accessible.name: strings.pick("Закрыть", "Close")
            background: Rectangle { radius: 11; color: Qt.rgba(1, 1, 1, 0.1) }
            contentItem: Icon { symbol: "xmark"; size: 12; color: Qt.rgba(1, 1, 1, 0.9); font.bold: true }
            onClicked: vm.clearLastError()
        }
    }
}
