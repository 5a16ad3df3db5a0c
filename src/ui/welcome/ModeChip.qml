import QtQuick
import QtQuick.Controls
import Kelo.Ui

// One sign-in mode chip: lit with a blue gradient and glow when selected,
// a faint glass pill otherwise. The whole pill takes the tap. A label wider
// than the chip wraps onto more lines, and the chip grows to hold them: a
// narrow window shows every word of it.
Button {
    id: chip
    property bool selected: false

    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: selected
    activeFocusOnTab: true
    topPadding: 11
    bottomPadding: 11
    leftPadding: 8
    rightPadding: 8

    // The label's height at the width it was last given, taken a moment
    // after the width changes. A layout that gives the chip its width makes
    // the label wrap anew within the same pass, and a layout asked for a new
    // height in the middle of its own pass never lays out again.
    property real labelHeight: 0
    function takeLabelHeight() {
        labelHeight = contentItem.implicitHeight
    }
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             labelHeight + topPadding + bottomPadding)

    contentItem: PlainText {
        text: chip.text
        onImplicitHeightChanged: Qt.callLater(chip.takeLabelHeight)
        Component.onCompleted: chip.takeLabelHeight()
        color: chip.selected ? "white" : Qt.rgba(1, 1, 1, 0.92)
        font.family: Theme.roundedFont
        font.pixelSize: Theme.footnote
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }

    background: Item {
        // The glow of a lit chip, 3 below it.
        Rectangle {
            visible: chip.selected
            anchors.fill: parent
            anchors.topMargin: 3
            anchors.bottomMargin: -3
            anchors.leftMargin: -1
            anchors.rightMargin: -1
            radius: 10
            color: Qt.rgba(0.22, 0.64, 1.0, 0.35)
        }
        Rectangle {
            anchors.fill: parent
            radius: 10
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop {
                    position: 0.0
                    color: chip.selected ? Qt.rgba(0.18, 0.62, 1.0, 1) : Qt.rgba(1, 1, 1, 0.1)
                }
                GradientStop {
                    position: 1.0
                    color: chip.selected ? Qt.rgba(0.11, 0.46, 0.94, 1) : Qt.rgba(1, 1, 1, 0.07)
                }
            }
            border.width: chip.visualFocus ? 2 : 1
            border.color: chip.visualFocus ? "white" : Qt.rgba(1, 1, 1, chip.selected ? 0.35 : 0.16)
        }
    }
}
