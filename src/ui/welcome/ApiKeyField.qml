import QtQuick
import QtQuick.Controls
import Kelo.Ui

// The API-key field: wrapping text of two to four lines that scrolls beyond
// four. Return and Enter insert no line break; they only end editing.
// Tab and Shift+Tab move the focus on.
ScrollView {
    id: field
    objectName: "welcomeApiKeyBox"
    property alias text: area.text
    signal editingDone()

    readonly property real lineHeight: metrics.lineSpacing
    implicitHeight: Math.min(Math.max(area.contentHeight, 2 * lineHeight), 4 * lineHeight)
                    + area.topPadding + area.bottomPadding
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    FontMetrics {
        id: metrics
        font: area.font
    }

    background: Rectangle {
        radius: 12
        color: Qt.rgba(1, 1, 1, 0.1)
        border.width: area.activeFocus ? 2 : 0
        border.color: Theme.tint
    }

    TextArea {
        id: area
        objectName: "welcomeApiKeyField"
        Accessible.name: placeholderText
        activeFocusOnTab: true
        placeholderText: strings.text("pasteApiKey")
        placeholderTextColor: Theme.tertiaryText
        color: "white"
        selectionColor: Theme.tint
        wrapMode: TextEdit.WrapAnywhere
        leftPadding: 14
        rightPadding: 14
        topPadding: 12
        bottomPadding: 12
        // The desktop's own face, as in any text field: the rounded face
        // the window gives its labels is not meant for typed text.
        font.family: Qt.application.font.family
        font.pixelSize: Theme.body
        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        background: null

        Keys.onReturnPressed: function(event) { field.endEditing(event) }
        Keys.onEnterPressed: function(event) { field.endEditing(event) }
        // Tab moves on, as in every other field, instead of typing a tab.
        Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
        Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
    }

    function endEditing(event) {
        event.accepted = true
        area.focus = false
        editingDone()
    }
}
