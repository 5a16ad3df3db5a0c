import QtQuick
import Kelo.Ui

// The full-window backdrop: a dark blue gradient from the top-left corner to
// the bottom-right one, a cyan glow from the top-right corner, a blue glow
// from the bottom-left, a soft tilted ellipse of light and a faint white
// veil. One opaque picture, painted once per size: a frame repaints only
// what moves above it and copies the backdrop beneath.
BackdropPicture {
    anchors.fill: parent
    startColor: Theme.backdropStart
    middleColor: Theme.backdropMiddle
    endColor: Theme.backdropEnd
    topRightGlow: Theme.glowCyan
    bottomLeftGlow: Theme.glowBlue
    ellipseCentre: Theme.ellipseStart
    ellipseRim: Theme.ellipseEnd
}
