import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelo.Ui

// The location picker: the offered countries with their flags, a check mark
// on the chosen one. With no countries it shows a spinner while the client
// is busy, else the failure text with a retry. It loads the list by itself
// once per presentation when the list is empty.
Sheet {
    id: sheet
    objectName: "locationSheet"
    required property var win
    preferredWidth: 560
    preferredHeight: 640

    onDismissed: {
        win.showLocationSheet = false
        win.locationSheetDidAttemptLoad = false
    }
    Component.onCompleted: {
        if (vm.countries.length > 0 || vm.isBusy || win.locationSheetDidAttemptLoad)
            return
        win.locationSheetDidAttemptLoad = true
        vm.refreshOptions()
    }

    function choose(country) {
        vm.selectedCountry = country
        vm.persistSettings()
        win.showLocationSheet = false
    }

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            PlainText {
                Layout.fillWidth: true
                text: strings.text("location")
                color: Theme.text
                font.family: Theme.roundedFont
                font.pixelSize: Theme.title3
                font.weight: Font.Bold
            }
            ReadyButton {
                objectName: "sheetReadyButton"
                onClicked: sheet.win.showLocationSheet = false
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            // Rows are made only for what is on screen: the list may be long.
            ListView {
                id: list
                objectName: "countryList"
                anchors.fill: parent
                clip: true
                spacing: 10
                topMargin: measures.pageVerticalPadding
                bottomMargin: measures.pageVerticalPadding
                boundsBehavior: Flickable.StopAtBounds
                model: vm.countries
                delegate: CountryRow {}
            }

            ColumnLayout {
                visible: list.count === 0
                x: measures.sideMargin
                y: measures.pageVerticalPadding
                width: parent.width - 2 * measures.sideMargin
                spacing: 10

                BusyIndicator {
                    objectName: "countriesSpinner"
                    visible: vm.isBusy
                    running: visible
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 20
                    palette.dark: "white"
                    Accessible.name: strings.text("loadCountries")
                }

                ColumnLayout {
                    visible: !vm.isBusy
                    Layout.fillWidth: true
                    Layout.topMargin: 20
                    spacing: 10

                    PlainText {
                        objectName: "countriesFailedText"
                        Layout.fillWidth: true
                        text: strings.text("optionsFailed")
                        color: Qt.rgba(1, 1, 1, 0.86)
                        font.family: Theme.roundedFont
                        font.pixelSize: Theme.subheadline
                        font.weight: Font.DemiBold
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                    }
                    Button {
                        id: retry
                        objectName: "loadCountriesButton"
                        Layout.alignment: Qt.AlignHCenter
                        text: strings.text("loadCountries")
                        Accessible.name: text
                        activeFocusOnTab: true
                        leftPadding: 14
                        rightPadding: 14
                        topPadding: 10
                        bottomPadding: 10
                        contentItem: PlainText {
                            text: retry.text
                            color: "white"
                            font.family: Theme.roundedFont
                            font.pixelSize: Theme.subheadline
                            font.weight: Font.DemiBold
                        }
                        background: Rectangle {
                            radius: 10
                            color: Qt.rgba(1, 1, 1, retry.down ? 0.2 : 0.14)
                            border.width: retry.visualFocus ? 2 : 0
                            border.color: Theme.tint
                        }
                        onClicked: {
                            sheet.win.locationSheetDidAttemptLoad = true
                            vm.refreshOptions()
                        }
                    }
                }
            }
        }
    }

    component CountryRow: AbstractButton {
        id: row
        required property var modelData
        required property int index
        readonly property string country: modelData.country

        objectName: "countryRow_" + index
        width: Math.min(ListView.view.width - 2 * measures.sideMargin, measures.contentMaxWidth)
        x: (ListView.view.width - width) / 2
        activeFocusOnTab: true
        // Tab moves through the rows one by one; bringing the focused row into
        // view makes the rows after it.
        onActiveFocusChanged: {
            if (activeFocus)
                ListView.view.positionViewAtIndex(index, ListView.Contain)
        }
        Accessible.role: Accessible.Button
        text: countryNames.display(country)
        Accessible.name: text
        leftPadding: 14
        rightPadding: 14
        topPadding: 12
        bottomPadding: 12
        onClicked: sheet.choose(country)

        background: Rectangle {
            radius: 14
            color: Qt.rgba(1, 1, 1, row.down ? 0.16 : 0.11)
            border.width: row.visualFocus ? 2 : 0
            border.color: Theme.tint
        }
        contentItem: RowLayout {
            spacing: 12
            FlagBadge {
                objectName: "countryFlag_" + row.index
                country: row.country
            }
            PlainText {
                Layout.fillWidth: true
                text: row.text
                color: Theme.text
                font.family: Theme.roundedFont
                font.pixelSize: Theme.body
                font.weight: Font.DemiBold
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            Icon {
                objectName: "countryCheck_" + row.index
                visible: row.country === vm.selectedCountry
                symbol: "checkmark.circle.fill"
                size: 20
                color: Qt.rgba(0.1, 0.84, 0.9, 1)
            }
        }
    }
}
