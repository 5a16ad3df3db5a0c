# Files of the home tab (power card, location sheet, metrics).
list(APPEND KELO_UI_SOURCES)
list(APPEND KELO_UI_QML home/HomeScreen.qml)
