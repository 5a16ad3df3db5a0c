/*
 * Adapts ClientViewModel for QML. Each getter reads the view model and converts on the way out:
 * optionals become null, record lists become arrays of the UiRecords gadgets, and 64-bit numbers
 * become doubles or clamped ints. Setters and commands pass straight through, and asynchronous
 * operations return their coroutine as a QmlTask. The view model's change signals are re-emitted
 * under the same names so bindings refresh. The only state kept here is the onboarding flags,
 * stored per language in the view model's defaults store.
 */
#include "ViewModelFace.h"

#include "ClientViewModel.h"
#include "UserDefaults.h"

namespace {

const QString kRussianOnboardingSeen = QStringLiteral("russian_onboarding_seen");
const QString kEnglishOnboardingSeen = QStringLiteral("english_onboarding_seen");

// The preference key of a language's onboarding flag; "ru" or "en".
QString onboardingKey(const QString& language)
{
    // Only "ru" picks the Russian flag. Every other code, including an empty one, shares the
    // English flag; e.g. "de" uses english_onboarding_seen.
    return language == QLatin1String("ru") ? kRussianOnboardingSeen : kEnglishOnboardingSeen;
}

} // namespace

// Holds only a reference, so the view model must outlive this object. The connections made below
// end when either object is destroyed.
ViewModelFace::ViewModelFace(ClientViewModel& viewModel, QObject* parent)
    : QObject(parent)
    , m_viewModel(viewModel)
{
    // Wired in the constructor so that a binding made right after creation already hears every
    // change.
    forwardSignals();
}

void ViewModelFace::forwardSignals()
{
    // Connects signal to signal, so each change signal of the view model re-emits the matching one
    // here. A property whose signal is missing from this list would show its first value in QML
    // and never refresh.
    auto forward = [this](auto source, auto target) { QObject::connect(&m_viewModel, source, this, target); };
    forward(&ClientViewModel::apiURLChanged, &ViewModelFace::apiURLChanged);
    forward(&ClientViewModel::apiKeyChanged, &ViewModelFace::apiKeyChanged);
    forward(&ClientViewModel::isEmailAuthChanged, &ViewModelFace::isEmailAuthChanged);
    forward(&ClientViewModel::countriesChanged, &ViewModelFace::countriesChanged);
    forward(&ClientViewModel::selectedCountryChanged, &ViewModelFace::selectedCountryChanged);
    forward(&ClientViewModel::deviceCodeChanged, &ViewModelFace::deviceCodeChanged);
    forward(&ClientViewModel::splitTunnelEnabledChanged, &ViewModelFace::splitTunnelEnabledChanged);
    forward(&ClientViewModel::splitTunnelModeChanged, &ViewModelFace::splitTunnelModeChanged);
    forward(&ClientViewModel::splitTunnelSitesTextChanged, &ViewModelFace::splitTunnelSitesTextChanged);
    forward(&ClientViewModel::autoConnectLastLocationOnLaunchChanged,
            &ViewModelFace::autoConnectLastLocationOnLaunchChanged);
    forward(&ClientViewModel::launchAtLoginEnabledChanged, &ViewModelFace::launchAtLoginEnabledChanged);
    forward(&ClientViewModel::launchAtLoginStatusMessageChanged, &ViewModelFace::launchAtLoginStatusMessageChanged);
    forward(&ClientViewModel::tunnelStatusChanged, &ViewModelFace::tunnelStatusChanged);
    forward(&ClientViewModel::statusTextChanged, &ViewModelFace::statusTextChanged);
    forward(&ClientViewModel::lastErrorChanged, &ViewModelFace::lastErrorChanged);
    forward(&ClientViewModel::accountSummaryChanged, &ViewModelFace::accountSummaryChanged);
    forward(&ClientViewModel::accountSummaryLoadingChanged, &ViewModelFace::accountSummaryLoadingChanged);
    forward(&ClientViewModel::devicesChanged, &ViewModelFace::devicesChanged);
    forward(&ClientViewModel::devicesLoadingChanged, &ViewModelFace::devicesLoadingChanged);
    forward(&ClientViewModel::plansChanged, &ViewModelFace::plansChanged);
    forward(&ClientViewModel::planCycleMonthsChanged, &ViewModelFace::planCycleMonthsChanged);
    forward(&ClientViewModel::plansLoadingChanged, &ViewModelFace::plansLoadingChanged);
    forward(&ClientViewModel::plansErrorChanged, &ViewModelFace::plansErrorChanged);
    forward(&ClientViewModel::paymentCheckoutURLChanged, &ViewModelFace::paymentCheckoutURLChanged);
    forward(&ClientViewModel::checkoutPlanCodeChanged, &ViewModelFace::checkoutPlanCodeChanged);
    forward(&ClientViewModel::lastPaymentIDChanged, &ViewModelFace::lastPaymentIDChanged);
    forward(&ClientViewModel::isBusyChanged, &ViewModelFace::isBusyChanged);
}

QString ViewModelFace::apiURL() const { return m_viewModel.apiURL(); }
QString ViewModelFace::apiKey() const { return m_viewModel.apiKey(); }
bool ViewModelFace::hasAPIKey() const { return m_viewModel.hasAPIKey(); }
bool ViewModelFace::isEmailAuth() const { return m_viewModel.isEmailAuth(); }
bool ViewModelFace::requiresManualAPIKey() const { return m_viewModel.requiresManualAPIKey(); }

QVariantList ViewModelFace::countries() const
{
    // Builds a new array of countryOption values on each read, so QML picks up a changed list when
    // countriesChanged fires and it reads again.
    return toVariantList<QmlCountryOption>(m_viewModel.countries());
}

QString ViewModelFace::selectedCountry() const { return m_viewModel.selectedCountry(); }
void ViewModelFace::setSelectedCountry(const QString& value) { m_viewModel.setSelectedCountry(value); }
// Null while the view model holds no device code.
QVariant ViewModelFace::deviceCode() const { return optionalToVariant(m_viewModel.deviceCode()); }
bool ViewModelFace::splitTunnelEnabled() const { return m_viewModel.splitTunnelEnabled(); }
void ViewModelFace::setSplitTunnelEnabled(bool value) { m_viewModel.setSplitTunnelEnabled(value); }

ViewModelFace::SplitMode ViewModelFace::splitTunnelMode() const
{
    // The enum's values are the mode's raw values, so the cast maps one onto the other.
    return SplitMode(rawValue(m_viewModel.splitTunnelMode()));
}

void ViewModelFace::setSplitTunnelMode(SplitMode value)
{
    // A value that names no known mode is dropped, and the stored mode stays as it was.
    if (const auto mode = splitTunnelModeFromRawValue(qint64(value)))
        m_viewModel.setSplitTunnelMode(*mode);
}

QString ViewModelFace::splitTunnelSitesText() const { return m_viewModel.splitTunnelSitesText(); }
void ViewModelFace::setSplitTunnelSitesText(const QString& value) { m_viewModel.setSplitTunnelSitesText(value); }

bool ViewModelFace::autoConnectLastLocationOnLaunch() const
{
    return m_viewModel.autoConnectLastLocationOnLaunch();
}

bool ViewModelFace::launchAtLoginEnabled() const { return m_viewModel.launchAtLoginEnabled(); }
QString ViewModelFace::launchAtLoginStatusMessage() const { return m_viewModel.launchAtLoginStatusMessage(); }
// Wrapped anew on each read, copying the status record.
QmlTunnelStatus ViewModelFace::tunnelStatus() const { return QmlTunnelStatus(m_viewModel.tunnelStatus()); }
QString ViewModelFace::statusText() const { return m_viewModel.statusText(); }
// Null when there is no error, which bannerMessage turns into an empty text.
QVariant ViewModelFace::lastError() const { return optionalToVariant(m_viewModel.lastError()); }

QVariant ViewModelFace::accountSummary() const
{
    const auto& summary = m_viewModel.accountSummary();
    // Null until a summary exists, so a screen can tell no summary apart from a summary full of
    // zeros.
    return summary ? QVariant::fromValue(QmlAccountSummary(*summary)) : QVariant::fromValue(nullptr);
}

bool ViewModelFace::accountSummaryLoading() const { return m_viewModel.accountSummaryLoading(); }
QVariantList ViewModelFace::devices() const { return toVariantList<QmlDevice>(m_viewModel.devices()); }
bool ViewModelFace::devicesLoading() const { return m_viewModel.devicesLoading(); }
QVariantList ViewModelFace::plans() const { return toVariantList<QmlPlan>(m_viewModel.plans()); }

QVariantMap ViewModelFace::planCycleMonths() const
{
    QVariantMap months;
    const auto& stored = m_viewModel.planCycleMonths();
    // Each month count is clamped into int's range, e.g. 12 stays 12. The keys pass through
    // unchanged.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        months.insert(it.key(), clampToInt(it.value()));
    return months;
}

bool ViewModelFace::plansLoading() const { return m_viewModel.plansLoading(); }
QVariant ViewModelFace::plansError() const { return optionalToVariant(m_viewModel.plansError()); }

QVariant ViewModelFace::paymentCheckoutURL() const
{
    const auto& url = m_viewModel.paymentCheckoutURL();
    // The URL leaves as its text form, or as null when none is set.
    return url ? QVariant(url->toString()) : QVariant::fromValue(nullptr);
}

QVariant ViewModelFace::checkoutPlanCode() const { return optionalToVariant(m_viewModel.checkoutPlanCode()); }

QVariant ViewModelFace::lastPaymentID() const
{
    const auto& id = m_viewModel.lastPaymentID();
    // The payment id reaches QML as a double, which is exact up to 2^53.
    return id ? QVariant(double(*id)) : QVariant::fromValue(nullptr);
}

bool ViewModelFace::isBusy() const { return m_viewModel.isBusy(); }

// A given text becomes the error even when it is empty. Only clearLastError stores no error at
// all, which QML then reads as null.
void ViewModelFace::setLastError(const QString& text) { m_viewModel.setLastError(text); }
void ViewModelFace::clearLastError() { m_viewModel.setLastError(std::nullopt); }
// After this, paymentCheckoutURL reads as null.
void ViewModelFace::clearPaymentCheckoutURL() { m_viewModel.setPaymentCheckoutURL(std::nullopt); }

bool ViewModelFace::onboardingSeen(const QString& language) const
{
    // Read from the view model's defaults store under the key of the language.
    return m_viewModel.dependencies().defaults->boolean(onboardingKey(language));
}

void ViewModelFace::markOnboardingSeen(const QString& language)
{
    // The flag is only ever set to true here; nothing in this class clears it.
    m_viewModel.dependencies().defaults->set(onboardingKey(language), true);
}

void ViewModelFace::persistSettings() { m_viewModel.persistSettings(); }
void ViewModelFace::logoutCurrentAuth() { m_viewModel.logoutCurrentAuth(); }
void ViewModelFace::setAutoConnectLastLocationOnLaunch(bool value) { m_viewModel.setAutoConnectLastLocationOnLaunch(value); }
void ViewModelFace::setPlanCycleMonths(const QString& planCode, int months) { m_viewModel.setPlanCycleMonths(planCode, months); }

// Each asynchronous command returns the view model's task as a QmlTask, so QML can chain on its
// completion instead of blocking.
QCoro::QmlTask ViewModelFace::refreshRuntimeStatusFromSystem() { return m_viewModel.refreshRuntimeStatusFromSystem(); }
QCoro::QmlTask ViewModelFace::refreshCountriesIfNeeded() { return m_viewModel.refreshCountriesIfNeeded(); }
QCoro::QmlTask ViewModelFace::refreshOptions() { return m_viewModel.refreshOptions(); }
// Named differently from connect, because a member named connect in this QObject subclass would
// hide QObject::connect, which forwardSignals uses.
QCoro::QmlTask ViewModelFace::connectTunnel() { return m_viewModel.connect(); }
QCoro::QmlTask ViewModelFace::disconnectTunnel() { return m_viewModel.disconnect(); }
QCoro::QmlTask ViewModelFace::saveAndVerifyAPIKey(const QString& key) { return m_viewModel.saveAndVerifyAPIKey(key); }

QCoro::QmlTask ViewModelFace::emailLogin(const QString& email, const QString& password)
{
    return m_viewModel.emailLogin(email, password);
}

QCoro::QmlTask ViewModelFace::emailRegister(const QString& email, const QString& password,
                                            const QString& referralCode)
{
    return m_viewModel.emailRegister(email, password, referralCode);
}

QCoro::QmlTask ViewModelFace::emailForgotPassword(const QString& email)
{
    return m_viewModel.emailForgotPassword(email);
}

QCoro::QmlTask ViewModelFace::emailResetPassword(const QString& email, const QString& token,
                                                 const QString& newPassword)
{
    return m_viewModel.emailResetPassword(email, token, newPassword);
}

QCoro::QmlTask ViewModelFace::setLaunchAtLoginEnabled(bool enabled) { return m_viewModel.setLaunchAtLoginEnabled(enabled); }
QCoro::QmlTask ViewModelFace::refreshAccountSummary() { return m_viewModel.refreshAccountSummary(); }
QCoro::QmlTask ViewModelFace::refreshDevices() { return m_viewModel.refreshDevices(); }
QCoro::QmlTask ViewModelFace::releaseDevice(const QString& deviceCode) { return m_viewModel.releaseDevice(deviceCode); }

QCoro::QmlTask ViewModelFace::renameDevice(const QString& deviceCode, const QString& newName)
{
    return m_viewModel.renameDevice(deviceCode, newName);
}

QCoro::QmlTask ViewModelFace::refreshPlans() { return m_viewModel.refreshPlans(); }
// Like every command here it keeps no state of its own, so two calls reach the view model twice.
QCoro::QmlTask ViewModelFace::checkoutPlan(const QString& planCode) { return m_viewModel.checkoutPlan(planCode); }
