# Tests of the devices and plans sheets.
kelo_add_test(tst_sheets_rules SOURCES tst_sheets_rules.cpp LIBS kelo_ui)
kelo_add_ui_test(tst_sheets_devices SOURCES tst_sheets_devices.cpp tst_sheets_support.h)
kelo_add_ui_test(tst_sheets_plans SOURCES tst_sheets_plans.cpp tst_sheets_support.h)
kelo_add_ui_test(tst_sheets_screenshots SOURCES tst_sheets_screenshots.cpp tst_sheets_support.h)
kelo_add_xcb_variant(tst_sheets_screenshots)
