import QtQuick
import Kelo.Ui

// The glass behind a card: a translucent fill washed with the accent colour
// from the top-left, a thin light rim, and a soft accent glow seen through
// the glass. Every card is clipped to its rounded shape, so the glow ends at
// the card's edge instead of spilling below it.
Item {
    id: card
    property color accent: Theme.tint
    property real radius: Theme.cardRadius
    property bool glow: true

    Rectangle {
        visible: card.glow
        anchors.fill: parent
        anchors.topMargin: 12
        radius: card.radius
        color: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.10)
    }
    Rectangle {
        anchors.fill: parent
        radius: card.radius
        color: Theme.cardFill
    }
    Rectangle {
        anchors.fill: parent
        radius: card.radius
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0.0; color: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.2) }
            GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0.03) }
            GradientStop { position: 1.0; color: "transparent" }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: card.radius
        color: "transparent"
        border.width: 1
        border.color: Theme.cardRimTop
    }
}
