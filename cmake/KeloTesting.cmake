# The offscreen platform's screen for tests: the size of the Xvfb screens the
# xcb variants run on, so that the main window opens at its full first size
# (the offscreen default screen is smaller, and the window is fitted to it).
set(KELO_TEST_SCREEN ${CMAKE_BINARY_DIR}/test-screen.json)
file(WRITE ${KELO_TEST_SCREEN}
  [=[{ "screens": [ { "name": "test", "x": 0, "y": 0, "width": 1400, "height": 1000, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] }]=])

# kelo_add_test(<name> SOURCES <files...> LIBS <targets...>)
# Builds one QtTest executable and registers it with CTest. Every test runs
# offscreen with its own config, cache and runtime directories so that no test
# touches the user's real settings, keychain copy or tunnel registry.
function(kelo_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # A failed QCOMPARE of a std::optional prints both sides in every test.
  target_compile_options(${name} PRIVATE "SHELL:-include ${PROJECT_SOURCE_DIR}/tests/support/OptionalCompare.h")
  set(home ${CMAKE_BINARY_DIR}/test-home/${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${KELO_TEST_SCREEN};HOME=${home};XDG_CONFIG_HOME=${home}/config;XDG_CACHE_HOME=${home}/cache;XDG_DATA_HOME=${home}/data;XDG_RUNTIME_DIR=${home}/run;KELO_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
  file(MAKE_DIRECTORY ${home}/config ${home}/cache ${home}/data ${home}/run)
  file(CHMOD ${home}/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()
