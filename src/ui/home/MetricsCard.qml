import QtQuick
import QtQuick.Layouts
import Kelo.Ui

// The network figures of the tunnel: the share of received bytes as a bar,
// the RX, TX and external address tiles (in one row when they fit, else two),
// and the chosen country. It settles into place once the start-up sequence
// asks for it.
Item {
    id: card
    property bool revealed: false

    readonly property var status: vm.tunnelStatus
    readonly property bool oneRow: rxTile.implicitWidth + txTile.implicitWidth + ipTile.implicitWidth + 2 * tiles.columnSpacing
                                   <= content.width

    implicitHeight: content.implicitHeight + 28
    opacity: revealed ? 1 : 0.65
    transform: Translate {
        y: card.revealed ? 0 : 8
        Behavior on y { NumberAnimation { duration: 550; easing.type: Easing.OutBack; easing.overshoot: 0.9 } }
    }
    Behavior on opacity { NumberAnimation { duration: 550; easing.type: Easing.OutCubic } }

    CardBackground {
        anchors.fill: parent
        accent: Qt.rgba(0.14, 0.54, 0.98, 1)
        radius: Theme.cardRadius
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        PlainText {
            text: strings.text("networkStats")
            color: Qt.rgba(1, 1, 1, 0.9)
            font.family: Theme.roundedFont
            font.pixelSize: Theme.subheadline
            font.weight: Font.DemiBold
        }

        Rectangle {
            id: track
            objectName: "trafficTrack"
            Layout.fillWidth: true
            implicitHeight: 10
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.1)
            Accessible.ignored: true

            Rectangle {
                objectName: "trafficFill"
                height: parent.height
                width: HomeRules.trafficFillWidth(card.status.rxBytes, card.status.txBytes, track.width)
                radius: 8
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0.0; color: Qt.rgba(0.09, 0.82, 0.88, 1) }
                    GradientStop { position: 1.0; color: Qt.rgba(0.18, 0.48, 0.98, 1) }
                }
            }
        }

        // The tiles of a row share it in equal parts, whatever their texts.
        GridLayout {
            id: tiles
            Layout.fillWidth: true
            columns: card.oneRow ? 3 : 2
            columnSpacing: 12
            rowSpacing: 10

            MetricTile {
                id: rxTile
                objectName: "metricRx"
                Layout.preferredWidth: 1
                title: "RX"
                value: platform.formatBytes(card.status.rxBytes)
            }
            MetricTile {
                id: txTile
                objectName: "metricTx"
                Layout.preferredWidth: 1
                title: "TX"
                value: platform.formatBytes(card.status.txBytes)
            }
            MetricTile {
                id: ipTile
                objectName: "metricExternalIP"
                Layout.preferredWidth: 1
                Layout.columnSpan: card.oneRow ? 1 : 2
                title: strings.text("externalIP")
                value: HomeRules.externalIPText(card.status.externalIP)
            }
        }

        MetricTile {
            objectName: "metricCountry"
            title: strings.text("country")
            value: HomeRules.countryTileText(vm.selectedCountry)
        }
    }
}
