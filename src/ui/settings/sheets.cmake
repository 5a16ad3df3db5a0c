# Files of the devices and plans sheets.
list(APPEND KELO_UI_SOURCES)
list(APPEND KELO_UI_QML settings/DevicesSheet.qml settings/PlansSheet.qml)
