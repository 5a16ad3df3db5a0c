import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes as S
import Kelo.Ui

// What a user without a key sees: drifting glows behind a scrolling column
// of the hero card, the quick-start steps and the sign-in card.
Item {
    id: welcome
    objectName: "welcomeScreen"
    required property var win

    readonly property color heroAccent: Qt.rgba(0.14, 0.54, 0.98, 1)

    // Hides the success notice 4 s after it went up, unless a newer notice
    // or a new submission came first. The owner is the window: a hide that
    // comes due after the window closed does nothing.
    function scheduleWelcomeSuccessAutoHide() {
        const w = win
        const token = ++w.welcomeSuccessToken
        platform.after(4000, w, function() {
            if (w.welcomeSuccessToken === token)
                w.welcomeSuccessText = null
        })
    }

    WelcomeAuth {
        id: auth
        viewModel: vm
        form: welcome.win
        onNoticeShown: welcome.scheduleWelcomeSuccessAutoHide()
    }

    PremiumBackground {}

    WelcomeGlowLayer {
        anchors.fill: parent
        shifted: welcome.win.welcomeGlowShift
    }

    Flickable {
        id: page
        objectName: "welcomePage"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * 18
        boundsBehavior: Flickable.StopAtBounds
        onMovementStarted: welcome.win.clearFocus()

        ColumnLayout {
            id: column
            x: measures.sideMargin
            y: 18
            width: page.width - 2 * measures.sideMargin
            spacing: 18

            Item { Layout.preferredHeight: 20 - column.spacing }

            WelcomeCard {
                objectName: "welcomeHeroCard"
                accent: welcome.heroAccent
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true
                Layout.maximumWidth: measures.contentMaxWidth
                HeroContent { shifted: welcome.win.welcomeGlowShift; Layout.fillWidth: true }
            }

            WelcomeCard {
                objectName: "welcomeQuickStartCard"
                accent: Qt.rgba(0.12, 0.45, 0.86, 1)
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true
                Layout.maximumWidth: measures.contentMaxWidth
                PlainText {
                    objectName: "welcomeQuickStartHeading"
                    text: strings.pick("Старт за 30 секунд", "Get started in 30 seconds")
                    color: "white"
                    font.family: Theme.roundedFont
                    font.pixelSize: Theme.headline
                    font.bold: true
                    Layout.fillWidth: true
                }
                Repeater {
                    model: [
                        strings.pick("Выберите способ входа", "Choose a sign-in method"),
                        strings.pick("Введите ключ или email", "Enter your key or email"),
                        strings.pick("Подключитесь к лучшей локации", "Connect to the best location")
                    ]
                    PlainText {
                        required property string modelData
                        required property int index
                        objectName: "welcomeBullet" + (index + 1)
                        text: "\u2022 " + modelData
                        color: Qt.rgba(1, 1, 1, 0.84)
                        font.family: Theme.roundedFont
                        font.pixelSize: Theme.subheadline
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }

            WelcomeCard {
                objectName: "welcomeAuthCard"
                accent: welcome.heroAccent
                spacing: 10
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true
                Layout.maximumWidth: measures.contentMaxWidth
                WelcomeAuthCard {
                    win: welcome.win
                    auth: auth
                    Layout.fillWidth: true
                }
            }

            Item { Layout.preferredHeight: 12 - column.spacing }
        }
    }

    // The hero: the seal badge with its ring beside the name and promise.
    component HeroContent: RowLayout {
        id: hero
        property bool shifted: false
        spacing: 12

        Item {
            implicitWidth: 60
            implicitHeight: 60
            Layout.alignment: Qt.AlignVCenter

            Rectangle {
                objectName: "welcomeBadgeRing"
                anchors.fill: parent
                radius: width / 2
                color: "transparent"
                border.width: 1.4
                border.color: Qt.rgba(1, 1, 1, 0.2)
                scale: hero.shifted ? 1.12 : 0.95
                opacity: hero.shifted ? 0.6 : 0.3
                Behavior on scale { NumberAnimation { duration: 2400; easing.type: Easing.InOutQuad } }
                Behavior on opacity { NumberAnimation { duration: 2400; easing.type: Easing.InOutQuad } }
            }
            // The seal's shadow: a soft blue disc 6 below it.
            SoftCircle {
                diameter: 52
                blur: 12
                color: Qt.rgba(0.18, 0.66, 1.0, 0.55)
                x: (parent.width - width) / 2
                y: (parent.height - height) / 2 + 6
            }
            S.Shape {
                id: seal
                width: 52
                height: 52
                anchors.centerIn: parent
                S.ShapePath {
                    strokeWidth: -1
                    fillGradient: S.LinearGradient {
                        x1: 0; y1: 0; x2: seal.width; y2: seal.height
                        GradientStop { position: 0.0; color: Qt.rgba(0.40, 0.82, 1.0, 1) }
                        GradientStop { position: 1.0; color: Qt.rgba(0.10, 0.46, 0.97, 1) }
                    }
                    startX: seal.width / 2; startY: 0
                    PathArc { x: seal.width / 2; y: seal.height; radiusX: seal.width / 2; radiusY: seal.height / 2 }
                    PathArc { x: seal.width / 2; y: 0; radiusX: seal.width / 2; radiusY: seal.height / 2 }
                }
                Icon {
                    anchors.centerIn: parent
                    symbol: "checkmark.seal.fill"
                    size: 26
                    font.bold: true
                    color: "white"
                }
            }
        }

        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            PlainText {
                objectName: "welcomeHeroTitle"
                text: "KELO VPN"
                color: "white"
                font.family: Theme.roundedFont
                font.pixelSize: Theme.title3
                font.weight: Font.Black
                Layout.fillWidth: true
            }
            PlainText {
                objectName: "welcomeHeroSubtitle"
                text: strings.pick("Быстрый защищенный доступ без лишних шагов",
                                   "Secure internet access in under a minute")
                color: Qt.rgba(1, 1, 1, 0.82)
                font.family: Theme.roundedFont
                font.pixelSize: Theme.subheadline
                font.weight: Font.Medium
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
