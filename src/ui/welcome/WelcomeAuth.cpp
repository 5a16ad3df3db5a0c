/*
 * Holds the sign-in card's rules and runs its submission against the view model. The card's state
 * lives as welcome* properties on a window object: submit reads them into a WelcomeForm, checks
 * the passwords and starts the mode's coroutine. finish then awaits that coroutine and, on
 * success, has applySuccess write the next mode, texts and cleared fields back to the window. Mode
 * names map to WelcomeMode through one table shared by parseMode, modeName and the QML-facing
 * methods, and a notice that went up is reported through the noticeShown signal.
 */
#include "WelcomeAuth.h"

#include "AppStrings.h"
#include "ClientViewModel.h"

#include <QVariant>

#include <array>
#include <utility>

namespace {

struct ModeName {
    WelcomeMode mode;
    const char* name;
};

// The names QML uses for the modes; parseMode and modeName both walk this table, so an enum value
// without a row here makes modeName reach Q_UNREACHABLE.
constexpr std::array<ModeName, 5> kModeNames{{
    {WelcomeMode::apiKey, "apiKey"},
    {WelcomeMode::emailLogin, "emailLogin"},
    {WelcomeMode::emailRegister, "emailRegister"},
    {WelcomeMode::passwordForgot, "passwordForgot"},
    {WelcomeMode::passwordReset, "passwordReset"},
}};

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

// Only registration and reset carry a second password field to compare.
bool asksForConfirmation(WelcomeMode mode)
{
    return mode == WelcomeMode::emailRegister || mode == WelcomeMode::passwordReset;
}

QString text(AppStrings::Key key)
{
    return AppStrings::text(key);
}

// The operation of a mode, started at once with the fields as typed; the
// view model does its own trimming.
QCoro::Task<bool> startOperation(ClientViewModel& viewModel, const WelcomeForm& form)
{
    // Each mode passes only the fields it shows; the referral code goes to registration alone.
    switch (form.mode) {
    case WelcomeMode::apiKey:
        return viewModel.saveAndVerifyAPIKey(form.apiKey);
    case WelcomeMode::emailLogin:
        return viewModel.emailLogin(form.email, form.password);
    case WelcomeMode::emailRegister:
        return viewModel.emailRegister(form.email, form.password, form.referralCode);
    case WelcomeMode::passwordForgot:
        return viewModel.emailForgotPassword(form.email);
    case WelcomeMode::passwordReset:
        return viewModel.emailResetPassword(form.email, form.resetToken, form.password);
    }
    Q_UNREACHABLE();
}

} // namespace

WelcomeForm WelcomeForm::read(const QObject& window)
{
    WelcomeForm form;
    // An absent or unknown mode name falls back to the API-key mode; a missing property reads as
    // an empty string.
    form.mode = WelcomeAuth::parseMode(window.property("welcomeAuthMode").toString()).value_or(WelcomeMode::apiKey);
    form.apiKey = window.property("welcomeAPIKey").toString();
    form.email = window.property("welcomeEmail").toString();
    form.password = window.property("welcomePassword").toString();
    form.confirmPassword = window.property("welcomeConfirmPassword").toString();
    form.referralCode = window.property("welcomeReferralCode").toString();
    form.resetToken = window.property("welcomeResetToken").toString();
    return form;
}

std::optional<WelcomeMode> WelcomeAuth::parseMode(const QString& name)
{
    for (const auto& entry : kModeNames) {
        // The match is exact and case-sensitive, so "ApiKey" is no mode.
        if (name == QLatin1String(entry.name))
            return entry.mode;
    }
    return std::nullopt;
}

QString WelcomeAuth::modeName(WelcomeMode mode)
{
    for (const auto& entry : kModeNames) {
        if (entry.mode == mode)
            return QString::fromLatin1(entry.name);
    }
    Q_UNREACHABLE();
}

QStringList WelcomeAuth::fieldsOf(WelcomeMode mode)
{
    switch (mode) {
    case WelcomeMode::apiKey:
        return {QStringLiteral("APIKey")};
    case WelcomeMode::emailLogin:
        return {QStringLiteral("Email"), QStringLiteral("Password")};
    case WelcomeMode::emailRegister:
        return {QStringLiteral("Email"), QStringLiteral("Password"), QStringLiteral("ConfirmPassword"),
                QStringLiteral("ReferralCode")};
    case WelcomeMode::passwordForgot:
        return {QStringLiteral("Email")};
    case WelcomeMode::passwordReset:
        return {QStringLiteral("Email"), QStringLiteral("ResetToken"), QStringLiteral("Password"),
                QStringLiteral("ConfirmPassword")};
    }
    Q_UNREACHABLE();
}

bool WelcomeAuth::canSubmit(const WelcomeForm& form)
{
    // Blank means empty after trimming: a field of only spaces blocks submission, while a field
    // with text is still sent untrimmed.
    switch (form.mode) {
    case WelcomeMode::apiKey:
        return !isBlank(form.apiKey);
    case WelcomeMode::emailLogin:
        return !isBlank(form.email) && !isBlank(form.password);
    case WelcomeMode::emailRegister:
        return !isBlank(form.email) && !isBlank(form.password) && !isBlank(form.confirmPassword);
    case WelcomeMode::passwordForgot:
        return !isBlank(form.email);
    case WelcomeMode::passwordReset:
        return !isBlank(form.email) && !isBlank(form.resetToken) && !isBlank(form.password)
            && !isBlank(form.confirmPassword);
    }
    Q_UNREACHABLE();
}

bool WelcomeAuth::passwordsMatch(const QString& password, const QString& confirmation)
{
    // NFC normalisation makes a precomposed "é" equal to "e" followed by a combining accent;
    // nothing is trimmed or case-folded.
    return password.normalized(QString::NormalizationForm_C)
        == confirmation.normalized(QString::NormalizationForm_C);
}

void WelcomeAuth::setViewModel(ViewModelFace* viewModel)
{
    // Setting the same object again emits nothing.
    if (m_viewModel == viewModel)
        return;
    m_viewModel = viewModel;
    Q_EMIT viewModelChanged();
}

void WelcomeAuth::setForm(QObject* form)
{
    if (m_form == form)
        return;
    m_form = form;
    Q_EMIT formChanged();
}

QStringList WelcomeAuth::fields(const QString& mode) const
{
    const auto parsed = parseMode(mode);
    // An unknown mode name shows no fields.
    return parsed ? fieldsOf(*parsed) : QStringList();
}

bool WelcomeAuth::canSubmitForm(const QString& mode, const QString& apiKey, const QString& email,
                                const QString& password, const QString& confirmPassword,
                                const QString& resetToken) const
{
    const auto parsed = parseMode(mode);
    // An unknown mode name can never be submitted; the referral code is not copied because
    // canSubmit never reads it.
    if (!parsed)
        return false;
    WelcomeForm form;
    form.mode = *parsed;
    form.apiKey = apiKey;
    form.email = email;
    form.password = password;
    form.confirmPassword = confirmPassword;
    form.resetToken = resetToken;
    return canSubmit(form);
}

bool WelcomeAuth::chipSelected(const QString& chipMode, const QString& mode)
{
    // This keeps the forgot chip lit during the reset step: chipSelected("passwordForgot",
    // "passwordReset") is true, and the reverse pair is false.
    return chipMode == mode
        || (chipMode == modeName(WelcomeMode::passwordForgot) && mode == modeName(WelcomeMode::passwordReset));
}

QString WelcomeAuth::primaryLabelKey(const QString& mode)
{
    // Unknown names get the API-key label, the same fallback read uses.
    switch (parseMode(mode).value_or(WelcomeMode::apiKey)) {
    case WelcomeMode::apiKey:
        return QStringLiteral("continueAction");
    case WelcomeMode::emailLogin:
        return QStringLiteral("emailLoginAction");
    case WelcomeMode::emailRegister:
        return QStringLiteral("emailRegisterAction");
    case WelcomeMode::passwordForgot:
        return QStringLiteral("passwordForgotAction");
    case WelcomeMode::passwordReset:
        return QStringLiteral("passwordResetAction");
    }
    Q_UNREACHABLE();
}

void WelcomeAuth::submit()
{
    // Without both a window and a view model there is nothing to read or call, so the press is
    // ignored.
    if (!m_form || !m_viewModel)
        return;
    QObject& window = *m_form;
    // A null success text hides the notice before the new attempt, even if the password check
    // below stops it.
    window.setProperty("welcomeSuccessText", QVariant::fromValue(nullptr));
    // A hide still waiting for an older notice finds a new token and
    // leaves the notice alone.
    window.setProperty("welcomeSuccessToken", window.property("welcomeSuccessToken").toInt() + 1);

    const WelcomeForm form = WelcomeForm::read(window);
    ClientViewModel& viewModel = m_viewModel->viewModel();
    // A mismatch goes to the view model's error slot and no operation starts.
    if (asksForConfirmation(form.mode) && !passwordsMatch(form.password, form.confirmPassword)) {
        viewModel.setLastError(text(AppStrings::Key::passwordsDoNotMatch));
        return;
    }
    // The task is started and its handle dropped. finish receives guarded pointers and the mode by
    // value, so it needs nothing from this call's frame once it resumes.
    finish(this, m_form, m_viewModel, form.mode, startOperation(viewModel, form));
}

QCoro::Task<> WelcomeAuth::finish(QPointer<WelcomeAuth> self, QPointer<QObject> window,
                                  QPointer<ViewModelFace> face, WelcomeMode mode, QCoro::Task<bool> operation)
{
    // A successful sign-in replaces the welcome screen (and this object)
    // while the operation runs; the window and the view model outlive it.
    const bool succeeded = co_await std::move(operation);
    // A failed operation changes nothing, and a window or view model that has gone leaves nothing
    // to update.
    if (!succeeded || !window || !face)
        co_return;
    const bool noticeShown = applySuccess(*window, *face, mode);
    // Emitting needs this object itself; when it has gone, the form is still updated but nothing
    // is emitted.
    if (noticeShown && self)
        Q_EMIT self->noticeShown();
}

// What the form does after its operation succeeded, in the card's order.
// Returns whether a success notice went up.
bool WelcomeAuth::applySuccess(QObject& window, ViewModelFace& face, WelcomeMode mode)
{
    // Login and registration copy the key the view model now holds into the API-key field and
    // clear the secrets; the API-key mode leaves the form as it is.
    switch (mode) {
    case WelcomeMode::apiKey:
        return false;
    case WelcomeMode::emailLogin:
        window.setProperty("welcomeAPIKey", face.apiKey());
        window.setProperty("welcomePassword", QString());
        return false;
    case WelcomeMode::emailRegister:
        window.setProperty("welcomeAPIKey", face.apiKey());
        window.setProperty("welcomePassword", QString());
        window.setProperty("welcomeConfirmPassword", QString());
        window.setProperty("welcomeReferralCode", QString());
        return false;
    case WelcomeMode::passwordForgot:
        // The view model reports the sent e-mail in its error slot; the
        // notice shows it in the card alone.
        window.setProperty("welcomeAuthMode", modeName(WelcomeMode::passwordReset));
        window.setProperty("welcomeSuccessText", text(AppStrings::Key::authResetSent));
        face.clearLastError();
        return true;
    case WelcomeMode::passwordReset:
        // A finished reset returns the card to e-mail login with the e-mail kept, and clears the
        // token and both passwords.
        window.setProperty("welcomeAuthMode", modeName(WelcomeMode::emailLogin));
        window.setProperty("welcomeSuccessText", text(AppStrings::Key::authResetDone));
        face.clearLastError();
        window.setProperty("welcomeResetToken", QString());
        window.setProperty("welcomePassword", QString());
        window.setProperty("welcomeConfirmPassword", QString());
        return true;
    }
    Q_UNREACHABLE();
}
