import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Kelo.Ui

// The main window. It is made anew each time the window opens and holds the
// window's own presentation state: what is typed, which sheet or cover is
// up, the animation switches and the pending-hide tokens. Closing the window
// drops all of it; the client state lives on in `vm`.
ApplicationWindow {
    id: root
    objectName: "mainWindow"
    title: platform.demo ? "KELO VPN (demo)" : "KELO VPN"
    // The first size; the shell shrinks it to fit a smaller screen.
    width: 1120
    height: 840
    // Room for the plans sheet while it is open, within the available area
    // of the window's screen (the shell keeps `screenRoom` up to date).
    property size screenRoom: Qt.size(784, 644)
    minimumWidth: Math.min(showPlansSheet ? 784 : 480, screenRoom.width)
    minimumHeight: Math.min(showPlansSheet ? 644 : 480, screenRoom.height)
    color: Theme.backdropStart
    palette.highlight: Theme.tint
    palette.window: Theme.backdropStart
    palette.windowText: Theme.text
    palette.text: Theme.text
    palette.buttonText: Theme.text
    palette.placeholderText: Theme.tertiaryText
    font.family: Theme.roundedFont

    // Presentation state of this window.
    property int selectedTab: 0
    property string welcomeAuthMode: "apiKey"
    property string welcomeAPIKey: ""
    property string welcomeEmail: ""
    property string welcomePassword: ""
    property string welcomeConfirmPassword: ""
    property string welcomeReferralCode: ""
    property string welcomeResetToken: ""
    property bool showDevicesSheet: false
    property bool showPlansSheet: false
    property bool showLocationSheet: false
    property bool locationSheetDidAttemptLoad: false
    property bool showRenameDeviceAlert: false
    property string renameDeviceCode: ""
    property string renameDeviceName: ""
    property string newSplitSiteText: ""
    property bool animatePulse: false
    property bool revealMetrics: false
    property bool showEnglishOnboarding: false
    property bool showRussianOnboarding: false
    property bool showReferralCopiedToast: false
    property bool hasPresentedEntryFlowInActiveCycle: false
    property int errorBannerToken: 0
    property var welcomeSuccessText: null
    property int welcomeSuccessToken: 0
    property bool welcomeGlowShift: false

    // The banner's text: the error trimmed, empty when there is none to show.
    readonly property string normalizedInlineError: strings.bannerMessage(vm.lastError)
    // The error value this window last saw; the view model reports every
    // write, also of an equal value, and only real changes count here.
    property var lastSeenError: null
    // Activation reports returns to the app only. A window made while the
    // app is inactive becomes active as it starts; that first activation is
    // the window's own start, not a return.
    property bool seenFirstActivation: false
    // The window's backdrop picture, for pictures that paint what lies
    // under them.
    readonly property BackdropPicture backdrop: backdropPicture

    // Ends text editing: no field keeps the keyboard focus.
    function clearFocus() {
        for (let i = 0; i < 8 && root.activeFocusItem && root.activeFocusItem !== root.contentItem; ++i)
            root.activeFocusItem.focus = false
    }

    function scheduleErrorBannerAutoHide() {
        if (normalizedInlineError === "")
            return
        const token = ++errorBannerToken
        platform.after(6000, root, function() {
            if (root.errorBannerToken !== token || root.normalizedInlineError === "")
                return
            vm.clearLastError()
        })
    }

    function presentEntryFlowIfNeeded() {
        if (strings.isRussian()) {
            if (vm.onboardingSeen("ru") || hasPresentedEntryFlowInActiveCycle)
                return
            if (showRussianOnboarding || showEnglishOnboarding)
                return
            hasPresentedEntryFlowInActiveCycle = true
            showRussianOnboarding = true
            return
        }
        if (hasPresentedEntryFlowInActiveCycle || normalizedInlineError !== "")
            return
        if (showRussianOnboarding || showEnglishOnboarding)
            return
        hasPresentedEntryFlowInActiveCycle = true
        if (vm.onboardingSeen("en"))
            return
        showEnglishOnboarding = true
    }

    // The app became active again: restore from the system's tunnel, poll
    // once, and offer the entry flow.
    function handleAppActivated() {
        vm.refreshRuntimeStatusFromSystem()
        presentEntryFlowIfNeeded()
    }

    // The first screen appears as it is; later switches (sign-in, log-out)
    // move the new screen in.
    property bool screensShown: false
    Component.onCompleted: {
        lastSeenError = vm.lastError
        seenFirstActivation = Qt.application.state === Qt.ApplicationActive
        screensShown = true
        // An error set while the window was closed (or left up at closing)
        // is new to this window: it hides as any other does.
        scheduleErrorBannerAutoHide()
    }

    // Looks at the error once the current event-loop turn is over, so a
    // value that is put and taken back within one turn (the success texts
    // the sign-in card moves into its own row) is never seen, just as no
    // frame ever drew it.
    function noteLastError() {
        const value = vm.lastError
        if (value === root.lastSeenError)
            return
        root.lastSeenError = value
        root.scheduleErrorBannerAutoHide()
    }

    Connections {
        target: vm
        function onLastErrorChanged() {
            Qt.callLater(root.noteLastError)
        }
        function onPaymentCheckoutURLChanged() {
            const url = vm.paymentCheckoutURL
            if (url === null)
                return
            platform.openCheckoutLink(url)
            vm.clearPaymentCheckoutURL()
        }
    }

    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state !== Qt.ApplicationActive)
                return
            if (!root.seenFirstActivation) {
                root.seenFirstActivation = true
                return
            }
            root.handleAppActivated()
        }
    }

    // Everything below the covers: the screen and the banner. It ignores
    // input while the client is busy.
    Item {
        id: content
        anchors.fill: parent
        enabled: !vm.isBusy

        PremiumBackground { id: backdropPicture }

        Item {
            id: screenHost
            anchors.fill: parent

            Loader {
                id: welcomeLoader
                anchors.fill: parent
                active: !vm.hasAPIKey
                sourceComponent: WelcomeScreen { win: root }
                onLoaded: if (root.screensShown) enter.start()
                NumberAnimation {
                    id: enter
                    target: welcomeLoader.item
                    properties: "opacity"
                    from: 0; to: 1
                    duration: Theme.screenSwitchMs
                    easing.type: Easing.OutCubic
                }
            }
            Loader {
                id: tabsLoader
                anchors.fill: parent
                active: vm.hasAPIKey
                sourceComponent: MainTabs { win: root }
                onLoaded: if (root.screensShown) tabsEnter.start()
                ParallelAnimation {
                    id: tabsEnter
                    NumberAnimation {
                        target: tabsLoader.item; property: "opacity"
                        from: 0; to: 1; duration: Theme.screenSwitchMs; easing.type: Easing.OutCubic
                    }
                    NumberAnimation {
                        target: tabsLoader.item; property: "x"
                        from: 48; to: 0; duration: Theme.screenSwitchMs; easing.type: Easing.OutBack
                        easing.overshoot: 0.6
                    }
                }
            }
        }

        ErrorBanner {
            id: banner
            visible: root.normalizedInlineError !== ""
            message: root.normalizedInlineError
            z: 10
            width: Math.min(measures.contentMaxWidth, parent.width - 2 * measures.sideMargin)
            anchors.horizontalCenter: parent.horizontalCenter
            y: visible ? 10 : -height
            opacity: visible ? 1 : 0
            Behavior on y { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
            Behavior on opacity { NumberAnimation { duration: 200 } }
        }
    }

    // A tap on an empty part of the window, scroll areas included, ends
    // text editing; the controls under the tap get it as before.
    WindowTaps {
        window: root
        onTappedAway: if (!vm.isBusy) root.clearFocus()
    }

    // Sheets and covers live in the window's overlay. The sheets lock
    // themselves while the client is busy; the covers stay usable.
    PopupLoader {
        shown: root.showLocationSheet
        parentItem: root.contentItem
        source: Qt.resolvedUrl("../home/LocationSheet.qml")
        properties: ({ win: root })
    }
    PopupLoader {
        shown: root.showDevicesSheet
        parentItem: root.contentItem
        source: Qt.resolvedUrl("../settings/DevicesSheet.qml")
        properties: ({ win: root })
    }
    PopupLoader {
        shown: root.showPlansSheet
        parentItem: root.contentItem
        source: Qt.resolvedUrl("../settings/PlansSheet.qml")
        properties: ({ win: root })
    }
    PopupLoader {
        shown: root.showRussianOnboarding
        parentItem: root.contentItem
        source: Qt.resolvedUrl("../welcome/RussianOnboarding.qml")
        properties: ({ win: root })
    }
    PopupLoader {
        shown: root.showEnglishOnboarding
        parentItem: root.contentItem
        source: Qt.resolvedUrl("../welcome/EnglishOnboarding.qml")
        properties: ({ win: root })
    }
}
