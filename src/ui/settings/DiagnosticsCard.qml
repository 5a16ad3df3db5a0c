import QtQuick
import QtQuick.Layouts
import Kelo.Ui

// The connection at a glance: status, whether the VPN is active, the
// session's device code, the chosen country and the external address.
Card {
    id: card
    objectName: "diagnosticsCard"
    accent: Qt.rgba(0.2, 0.56, 1.0, 1)

    PlainText {
        text: strings.text("diagnostics")
        color: Theme.text
        font.family: Theme.roundedFont
        font.pixelSize: Theme.headline
        font.bold: true
        Layout.fillWidth: true
        elide: Text.ElideRight
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        MetricTile {
            objectName: "diagStatus"
            Layout.preferredWidth: 1
            title: strings.text("status")
            value: vm.statusText
        }
        MetricTile {
            objectName: "diagVpnActive"
            Layout.preferredWidth: 1
            title: strings.text("vpnActive")
            value: strings.text(vm.tunnelStatus.vpnActive ? "yes" : "no")
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        MetricTile {
            objectName: "diagDeviceCode"
            Layout.preferredWidth: 1
            title: strings.text("deviceCode")
            value: SettingsRules.valueOrPlaceholder(vm.deviceCode)
        }
        MetricTile {
            objectName: "diagCountry"
            Layout.preferredWidth: 1
            title: strings.text("country")
            value: SettingsRules.countryOrPlaceholder(vm.selectedCountry)
        }
    }
    MetricTile {
        objectName: "diagExternalIP"
        title: strings.text("externalIP")
        value: SettingsRules.valueOrPlaceholder(vm.tunnelStatus.externalIP)
    }
}
