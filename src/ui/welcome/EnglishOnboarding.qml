import QtQuick
import Kelo.Ui

// The first-run cover for the English interface. The subtitle and the last
// step follow the interface language; the rest is English.
OnboardingCover {
    id: cover
    objectName: "onboardingEn"
    title: "KELO VPN Premium"
    subtitle: strings.text("onboardingTitle")
    steps: [
        { icon: "location.fill", title: "Choose Sign-in Method",
          text: "Sign in either with API key or with email and password." },
        { icon: "person.badge.key.fill", title: "Get Access Credentials",
          text: "API key is available in Telegram bot and in your web account." },
        { icon: "shield.lefthalf.filled", title: "Connect Securely", text: strings.text("onboardingStepConnect") }
    ]
    stepsAccent: Qt.rgba(0.16, 0.52, 0.97, 1)

    // The flag is stored first, so the cover never closes without it.
    onContinueClicked: {
        vm.markOnboardingSeen("en")
        cover.win.showEnglishOnboarding = false
    }
}
