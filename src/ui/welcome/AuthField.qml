import QtQuick
import QtQuick.Controls
import Kelo.Ui

// A single-line field of the sign-in card on a faint glass panel. It takes
// any text; Return does nothing special.
TextField {
    id: field
    Accessible.name: placeholderText
    activeFocusOnTab: true
    color: "white"
    placeholderTextColor: Theme.tertiaryText
    selectionColor: Theme.tint
    leftPadding: 14
    rightPadding: 14
    topPadding: 12
    bottomPadding: 12
    // The desktop's own face, as in any text field: the rounded face
    // the window gives its labels is not meant for typed text.
    font.family: Qt.application.font.family
    font.pixelSize: Theme.body
    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
    background: Rectangle {
        radius: 12
        color: Qt.rgba(1, 1, 1, 0.1)
        border.width: field.activeFocus ? 2 : 0
        border.color: Theme.tint
    }
}
