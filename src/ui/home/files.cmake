# Files of the home tab (power card, location sheet, metrics).
list(APPEND KELO_UI_SOURCES home/HomeRules.h home/HomeRules.cpp home/PowerBase.h home/PowerBase.cpp
    home/PowerFace.h home/PowerFace.cpp home/SweepRing.h home/SweepRing.cpp)
list(APPEND KELO_UI_QML
    home/HomeScreen.qml
    home/PowerButton.qml
    home/FlagBadge.qml
    home/MetricsCard.qml
    home/LocationSheet.qml
)
