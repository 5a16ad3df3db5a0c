import QtQuick

// A row of a list whose rows are made only while on screen. When the
// keyboard focus enters the row (Tab onto one of its buttons), the list
// brings the row into view, which makes the rows after it: Tab then goes on
// to them instead of stopping at the last row made.
FocusScope {
    required property int index
    onActiveFocusChanged: {
        if (activeFocus)
            ListView.view.positionViewAtIndex(index, ListView.Contain)
    }
}
