// Signing in with a client key or by e-mail, password reset, and signing out.
#include "ClientViewModel.h"

#include "APIClient.h"
#include "APIClientError.h"
#include "AppStrings.h"
#include "Attempt.h"
#include "UserFacingError.h"

#include <QPointer>

namespace {

// Only an HTTP error with status 401 or 403 counts as a rejected key. Any other API error case,
// another status such as 500, or any other exception type returns false, so the caller shows the
// general error text instead.
bool isRejectedKey(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIClientError& apiError) {
        return apiError.errorCase() == APIClientError::Case::http
            && (apiError.statusCode() == 401 || apiError.statusCode() == 403);
    } catch (...) {
        return false;
    }
}

} // namespace

// Returns false without going busy when the trimmed key is empty or no base URL is set. On
// success, the result is whatever loadAccountAfterSignIn returns. The check uses a client built
// directly from the trimmed key, not from makeClient.
QCoro::Task<bool> ClientViewModel::saveAndVerifyAPIKey(QString key)
{
    const QString trimmedKey = key.trimmed();
    const auto url = baseURL();
    if (trimmedKey.isEmpty() || !url) {
        setLastError(AppStrings::text(AppStrings::Key::enterApiCredentials));
        co_return false;
    }

    // Busy before the new key: the screens that the key brings up find the
    // client busy, so nothing is loaded with the key before it is checked,
    // and the settings keep the previous key until the check passes.
    QPointer<ClientViewModel> self(this);
    setIsBusy(true);
    const StoredAuth previous{m_apiKey, m_isEmailAuth};
    m_authUnderCheck = previous;
    setApiKey(trimmedKey);
    setIsEmailAuth(false);
    const auto verified = co_await attempt(makeClient(*url, trimmedKey).verifyKey());
    // A destroyed object returns false, without restoring the previous key.
    if (!self)
        co_return false;
    // The pending auth is dropped before either branch. On success, persistSettings then writes
    // the new key. On failure, the restored key matches what was stored.
    m_authUnderCheck.reset();
    if (verified.failed()) {
        setApiKey(previous.apiKey);
        setIsEmailAuth(previous.isEmailAuth);
        // 401 or 403 shows the invalid-key text. Timeouts and other failures go through the
        // general error mapping.
        setLastError(isRejectedKey(verified.error) ? AppStrings::text(AppStrings::Key::invalidApiKey)
                                                   : userFacingErrorMessage(verified.error));
        setStatusText(AppStrings::text(AppStrings::Key::apiVerifyFailed));
        setIsBusy(false);
        co_return false;
    }
    setLastError(std::nullopt);
    setStatusText(AppStrings::text(AppStrings::Key::apiKeyVerified));
    persistSettings();
    co_return co_await loadAccountAfterSignIn();
}

// This re-checks the key held now. The value is copied into the parameter, so the key change made
// during the check does not alter what is verified.
QCoro::Task<> ClientViewModel::verifyCredentials()
{
    co_await saveAndVerifyAPIKey(m_apiKey);
}

// Email and password are both trimmed before sending, so spaces at either end of a password are
// dropped. Registration and login share this path and differ only in the request built.
QCoro::Task<bool> ClientViewModel::signInByEmail(QString email, QString password, std::optional<QString> referralCode,
                                                 bool registering)
{
    const QString trimmedEmail = email.trimmed();
    const QString trimmedPassword = password.trimmed();
    const auto url = baseURL();
    if (trimmedEmail.isEmpty() || trimmedPassword.isEmpty() || !url) {
        setLastError(AppStrings::text(AppStrings::Key::enterApiCredentials));
        co_return false;
    }

    QPointer<ClientViewModel> self(this);
    setIsBusy(true);
    // A referral code, when given, is trimmed too. An absent one stays absent.
    const auto referral = referralCode ? std::optional<QString>(referralCode->trimmed()) : std::nullopt;
    QCoro::Task<AuthEnvelope> request =
        registering ? APIClient::emailRegister(*url, trimmedEmail, trimmedPassword, referral, m_dependencies.http,
                                               m_dependencies.clock, m_lifetime)
                    : APIClient::emailLogin(*url, trimmedEmail, trimmedPassword, m_dependencies.http,
                                            m_dependencies.clock, m_lifetime);
    const auto envelope = co_await attempt(std::move(request));
    if (!self)
        co_return false;
    // A missing key in the response becomes an empty string here, so it is tested by the same
    // header check as a present one.
    const QString key = envelope.failed() ? QString() : envelope.value->clientAuthKey.value_or(QString());
    if (envelope.failed() || !APIClient::isSendableHeaderValue(key)) {
        // A key that cannot be sent would break every later request; it is
        // refused like a failed sign-in and never stored.
        setLastError(envelope.failed() ? userFacingErrorMessage(envelope.error)
                                       : userFacingErrorMessage(APIClientError::invalidHeaderValue()));
        setIsBusy(false);
        co_return false;
    }
    // Key, sign-in kind and settings are written before the account loads. A failed load
    // afterwards still leaves the user signed in.
    setApiKey(key);
    setIsEmailAuth(true);
    persistSettings();
    setLastError(std::nullopt);
    setStatusText(AppStrings::text(AppStrings::Key::authEmailSuccess));
    co_return co_await loadAccountAfterSignIn();
}

// Every successful sign-in ends the same way: the countries and the account
// are loaded for the new key while the window stays busy.
QCoro::Task<bool> ClientViewModel::loadAccountAfterSignIn()
{
    // Returns true whenever the object survives, even if the options or summary requests failed.
    // Those failures show only through lastError. refreshOptions also refreshes the summary on
    // success, so a successful load fetches it twice.
    QPointer<ClientViewModel> self(this);
    co_await refreshOptions();
    if (!self)
        co_return false;
    co_await refreshAccountSummary();
    if (!self)
        co_return false;
    setIsBusy(false);
    co_return true;
}

// This is a login through the shared email path, with no referral code.
QCoro::Task<bool> ClientViewModel::emailLogin(QString email, QString password)
{
    return signInByEmail(std::move(email), std::move(password), std::nullopt, false);
}

// This is a registration through the shared email path. The referral code is passed on as given
// and trimmed there.
QCoro::Task<bool> ClientViewModel::emailRegister(QString email, QString password, std::optional<QString> referralCode)
{
    return signInByEmail(std::move(email), std::move(password), std::move(referralCode), true);
}

// Empty trimmed email or no base URL returns false without going busy.
QCoro::Task<bool> ClientViewModel::emailForgotPassword(QString email)
{
    const QString trimmedEmail = email.trimmed();
    const auto url = baseURL();
    if (trimmedEmail.isEmpty() || !url) {
        setLastError(AppStrings::text(AppStrings::Key::enterApiCredentials));
        co_return false;
    }
    setIsBusy(true);
    co_return co_await finishPasswordStep(
        APIClient::emailPasswordForgot(*url, trimmedEmail, m_dependencies.http, m_dependencies.clock, m_lifetime),
        AppStrings::Key::authResetSent);
}

QCoro::Task<bool> ClientViewModel::emailResetPassword(QString email, QString token, QString newPassword)
{
    // The token and new password are trimmed. The email must be non-empty after trimming for the
    // request to be made.
    const QString trimmedToken = token.trimmed();
    const QString trimmedPassword = newPassword.trimmed();
    const auto url = baseURL();
    if (email.trimmed().isEmpty() || trimmedToken.isEmpty() || trimmedPassword.isEmpty() || !url) {
        setLastError(AppStrings::text(AppStrings::Key::enterApiCredentials));
        co_return false;
    }
    setIsBusy(true);
    co_return co_await finishPasswordStep(
        APIClient::emailPasswordReset(*url, trimmedToken, trimmedPassword, m_dependencies.http, m_dependencies.clock,
                                      m_lifetime),
        AppStrings::Key::authResetDone);
}

// The password steps report success through the same banner text as errors.
QCoro::Task<bool> ClientViewModel::finishPasswordStep(QCoro::Task<bool> request, AppStrings::Key confirmation)
{
    // Success and failure both land in lastError: the confirmation text or the mapped error. Busy
    // is cleared either way, unless the object was destroyed.
    QPointer<ClientViewModel> self(this);
    const auto sent = co_await attempt(std::move(request));
    if (!self)
        co_return false;
    setLastError(sent.failed() ? userFacingErrorMessage(sent.error) : AppStrings::text(confirmation));
    setIsBusy(false);
    co_return !sent.failed();
}

// Clears the key, selection, device code, split-tunnel settings, account, devices, plans and
// checkout state, then writes the cleared settings. Payment polling is cancelled before the
// checkout fields are emptied. The tunnel status is set to the disconnected display.
void ClientViewModel::logoutCurrentAuth()
{
    setIsEmailAuth(false);
    setApiKey(QString());
    setCountries({});
    setSelectedCountry(QString());
    setDeviceCode(std::nullopt);
    setSplitTunnelEnabled(false);
    setSplitTunnelMode(SplitTunnelMode::disabled);
    setSplitTunnelSitesText(QString());
    setAccountSummary(std::nullopt);
    setDevices({});
    setPlans({});
    setPlanCycleMonthsMap({});
    setPlansError(std::nullopt);
    setLastPaymentID(std::nullopt);
    cancelPaymentPolling();
    setPaymentCheckoutURL(std::nullopt);
    setCheckoutPlanCode(std::nullopt);
    setTunnelStatus(disconnectedStatus());
    setStatusText(AppStrings::text(AppStrings::Key::disconnected));
    setLastError(std::nullopt);
    persistSettings();
}

// Signing out of email auth clears the same state as any other sign-out.
void ClientViewModel::logoutEmailAuth()
{
    logoutCurrentAuth();
}
