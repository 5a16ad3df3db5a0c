# Tests of the welcome, sign-in and onboarding screens.
kelo_add_test(tst_welcomeauth SOURCES tst_welcomeauth.cpp LIBS kelo_ui)
kelo_add_ui_test(tst_welcome SOURCES tst_welcome.cpp)
kelo_add_ui_test(tst_welcome_screens SOURCES tst_welcome_screens.cpp)
kelo_add_ui_test(tst_welcome_screenshots SOURCES tst_welcome_screenshots.cpp)
# The same pictures under Xvfb with the xcb platform and Mesa's OpenGL.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME tst_welcome_screenshots_xcb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1400x1000x24" $<TARGET_FILE:tst_welcome_screenshots>)
  get_test_property(tst_welcome_screenshots ENVIRONMENT welcome_screenshots_environment)
  list(FILTER welcome_screenshots_environment EXCLUDE REGEX "^QT_QPA_PLATFORM=")
  set_tests_properties(tst_welcome_screenshots_xcb PROPERTIES TIMEOUT 180 LABELS ui
    ENVIRONMENT "${welcome_screenshots_environment};QT_QPA_PLATFORM=xcb;LIBGL_ALWAYS_SOFTWARE=1")
endif()
