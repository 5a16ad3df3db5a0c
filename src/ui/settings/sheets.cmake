# Files of the devices and plans sheets.
list(APPEND KELO_UI_SOURCES
    settings/DeviceCard.h settings/DeviceCard.cpp
    settings/PlanCard.h settings/PlanCard.cpp
    settings/SheetRules.h settings/SheetRules.cpp)
list(APPEND KELO_UI_QML
    settings/DevicesSheet.qml
    settings/DeviceCardView.qml
    settings/RenameDeviceDialog.qml
    settings/PlansSheet.qml
    settings/PlanCardView.qml
    settings/CycleChips.qml
    settings/PriceBlock.qml
    settings/SheetHeader.qml)
