import QtQuick
import Kelo.Ui

// A round glass badge with the flag of a country string (a globe when no
// table knows it), in colour emoji. The flag is looked up synchronously, so
// the first frame already shows it.
Item {
    id: badge
    property string country
    property real size: 44
    // The flag text; tests read it as the badge's text.
    readonly property string text: countryNames.flag(country)

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    // A soft drop shadow, drawn as fading rings so that it shows under every
    // renderer.
    Repeater {
        model: 3
        Rectangle {
            required property int index
            width: badge.size + 2 * (index + 1)
            height: width
            radius: width / 2
            x: (badge.size - width) / 2
            y: (badge.size - width) / 2 + 4
            color: Qt.rgba(0, 0, 0, 0.07 - 0.02 * index)
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        rotation: -45
        antialiasing: true
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.36)
        gradient: Gradient {
            GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, 0.3) }
            GradientStop { position: 1.0; color: Qt.rgba(1, 1, 1, 0.1) }
        }
    }
    PlainText {
        objectName: badge.objectName + "Glyph"
        anchors.centerIn: parent
        text: badge.text
        font.family: Theme.emojiFont
        font.pixelSize: badge.size * 0.45
    }
}
