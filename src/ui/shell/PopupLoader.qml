import QtQuick

// Makes a popup (a sheet or a cover) while `shown` is true and destroys it
// when `shown` turns false, so nothing of a closed popup stays alive.
QtObject {
    id: loader
    property bool shown: false
    property Component component
    property Item parentItem
    property var instance: null

    onShownChanged: sync()
    Component.onCompleted: sync()

    function sync() {
        if (shown && instance === null) {
            instance = component.createObject(parentItem)
            instance.open()
        } else if (!shown && instance !== null) {
            const popup = instance
            instance = null
            popup.close()
            popup.destroy()
        }
    }
}
