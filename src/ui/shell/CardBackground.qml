import QtQuick
import Kelo.Ui

// The glass behind a card, in the design's colours (see CardGlass).
CardGlass {
    accent: Theme.tint
    radius: Theme.cardRadius
    fill: Theme.cardFill
    rimStart: Theme.cardRimStart
    rimEnd: Theme.cardRimEnd
    // Drawn one to one, so the picture keeps its edges and the software
    // renderer copies it instead of filtering it.
    smooth: false
}
