# Tests of the app shell: tray, root window, banner, entry flow, helpers.
kelo_add_ui_test(tst_shell_smoke SOURCES tst_shell_smoke.cpp)
kelo_add_test(tst_uirules SOURCES tst_uirules.cpp LIBS kelo_ui)
kelo_add_ui_test(tst_tray SOURCES tst_tray.cpp)
kelo_add_ui_test(tst_shell SOURCES tst_shell.cpp)
kelo_add_ui_test(tst_screenshots SOURCES tst_screenshots.cpp)
# The same pictures under Xvfb with the xcb platform and Mesa's OpenGL.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME tst_screenshots_xcb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1400x1000x24" $<TARGET_FILE:tst_screenshots>)
  get_test_property(tst_screenshots ENVIRONMENT screenshots_environment)
  list(FILTER screenshots_environment EXCLUDE REGEX "^QT_QPA_PLATFORM=")
  set_tests_properties(tst_screenshots_xcb PROPERTIES TIMEOUT 180 LABELS ui
    ENVIRONMENT "${screenshots_environment};QT_QPA_PLATFORM=xcb;KELO_EXPECT_OPENGL=1;LIBGL_ALWAYS_SOFTWARE=1")
endif()
kelo_add_ui_test(tst_viewmodelface SOURCES tst_viewmodelface.cpp)
