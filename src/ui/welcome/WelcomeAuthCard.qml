import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelo.Ui

// The sign-in card: the mode chips, the success and error notices, the
// fields of the current mode and the primary button. The rules (which
// fields, when the button works, what a submission does) live in
// WelcomeAuth; the card binds to them.
ColumnLayout {
    id: card
    required property var win
    required property WelcomeAuth auth

    readonly property string mode: win.welcomeAuthMode
    readonly property var shownFields: auth.fields(mode)
    readonly property string successMessage: strings.bannerMessage(win.welcomeSuccessText)
    readonly property string errorMessage: strings.bannerMessage(vm.lastError)
    readonly property bool canSubmit: auth.canSubmitForm(mode, win.welcomeAPIKey, win.welcomeEmail,
                                                         win.welcomePassword, win.welcomeConfirmPassword,
                                                         win.welcomeResetToken)

    spacing: 10

    function hasField(name) {
        return shownFields.indexOf(name) >= 0
    }

    // A chip sets its mode, drops the error (not the success notice) and
    // ends editing; every typed text stays.
    function selectMode(chipMode) {
        win.welcomeAuthMode = chipMode
        vm.clearLastError()
        win.clearFocus()
    }

    component Chip: ModeChip {
        required property string mode
        required property string labelKey
        objectName: "authChip_" + mode
        text: strings.text(labelKey)
        selected: card.auth.chipSelected(mode, card.mode)
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        // A chip whose label takes two lines makes its row taller, and its
        // neighbour grows with it.
        Layout.fillHeight: true
        onClicked: card.selectMode(mode)
    }

    ColumnLayout {
        spacing: 8
        Layout.fillWidth: true
        RowLayout {
            spacing: 6
            Layout.fillWidth: true
            Chip { mode: "apiKey"; labelKey: "authMethodApiKey" }
            Chip { mode: "emailLogin"; labelKey: "authMethodEmailLogin" }
        }
        RowLayout {
            spacing: 6
            Layout.fillWidth: true
            Chip { mode: "emailRegister"; labelKey: "authMethodEmailRegister" }
            Chip { mode: "passwordForgot"; labelKey: "authMethodPasswordReset" }
        }
    }

    NoticeRow {
        objectName: "welcomeSuccessRow"
        visible: card.successMessage !== ""
        symbol: "checkmark.circle.fill"
        title: strings.pick("Готово", "Done")
        message: card.successMessage
        accent: Qt.rgba(0.55, 0.96, 0.78, 1)
        fill: Qt.rgba(0.1, 0.33, 0.24, 0.9)
        Layout.fillWidth: true
    }
    NoticeRow {
        objectName: "welcomeErrorRow"
        visible: card.errorMessage !== ""
        symbol: "exclamationmark.triangle.fill"
        // One title for every message, whichever screen set it; only the
        // global banner words its title by the message.
        title: strings.pick("Ошибка авторизации", "Authorization error")
        message: card.errorMessage
        accent: Qt.rgba(1.0, 0.78, 0.42, 1)
        fill: Qt.rgba(0.34, 0.17, 0.13, 0.88)
        Layout.fillWidth: true
    }

    ApiKeyField {
        visible: card.hasField("APIKey")
        text: card.win.welcomeAPIKey
        onTextChanged: card.win.welcomeAPIKey = text
        onEditingDone: card.win.clearFocus()
        Layout.fillWidth: true
    }
    PlainText {
        objectName: "welcomeKeyHint"
        visible: card.hasField("APIKey") && strings.isRussian()
        text: "Нет API ключа? Нажмите кнопку ниже и получите его в Telegram-боте."
        color: Qt.rgba(1, 1, 1, 0.82)
        font.family: Theme.roundedFont
        font.pixelSize: Theme.footnote
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    WelcomeButton {
        objectName: "telegramButton"
        visible: card.hasField("APIKey") && strings.isRussian()
        text: strings.text("getApiInTelegram")
        shifted: card.win.welcomeGlowShift
        Layout.fillWidth: true
        onClicked: platform.openTelegramBot()
    }

    AuthField {
        objectName: "welcomeEmailField"
        visible: card.hasField("Email")
        placeholderText: strings.text("emailField")
        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        text: card.win.welcomeEmail
        onTextChanged: card.win.welcomeEmail = text
        Layout.fillWidth: true
    }
    AuthField {
        objectName: "welcomeResetTokenField"
        visible: card.hasField("ResetToken")
        placeholderText: strings.text("resetTokenField")
        text: card.win.welcomeResetToken
        onTextChanged: card.win.welcomeResetToken = text
        Layout.fillWidth: true
    }
    AuthField {
        objectName: "welcomePasswordField"
        visible: card.hasField("Password")
        placeholderText: strings.text("passwordField")
        echoMode: TextInput.Password
        text: card.win.welcomePassword
        onTextChanged: card.win.welcomePassword = text
        Layout.fillWidth: true
    }
    AuthField {
        objectName: "welcomeConfirmPasswordField"
        visible: card.hasField("ConfirmPassword")
        placeholderText: strings.text("confirmPasswordField")
        echoMode: TextInput.Password
        text: card.win.welcomeConfirmPassword
        onTextChanged: card.win.welcomeConfirmPassword = text
        Layout.fillWidth: true
    }
    AuthField {
        objectName: "welcomeReferralField"
        visible: card.hasField("ReferralCode")
        placeholderText: strings.pick("Реферальный номер (необязательно)", "Referral number (optional)")
        text: card.win.welcomeReferralCode
        onTextChanged: card.win.welcomeReferralCode = text
        Layout.fillWidth: true
    }

    WelcomeButton {
        objectName: "welcomePrimaryButton"
        text: strings.text(card.auth.primaryLabelKey(card.mode))
        shifted: card.win.welcomeGlowShift
        enabled: card.canSubmit && !vm.isBusy
        Layout.fillWidth: true
        onClicked: {
            card.win.clearFocus()
            card.auth.submit()
        }
    }
}
