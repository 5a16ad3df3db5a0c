# Files of the welcome, sign-in and onboarding screens.
list(APPEND KELO_UI_SOURCES)
list(APPEND KELO_UI_QML welcome/WelcomeScreen.qml welcome/RussianOnboarding.qml welcome/EnglishOnboarding.qml)
