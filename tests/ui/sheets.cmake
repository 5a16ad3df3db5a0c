# Tests of the devices and plans sheets.
kelo_add_test(tst_sheets_rules SOURCES tst_sheets_rules.cpp LIBS kelo_ui)
kelo_add_ui_test(tst_sheets_devices SOURCES tst_sheets_devices.cpp tst_sheets_support.h)
kelo_add_ui_test(tst_sheets_plans SOURCES tst_sheets_plans.cpp tst_sheets_support.h)
kelo_add_ui_test(tst_sheets_screenshots SOURCES tst_sheets_screenshots.cpp tst_sheets_support.h)
# The same pictures under Xvfb with the xcb platform and Mesa's OpenGL.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME tst_sheets_screenshots_xcb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1400x1000x24" $<TARGET_FILE:tst_sheets_screenshots>)
  get_test_property(tst_sheets_screenshots ENVIRONMENT sheets_screenshots_environment)
  list(FILTER sheets_screenshots_environment EXCLUDE REGEX "^QT_QPA_PLATFORM=")
  set_tests_properties(tst_sheets_screenshots_xcb PROPERTIES TIMEOUT 180 LABELS ui
    ENVIRONMENT "${sheets_screenshots_environment};QT_QPA_PLATFORM=xcb;KELO_EXPECT_OPENGL=1;LIBGL_ALWAYS_SOFTWARE=1")
endif()
