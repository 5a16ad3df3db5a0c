# Tests of the home tab.
kelo_add_test(tst_homerules SOURCES tst_homerules.cpp LIBS kelo_ui)
kelo_add_test(tst_countrynames SOURCES tst_countrynames.cpp LIBS kelo_ui)
kelo_add_ui_test(tst_home SOURCES tst_home.cpp)
kelo_add_ui_test(tst_powerbutton SOURCES tst_powerbutton.cpp)
kelo_add_xcb_variant(tst_powerbutton)
kelo_add_scaled_variant(tst_powerbutton 1.5 pulseDrawnWhole)
