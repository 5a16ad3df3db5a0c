import QtQuick

// Makes a popup (a sheet or a cover) from its file while `shown` is true and
// destroys it when `shown` turns false, so nothing of a closed popup stays
// alive. The file is read when the popup first opens: the window's start
// does not load the types of the popups it does not show.
QtObject {
    id: loader
    property bool shown: false
    // Resolved by the caller (Qt.resolvedUrl): a relative address would be
    // read against this file.
    property url source
    // The popup's initial properties, its required ones among them.
    property var properties: ({})
    property Item parentItem
    property var instance: null
    // Made from `source` on the first opening.
    property Component component: null

    onShownChanged: sync()
    Component.onCompleted: sync()

    function sync() {
        if (shown && instance === null) {
            if (component === null)
                component = Qt.createComponent(source)
            instance = component.createObject(parentItem, properties)
            instance.open()
        } else if (!shown && instance !== null) {
            const popup = instance
            instance = null
            popup.close()
            popup.destroy()
        }
    }
}
