import QtQuick
import Kelo.Ui

// Three soft circles behind the welcome cards. When `shifted` turns true
// each drifts once to its second place over 6 s; nothing repeats.
Item {
    id: glowLayer
    property bool shifted: false

    // Moves a circle's centre by (dx, dy) from the layer's centre. The layer
    // is reached as `parent`: inside the component the circle's own
    // properties come before this file's ids.
    component Drifting: SoftCircle {
        property real dx
        property real dy
        x: parent.width / 2 + dx - width / 2
        y: parent.height / 2 + dy - height / 2
        Behavior on dx { NumberAnimation { duration: 6000; easing.type: Easing.InOutQuad } }
        Behavior on dy { NumberAnimation { duration: 6000; easing.type: Easing.InOutQuad } }
    }

    Drifting {
        objectName: "welcomeGlowCircle1"
        diameter: 260; blur: 28
        color: Qt.rgba(0.22, 0.72, 1.0, 0.22)
        dx: glowLayer.shifted ? -90 : -130
        dy: glowLayer.shifted ? -280 : -240
    }
    Drifting {
        objectName: "welcomeGlowCircle2"
        diameter: 220; blur: 26
        color: Qt.rgba(0.10, 0.94, 0.88, 0.16)
        dx: glowLayer.shifted ? 130 : 90
        dy: glowLayer.shifted ? 170 : 210
    }
    Drifting {
        objectName: "welcomeGlowCircle3"
        diameter: 170; blur: 22
        color: Qt.rgba(1, 1, 1, 0.09)
        dx: glowLayer.shifted ? 50 : 80
        dy: glowLayer.shifted ? -30 : -5
    }
}
