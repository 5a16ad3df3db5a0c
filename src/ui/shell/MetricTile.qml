import QtQuick
import QtQuick.Layouts
import Kelo.Ui

// A small caption above a value on a light tile. The value keeps one line,
// shrinking to 75 % before it is cut.
Rectangle {
    id: tile
    property string title
    property string value
    property alias valueItem: valueText

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 24
    implicitWidth: Math.max(column.implicitWidth + 24, 80)
    radius: Theme.tileRadius
    color: Theme.tileFill
    Accessible.role: Accessible.StaticText
    Accessible.name: title + ": " + value

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 6
        PlainText {
            text: tile.title
            color: Theme.secondaryText
            font.family: Theme.roundedFont
            font.pixelSize: Theme.caption
            font.weight: Font.Medium
            Layout.fillWidth: true
            elide: Text.ElideRight
        }
        PlainText {
            id: valueText
            text: tile.value
            color: Theme.text
            font.family: Theme.roundedFont
            font.pixelSize: Theme.subheadline
            font.weight: Font.DemiBold
            Layout.fillWidth: true
            maximumLineCount: 1
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Math.floor(Theme.subheadline * 0.75)
            elide: Text.ElideRight
        }
    }
}
