import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes as S
import Kelo.Ui

// A first-run cover over the whole window: a header card, optional feature
// pills, a card of steps and a Continue bar. Only Continue closes it:
// Escape, a click outside and the busy lock leave it alone. Nothing on it
// moves.
Popup {
    id: cover
    required property var win
    property string title
    property string subtitle
    // [{title, subtitle, icon}]
    property var pills: []
    // [{icon, title, text}]
    property var steps: []
    property color stepsAccent: Theme.tint
    signal continueClicked()

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    padding: 0
    background: PremiumBackground {}

    readonly property real columnWidth: Math.min(measures.contentMaxWidth, width - 2 * measures.sideMargin)

    contentItem: Flickable {
        id: page
        // The cover's name on its visible item too, for what looks for
        // shown items by name.
        objectName: cover.objectName
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * 14
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            x: (page.width - width) / 2
            y: 14
            width: cover.columnWidth
            spacing: 14

            Item { Layout.preferredHeight: 18 - column.spacing }

            // Header: the sparkles badge, the title and the subtitle.
            Rectangle {
                objectName: "onboardingHeader"
                radius: 20
                color: Qt.rgba(1, 1, 1, 0.08)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.22)
                implicitHeight: header.implicitHeight + 32
                Layout.fillWidth: true

                ColumnLayout {
                    id: header
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10

                    Item {
                        implicitWidth: 84
                        implicitHeight: 84
                        Layout.alignment: Qt.AlignHCenter
                        SoftCircle {
                            diameter: 84
                            blur: 12
                            color: Qt.rgba(0, 0, 0, 0.24)
                            x: (parent.width - width) / 2
                            y: (parent.height - height) / 2 + 6
                        }
                        S.Shape {
                            id: badge
                            anchors.fill: parent
                            S.ShapePath {
                                strokeWidth: 1
                                strokeColor: Qt.rgba(1, 1, 1, 0.35)
                                fillGradient: S.LinearGradient {
                                    x1: 0; y1: 0; x2: badge.width; y2: badge.height
                                    GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, 0.28) }
                                    GradientStop { position: 1.0; color: Qt.rgba(1, 1, 1, 0.10) }
                                }
                                startX: badge.width / 2; startY: 0.5
                                PathArc {
                                    x: badge.width / 2; y: badge.height - 0.5
                                    radiusX: badge.width / 2 - 0.5; radiusY: badge.height / 2 - 0.5
                                }
                                PathArc {
                                    x: badge.width / 2; y: 0.5
                                    radiusX: badge.width / 2 - 0.5; radiusY: badge.height / 2 - 0.5
                                }
                            }
                        }
                        Icon {
                            anchors.centerIn: parent
                            symbol: "sparkles"
                            size: 34
                            font.bold: true
                            color: Qt.rgba(1, 1, 1, 0.96)
                        }
                    }
                    PlainText {
                        objectName: "onboardingTitle"
                        text: cover.title
                        color: "white"
                        font.family: Theme.roundedFont
                        font.pixelSize: Theme.title3
                        font.weight: Font.Black
                        horizontalAlignment: Text.AlignHCenter
                        Layout.fillWidth: true
                    }
                    PlainText {
                        objectName: "onboardingSubtitle"
                        text: cover.subtitle
                        color: Qt.rgba(1, 1, 1, 0.86)
                        font.family: Theme.roundedFont
                        font.pixelSize: Theme.subheadline
                        font.weight: Font.Medium
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.leftMargin: 18
                        Layout.rightMargin: 18
                    }
                }
            }

            RowLayout {
                visible: cover.pills.length > 0
                spacing: 10
                Layout.fillWidth: true
                Repeater {
                    model: cover.pills
                    PremiumPill {
                        required property var modelData
                        required property int index
                        objectName: "onboardingPill" + (index + 1)
                        title: modelData.title
                        subtitle: modelData.subtitle
                        icon: modelData.icon
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.fillHeight: true
                    }
                }
            }

            Item {
                objectName: "onboardingSteps"
                implicitHeight: stepColumn.implicitHeight + 2 * measures.cardPadding
                Layout.fillWidth: true
                CardBackground {
                    anchors.fill: parent
                    accent: cover.stepsAccent
                    radius: 20
                }
                ColumnLayout {
                    id: stepColumn
                    anchors.fill: parent
                    anchors.margins: measures.cardPadding
                    spacing: 10
                    Repeater {
                        model: cover.steps
                        OnboardingRow {
                            required property var modelData
                            required property int index
                            objectName: "onboardingStep" + (index + 1)
                            icon: modelData.icon
                            title: modelData.title
                            text: modelData.text
                            Layout.fillWidth: true
                        }
                    }
                }
            }

            Button {
                id: continueButton
                objectName: "onboardingContinue"
                text: strings.text("onboardingContinue")
                Accessible.name: text
                activeFocusOnTab: true
                topPadding: 15
                bottomPadding: 15
                Layout.fillWidth: true
                Layout.topMargin: 2
                contentItem: PlainText {
                    text: continueButton.text
                    color: "white"
                    font.family: Theme.roundedFont
                    font.pixelSize: Theme.headline
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 14
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0.0; color: Qt.rgba(0.05, 0.84, 0.90, 1) }
                        GradientStop { position: 1.0; color: Qt.rgba(0.13, 0.51, 0.98, 1) }
                    }
                    border.width: continueButton.visualFocus ? 2 : 1
                    border.color: continueButton.visualFocus ? "white" : Qt.rgba(1, 1, 1, 0.28)
                    Rectangle {
                        anchors.fill: parent
                        radius: 14
                        color: Qt.rgba(1, 1, 1, continueButton.down ? 0.12 : 0)
                    }
                }
                onClicked: cover.continueClicked()
            }

            Item { Layout.preferredHeight: 14 - column.spacing }
        }
    }
}
