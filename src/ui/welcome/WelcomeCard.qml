import QtQuick
import QtQuick.Layouts
import Kelo.Ui

// A card of the welcome screen: a padded column on the glass, radius 18.
Item {
    id: card
    property color accent: Theme.tint
    property alias spacing: column.spacing
    default property alias content: column.data

    implicitHeight: column.implicitHeight + 2 * measures.cardPadding

    CardBackground {
        anchors.fill: parent
        accent: card.accent
        radius: 18
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: measures.cardPadding
        spacing: 8
    }
}
