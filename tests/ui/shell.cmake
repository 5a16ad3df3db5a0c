# Tests of the app shell: tray, root window, banner, entry flow, helpers.
kelo_add_ui_test(tst_shell_smoke SOURCES tst_shell_smoke.cpp)
kelo_add_test(tst_uirules SOURCES tst_uirules.cpp LIBS kelo_ui)
kelo_add_ui_test(tst_tray SOURCES tst_tray.cpp)
kelo_add_ui_test(tst_shell SOURCES tst_shell.cpp)
kelo_add_ui_test(tst_screenshots SOURCES tst_screenshots.cpp)
kelo_add_xcb_variant(tst_screenshots)
kelo_add_ui_test(tst_viewmodelface SOURCES tst_viewmodelface.cpp)
# The window on small screens: the same test offscreen (a large screen)
# and on Xvfb screens of 1280x720 and 1024x600.
kelo_add_ui_test(tst_windowfit SOURCES tst_windowfit.cpp)
if(XVFB_RUN)
  get_test_property(tst_windowfit ENVIRONMENT fit_environment)
  list(FILTER fit_environment EXCLUDE REGEX "^QT_QPA_PLATFORM=")
  foreach(screen 1280x720 1024x600)
    add_test(NAME tst_windowfit_${screen}
             COMMAND ${XVFB_RUN} -a -s "-screen 0 ${screen}x24" $<TARGET_FILE:tst_windowfit>)
    set_tests_properties(tst_windowfit_${screen} PROPERTIES TIMEOUT 180 LABELS "ui;xcb"
      ENVIRONMENT "${fit_environment};QT_QPA_PLATFORM=xcb;LIBGL_ALWAYS_SOFTWARE=1")
  endforeach()
endif()
