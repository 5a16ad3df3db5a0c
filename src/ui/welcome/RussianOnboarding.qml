import QtQuick
import Kelo.Ui

// The first-run cover for the Russian interface. Its texts are Russian in
// any language, except the Continue label.
OnboardingCover {
    id: cover
    objectName: "onboardingRu"
    title: "KELO VPN"
    subtitle: "Как пользоваться приложением"
    pills: [
        { title: "API Key", subtitle: "из Telegram", icon: "paperplane.fill" },
        { title: "1 Tap", subtitle: "быстрое подключение", icon: "shield.lefthalf.filled" }
    ]
    steps: [
        { icon: "paperplane.fill", title: "Шаг 1", text: "Выберите способ входа: API-ключ или email и пароль." },
        { icon: "person.badge.key.fill", title: "Шаг 2",
          text: "API-ключ можно взять в Telegram-боте или в личном кабинете." },
        { icon: "location.fill", title: "Шаг 3",
          text: "После входа выберите локацию и нажмите большую кнопку подключения." },
        { icon: "gearshape.2.fill", title: "Шаг 4",
          text: "При необходимости настройте split tunnel в разделе настроек." }
    ]
    stepsAccent: Qt.rgba(0.12, 0.72, 0.96, 1)

    // The flag is stored first, so the cover never closes without it.
    onContinueClicked: {
        vm.markOnboardingSeen("ru")
        cover.win.showRussianOnboarding = false
    }
}
