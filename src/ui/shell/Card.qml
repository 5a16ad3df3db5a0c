import QtQuick
import QtQuick.Layouts
import Kelo.Ui

// A card: a padded vertical column on the glass background, clipped to its
// rounded shape. Children go into the column.
Item {
    id: card
    property color accent: Theme.tint
    property real radius: Theme.cardRadius
    property real padding: measures.cardPadding
    property alias spacing: column.spacing
    default property alias content: column.data

    implicitHeight: column.implicitHeight + 2 * padding
    implicitWidth: column.implicitWidth + 2 * padding

    CardBackground {
        anchors.fill: parent
        accent: card.accent
        radius: card.radius
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: card.padding
        spacing: 12
    }
}
