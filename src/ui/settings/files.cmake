# Files of the settings tab (subscription, automation, split tunnel, diagnostics).
list(APPEND KELO_UI_SOURCES
    settings/SettingsRules.h settings/SettingsRules.cpp
    settings/SplitSites.h settings/SplitSites.cpp
    settings/SubscriptionTexts.h settings/SubscriptionTexts.cpp)
list(APPEND KELO_UI_QML
    settings/SettingsScreen.qml
    settings/SettingsButton.qml
    settings/SettingsSwitch.qml
    settings/SubscriptionCard.qml
    settings/AutomationCard.qml
    settings/SplitTunnelCard.qml
    settings/DiagnosticsCard.qml)
