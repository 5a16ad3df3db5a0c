pragma Singleton
import QtQuick

// The one design vocabulary of the screens: colours, radii, type sizes and
// faces. A screen names what it uses from here instead of repeating values.
QtObject {
    // Window-wide look.
    readonly property color tint: Qt.rgba(0.10, 0.73, 0.90, 1.0)
    readonly property color text: "white"
    readonly property color secondaryText: Qt.rgba(1, 1, 1, 0.7)
    readonly property color tertiaryText: Qt.rgba(1, 1, 1, 0.55)

    // Backdrop gradient, from the top-left corner to the bottom-right one,
    // and glows.
    readonly property color backdropStart: Qt.rgba(0.01, 0.04, 0.10, 1)
    readonly property color backdropMiddle: Qt.rgba(0.03, 0.09, 0.20, 1)
    readonly property color backdropEnd: Qt.rgba(0.02, 0.08, 0.17, 1)
    readonly property color glowCyan: Qt.rgba(0.06, 0.92, 0.98, 0.34)
    readonly property color glowBlue: Qt.rgba(0.26, 0.42, 1.0, 0.32)
    readonly property color ellipseStart: Qt.rgba(0.08, 0.92, 0.96, 0.28)
    readonly property color ellipseEnd: Qt.rgba(0.10, 0.55, 1.0, 0.10)

    // Cards.
    readonly property real cardRadius: 20
    readonly property color cardFill: Qt.rgba(0.10, 0.14, 0.22, 0.6)
    // The rim fades from the top-left corner to the bottom-right one.
    readonly property color cardRimStart: Qt.rgba(1, 1, 1, 0.36)
    readonly property color cardRimEnd: Qt.rgba(1, 1, 1, 0.08)
    readonly property color tileFill: Qt.rgba(1, 1, 1, 0.1)
    readonly property real tileRadius: 12
    readonly property real disabledOpacity: 0.55

    // Error banner palettes by tone: container, border, icon, message.
    readonly property var bannerPalettes: ({
        "authorization": { container: Qt.rgba(0.36, 0.10, 0.17, 0.95), border: Qt.rgba(1.0, 0.48, 0.60, 0.75),
                           icon: Qt.rgba(1.0, 0.82, 0.82, 1), message: Qt.rgba(1.0, 0.86, 0.90, 1) },
        "network": { container: Qt.rgba(0.34, 0.23, 0.07, 0.95), border: Qt.rgba(1.0, 0.77, 0.45, 0.78),
                     icon: Qt.rgba(1.0, 0.86, 0.58, 1), message: Qt.rgba(1.0, 0.93, 0.78, 1) },
        "generic": { container: Qt.rgba(0.10, 0.20, 0.34, 0.95), border: Qt.rgba(0.48, 0.73, 1.0, 0.78),
                     icon: Qt.rgba(0.72, 0.86, 1.0, 1), message: Qt.rgba(0.84, 0.92, 1.0, 1) }
    })

    // Faces: the rounded design, the plain system face, monospaced digits
    // and codes, colour emoji for flags, and the icon font.
    readonly property string roundedFont: "Comfortaa"
    readonly property string systemFont: "DejaVu Sans"
    readonly property string monoFont: "DejaVu Sans Mono"
    readonly property string emojiFont: "Noto Color Emoji"
    readonly property string iconFont: "Material Icons"

    // Text styles in pixels.
    readonly property int caption: 11
    readonly property int footnote: 12
    readonly property int subheadline: 13
    readonly property int callout: 14
    readonly property int body: 15
    readonly property int headline: 15
    readonly property int title3: 18
    readonly property int title2: 21
    readonly property int title: 26
    readonly property int largeTitle: 32

    // Motion.
    readonly property int screenSwitchMs: 550
    readonly property int revealMs: 600
}
