import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelo.Ui

// The home tab: the power card (location row and power button) above the
// network figures. Each time it is shown it asks for the country list if
// that is due.
Item {
    id: home
    objectName: "homeScreen"
    required property var win

    // Motion only while this tab is on a window that can be seen.
    readonly property bool onScreen: visible && Window.visibility !== Window.Hidden
                                     && Window.visibility !== Window.Minimized
    readonly property bool connected: vm.tunnelStatus.connected

    Component.onCompleted: vm.refreshCountriesIfNeeded()

    // The action is read at tap time: a tunnel that is up but has no
    // handshake yet is not connected, so a tap connects.
    function togglePower() {
        if (vm.tunnelStatus.connected)
            vm.disconnectTunnel()
        else
            vm.connectTunnel()
    }

    Flickable {
        id: scroller
        objectName: "homeScroller"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 2 * measures.pageVerticalPadding
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            x: measures.sideMargin
            y: measures.pageVerticalPadding
            width: scroller.width - 2 * measures.sideMargin
            spacing: measures.cardPadding

            Item {
                id: powerCard
                objectName: "powerCard"
                Layout.fillWidth: true
                Layout.maximumWidth: measures.contentMaxWidth
                Layout.alignment: Qt.AlignHCenter
                implicitHeight: powerColumn.implicitHeight + 2 * measures.cardPadding
                // The pulse swells past the ring further than the card's
                // padding; the card cuts it at its edge. Only the bottom edge,
                // far from the rounded corners, is ever reached.
                clip: true

                CardBackground {
                    id: powerGlass
                    anchors.fill: parent
                    accent: Qt.rgba(0.1, 0.8, 0.9, 1)
                    radius: Theme.cardRadius
                }

                // The power button's opaque base, under the column: the base
                // reaches up beneath the location row, which paints over it,
                // and the button's pulse and sweep paint over the row, in the
                // order the column stacks them.
                Item {
                    id: powerBaseLayer
                    x: powerColumn.x + powerButton.x
                    y: powerColumn.y + powerButton.y
                    width: powerButton.width
                    height: powerButton.height
                }

                ColumnLayout {
                    id: powerColumn
                    anchors.fill: parent
                    anchors.margins: measures.cardPadding
                    spacing: 20

                    LocationRow {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.fillWidth: true
                        Layout.maximumWidth: HomeRules.locationRowMaxWidth(measures.w, measures.hasScreen,
                                                                           measures.contentMaxWidth)
                    }

                    PowerButton {
                        id: powerButton
                        objectName: "powerButton"
                        Layout.alignment: Qt.AlignHCenter
                        diameter: HomeRules.powerDiameter(measures.w, measures.hasScreen)
                        connected: home.connected
                        enabled: HomeRules.powerEnabled(home.connected, vm.selectedCountry)
                        animate: home.win.animatePulse && home.onScreen
                        backdrop: home.win.backdrop
                        glass: powerGlass
                        baseLayer: powerBaseLayer
                        onClicked: home.togglePower()
                    }
                }
            }

            MetricsCard {
                objectName: "metricsCard"
                Layout.fillWidth: true
                Layout.maximumWidth: measures.contentMaxWidth
                Layout.alignment: Qt.AlignHCenter
                revealed: home.win.revealMetrics
            }
        }
    }

    component LocationRow: AbstractButton {
        id: row
        objectName: "locationRow"
        readonly property string countryName: HomeRules.selectedCountryName(vm.selectedCountry, vm.countries)

        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: strings.text("location") + ": " + countryName
        leftPadding: 14
        rightPadding: 14
        topPadding: 12
        bottomPadding: 12
        onClicked: home.win.showLocationSheet = true

        background: Rectangle {
            radius: 16
            border.width: row.visualFocus ? 2 : 1
            border.color: row.visualFocus ? Theme.tint : Qt.rgba(1, 1, 1, 0.28)
            // From the top-left corner to the bottom-right one. The row is
            // many times wider than high, so its diagonal lies close to the
            // horizontal: a gradient along the width differs from the
            // diagonal one by well under 0.01 of opacity.
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, row.down ? 0.22 : 0.16) }
                GradientStop { position: 1.0; color: Qt.rgba(1, 1, 1, 0.07) }
            }
        }
        contentItem: RowLayout {
            spacing: 12
            FlagBadge {
                objectName: "locationRowFlag"
                country: row.countryName
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                PlainText {
                    objectName: "locationRowName"
                    Layout.fillWidth: true
                    text: row.countryName
                    color: Theme.text
                    font.family: Theme.roundedFont
                    font.pixelSize: Theme.body
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                PlainText {
                    text: strings.text("location")
                    color: Qt.rgba(1, 1, 1, 0.62)
                    font.family: Theme.roundedFont
                    font.pixelSize: Theme.caption
                    font.weight: Font.Medium
                }
            }
            Icon {
                Layout.leftMargin: 10
                symbol: "chevron.down"
                size: 13 * 1.4
                font.bold: true
                color: Qt.rgba(1, 1, 1, 0.82)
            }
        }
    }
}
