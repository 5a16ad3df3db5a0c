import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelo.Ui

// The plans on sale, one card each, where a billing cycle is picked and a
// checkout started. The sheet shows the first that applies of: a spinner
// while the plans load, the load's error, the "no plans" text, the list. It
// loads on opening only when no plans are held; the checkout page itself is
// opened by the window when the client reports its link.
Sheet {
    id: plansSheet
    objectName: "plansSheet"
    required property var win
    readonly property string shows: SheetRules.plansState(vm.plansLoading, vm.plansError, vm.plans.length)

    preferredWidth: 760
    preferredHeight: 620
    onDismissed: win.showPlansSheet = false
    Component.onCompleted: {
        if (vm.plans.length === 0)
            vm.refreshPlans()
    }

    component CentredText: PlainText {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 48)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.family: Theme.systemFont
        font.pixelSize: Theme.body
    }

    contentItem: ColumnLayout {
        spacing: 0

        SheetHeader {
            title: strings.text("plansAndPayment")
            readyButton.objectName: "plansReadyButton"
            onReadyClicked: plansSheet.close()
        }

        Item {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "plansLoading"
                anchors.centerIn: parent
                visible: plansSheet.shows === "loading"
                running: visible
                palette.dark: "white"
                Accessible.name: strings.text("plansAndPayment")
            }
            CentredText {
                objectName: "plansError"
                visible: plansSheet.shows === "error"
                text: visible ? vm.plansError : ""
                color: Qt.rgba(1, 1, 1, 0.9)
            }
            CentredText {
                objectName: "plansEmpty"
                visible: plansSheet.shows === "empty"
                text: strings.text("noPlansYet")
                color: Qt.rgba(1, 1, 1, 0.8)
            }

            // Cards are made only for what is on screen: the list may be long.
            ListView {
                id: list
                objectName: "plansList"
                anchors.fill: parent
                visible: plansSheet.shows === "list"
                clip: true
                spacing: 10
                topMargin: 8
                bottomMargin: 8
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }
                model: visible ? vm.plans : []
                delegate: ListRow {
                    id: row
                    required property var modelData
                    width: SheetRules.listWidth(list.width, measures.sideMargin, measures.contentMaxWidth)
                    height: card.implicitHeight
                    x: (list.width - width) / 2
                    PlanCardView {
                        id: card
                        width: row.width
                        plan: row.modelData
                    }
                }
            }
        }
    }
}
