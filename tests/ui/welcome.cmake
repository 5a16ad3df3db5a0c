# Tests of the welcome, sign-in and onboarding screens.
kelo_add_test(tst_welcomeauth SOURCES tst_welcomeauth.cpp LIBS kelo_ui)
kelo_add_ui_test(tst_welcome SOURCES tst_welcome.cpp)
kelo_add_ui_test(tst_welcome_screens SOURCES tst_welcome_screens.cpp)
kelo_add_ui_test(tst_welcome_screenshots SOURCES tst_welcome_screenshots.cpp)
kelo_add_xcb_variant(tst_welcome_screenshots)
