import QtQuick

// A text drawn exactly as given. Text left on its default format renders any
// string that looks like HTML, so a country name, device name or error from
// the backend could grow, link to a file or make the window fetch an image.
// Every screen draws its texts with this (or PlainLabel), never with Text.
Text {
    textFormat: Text.PlainText
}
