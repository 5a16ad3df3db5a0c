import QtQuick
import QtQuick.Controls

// A label (a text with a background and padding) drawn exactly as given; see
// PlainText for why screens never use Label itself.
Label {
    textFormat: Text.PlainText
}
