# Files of the welcome, sign-in and onboarding screens.
list(APPEND KELO_UI_SOURCES welcome/WelcomeAuth.h welcome/WelcomeAuth.cpp welcome/ButtonSheen.h welcome/ButtonSheen.cpp)
list(APPEND KELO_UI_QML
    welcome/WelcomeScreen.qml
    welcome/WelcomeCard.qml
    welcome/WelcomeGlowLayer.qml
    welcome/SoftCircle.qml
    welcome/WelcomeAuthCard.qml
    welcome/ModeChip.qml
    welcome/NoticeRow.qml
    welcome/AuthField.qml
    welcome/ApiKeyField.qml
    welcome/WelcomeButton.qml
    welcome/OnboardingCover.qml
    welcome/OnboardingRow.qml
    welcome/PremiumPill.qml
    welcome/RussianOnboarding.qml
    welcome/EnglishOnboarding.qml
)
