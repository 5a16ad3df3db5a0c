# Tests of the welcome, sign-in and onboarding screens.
kelo_add_test(tst_welcomeauth SOURCES tst_welcomeauth.cpp LIBS kelo_ui)
