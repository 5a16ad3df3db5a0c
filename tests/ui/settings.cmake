# Tests of the settings tab.
kelo_add_test(tst_settings_rules SOURCES tst_settings_rules.cpp LIBS kelo_ui)
kelo_add_ui_test(tst_settings SOURCES tst_settings.cpp)
kelo_add_ui_test(tst_settings_split SOURCES tst_settings_split.cpp)
# The settings pictures also under Xvfb with the xcb platform and Mesa's OpenGL.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME tst_settings_xcb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1400x1000x24" $<TARGET_FILE:tst_settings> cardsInOrderAndTermsLink)
  get_test_property(tst_settings ENVIRONMENT settings_environment)
  list(FILTER settings_environment EXCLUDE REGEX "^QT_QPA_PLATFORM=")
  set_tests_properties(tst_settings_xcb PROPERTIES TIMEOUT 180 LABELS ui
    ENVIRONMENT "${settings_environment};QT_QPA_PLATFORM=xcb;LIBGL_ALWAYS_SOFTWARE=1")
endif()
