# Tests of the settings tab.
kelo_add_test(tst_settings_rules SOURCES tst_settings_rules.cpp LIBS kelo_ui)
kelo_add_ui_test(tst_settings SOURCES tst_settings.cpp)
kelo_add_ui_test(tst_settings_split SOURCES tst_settings_split.cpp)
kelo_add_xcb_variant(tst_settings cardsInOrderAndTermsLink)
