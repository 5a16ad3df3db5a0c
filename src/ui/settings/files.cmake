# Files of the settings tab (subscription, automation, split tunnel, diagnostics).
list(APPEND KELO_UI_SOURCES)
list(APPEND KELO_UI_QML settings/SettingsScreen.qml)
