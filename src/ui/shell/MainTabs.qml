import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelo.Ui

// The two tabs of a signed-in user: Home and Settings. Only the selected
// tab's screen exists; the selection lives in the window's state.
Item {
    id: tabs
    objectName: "mainTabs"
    required property var win

    component TabItem: TabButton {
        id: tabButton
        property string symbol
        Accessible.name: text
        implicitHeight: 38
        contentItem: Row {
            spacing: 8
            Icon {
                symbol: tabButton.symbol
                size: 18
                color: tabButton.checked ? Theme.tint : Theme.secondaryText
                anchors.verticalCenter: parent.verticalCenter
            }
            PlainText {
                text: tabButton.text
                color: tabButton.checked ? Theme.text : Theme.secondaryText
                font.family: Theme.roundedFont
                font.pixelSize: Theme.callout
                font.weight: Font.DemiBold
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        background: Rectangle {
            radius: 10
            color: tabButton.checked ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
            border.width: tabButton.visualFocus ? 2 : 0
            border.color: Theme.tint
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: bar
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 10
            Layout.bottomMargin: 4
            spacing: 4
            padding: 4
            currentIndex: tabs.win.selectedTab
            onCurrentIndexChanged: tabs.win.selectedTab = currentIndex
            background: Rectangle { radius: 13; color: Qt.rgba(1, 1, 1, 0.06); border.width: 1; border.color: Qt.rgba(1, 1, 1, 0.1) }

            TabItem {
                objectName: "tabHome"
                text: strings.text("home")
                symbol: "shield.lefthalf.filled"
                width: implicitWidth + 28
            }
            TabItem {
                objectName: "tabSettings"
                text: strings.text("settings")
                symbol: "slider.horizontal.3"
                width: implicitWidth + 28
            }
        }

        // Home is part of the window's start; the settings screen's file is
        // read when its tab is first chosen.
        Loader {
            id: tabLoader
            Layout.fillWidth: true
            Layout.fillHeight: true
            readonly property bool showsHome: tabs.win.selectedTab === 0
            onShowsHomeChanged: showSelectedTab()
            Component.onCompleted: showSelectedTab()

            function showSelectedTab() {
                if (showsHome)
                    sourceComponent = homeTab
                else
                    setSource(Qt.resolvedUrl("../settings/SettingsScreen.qml"), { win: tabs.win })
            }
        }
    }

    Component {
        id: homeTab
        HomeScreen { win: tabs.win }
    }
}
