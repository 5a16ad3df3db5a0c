# Tests of the app shell: tray, root window, banner, entry flow, helpers.
kelo_add_ui_test(tst_shell_smoke SOURCES tst_shell_smoke.cpp)
