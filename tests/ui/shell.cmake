# Tests of the app shell: tray, root window, banner, entry flow, helpers.
kelo_add_ui_test(tst_shell_smoke SOURCES tst_shell_smoke.cpp)
kelo_add_test(tst_uirules SOURCES tst_uirules.cpp LIBS kelo_ui)
kelo_add_ui_test(tst_tray SOURCES tst_tray.cpp)
kelo_add_ui_test(tst_shell SOURCES tst_shell.cpp)
kelo_add_ui_test(tst_screenshots SOURCES tst_screenshots.cpp)
kelo_add_xcb_variant(tst_screenshots)
kelo_add_ui_test(tst_viewmodelface SOURCES tst_viewmodelface.cpp)
kelo_add_ui_test(tst_unusablesettings SOURCES tst_unusablesettings.cpp)
