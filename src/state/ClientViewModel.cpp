#include "ClientViewModel.h"

#include "APIClient.h"
#include "AppConfiguration.h"
#include "AppStrings.h"
#include "DeviceIdentity.h"
#include "LocalNotificationManager.h"
#include "NotificationCenter.h"
#include "NetworkExtensionTunnelManager.h"
#include "SecretStore.h"
#include "SettingsKeys.h"
#include "UserDefaults.h"
#include "UserFacingError.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDebug>
#include <QJsonObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QRegularExpression>

namespace {

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

} // namespace

ClientViewModel::ClientViewModel(ClientDependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_statusText(AppStrings::text(AppStrings::Key::disconnected))
    , m_deviceIdentifier(QtConcurrent::run([defaults = m_dependencies.defaults, secrets = m_dependencies.secrets] {
        return DeviceIdentity::stableHWID(*defaults, *secrets);
    }))
    , m_tunnelManager(std::make_unique<NetworkExtensionTunnelManager>(m_dependencies.vpnPreferences))
    , m_notifications(std::make_unique<LocalNotificationManager>(*m_dependencies.notifications, *m_dependencies.defaults,
                                                                 *m_dependencies.clock))
{
    // Cancelled once this object is gone, when no coroutine can reach it any
    // more (QPointer checks already fail): every request it started is
    // aborted, every poll's sleep ends, and their frames run to their end.
    QObject::connect(this, &QObject::destroyed, [lifetime = m_lifetime] { lifetime->cancel(); });
    readSettings();
    reportUnusableFiles();
    reportFailedSaves();
    m_launchAtLoginStatusMessage = AppStrings::text(m_launchAtLoginEnabled ? AppStrings::Key::launchAtLoginStatusOn
                                                                           : AppStrings::Key::launchAtLoginStatusOff);
    installStatusHook();
}

ClientViewModel::~ClientViewModel() = default;

void ClientViewModel::readSettings()
{
    const UserDefaults& defaults = *m_dependencies.defaults;
    m_apiURL = defaults.string(SettingsKeys::apiURL).value_or(AppConfiguration::defaultAPIBaseURL());
    m_apiKey = defaults.string(SettingsKeys::apiKey).value_or(QString());
    m_isEmailAuth = defaults.boolean(SettingsKeys::isEmailAuth);
    const qint64 paymentID = defaults.integer(SettingsKeys::lastPaymentID);
    m_lastPaymentID = paymentID >= 1 ? std::optional<qint64>(paymentID) : std::nullopt;
    m_selectedCountry = defaults.string(SettingsKeys::selectedCountry).value_or(QString());
    m_deviceCode = defaults.string(SettingsKeys::deviceCode);
    m_splitTunnelEnabled = defaults.boolean(SettingsKeys::splitTunnelEnabled);
    m_splitTunnelMode = splitTunnelModeFromRawValue(defaults.integer(SettingsKeys::splitTunnelMode))
                            .value_or(SplitTunnelMode::disabled);
    m_splitTunnelSitesText = defaults.string(SettingsKeys::splitTunnelSites).value_or(QString());
    m_autoConnectLastLocationOnLaunch = defaults.boolean(SettingsKeys::autoConnectLastLocationOnLaunch);
    m_launchAtLoginEnabled = defaults.boolean(SettingsKeys::launchAtLoginEnabled);
}

// A settings or reminder file that could not be read (set aside and reset,
// or left alone because this user may not read it) or cannot be written is
// told once, through the error banner, instead of the user simply finding
// themselves signed out, without their reminders, or with changes that are
// lost on quitting.
void ClientViewModel::reportUnusableFiles()
{
    const auto settings = m_dependencies.defaults->takeLoadProblem();
    const auto notifications = m_dependencies.notifications->takeLoadProblem();
    if (auto notice = storedFilesMessage(settings, notifications))
        m_lastError = std::move(notice);
}

// The first save of each store that fails while the app runs is told too
// (the stores report it once per run). The notice is posted: a save can fail
// on another thread (the device identity is read on one), and the code that
// saved may clear the last error right after. It is logged at once as well:
// the saves at quit come after the event loop has ended, when a posted
// notice never shows.
void ClientViewModel::reportFailedSaves()
{
    const auto reporter = [self = QPointer<ClientViewModel>(this)](StoredFile file) {
        return [self, file](const PrivateJsonFile::AccessProblem& problem) {
            qWarning().noquote() << QStringLiteral("The %1 could not be saved: %2 (%3).")
                                        .arg(file == StoredFile::settings ? QStringLiteral("settings")
                                                                          : QStringLiteral("scheduled reminders"),
                                             problem.path, problem.reason);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, file, problem] {
                    if (self)
                        self->setLastError(unsavedFileMessage(file, problem));
                },
                Qt::QueuedConnection);
        };
    };
    m_dependencies.defaults->setSaveProblemHandler(reporter(StoredFile::settings));
    m_dependencies.notifications->setSaveProblemHandler(reporter(StoredFile::notifications));
    // The VPN store logs its own failure; the banner is set the same way.
    m_dependencies.vpnPreferences->setListingProblemHandler(
        [self = QPointer<ClientViewModel>(this)](const QString& description) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, description] {
                    if (self)
                        self->setLastError(unsavedVpnConfigurationMessage(description));
                },
                Qt::QueuedConnection);
        });
}

QJsonObject ClientViewModel::persistedSettings() const
{
    return QJsonObject{
        {SettingsKeys::apiURL, m_apiURL},
        {SettingsKeys::apiKey, m_authUnderCheck ? m_authUnderCheck->apiKey : m_apiKey},
        {SettingsKeys::isEmailAuth, m_authUnderCheck ? m_authUnderCheck->isEmailAuth : m_isEmailAuth},
        {SettingsKeys::lastPaymentID, m_lastPaymentID.value_or(0)},
        {SettingsKeys::selectedCountry, m_selectedCountry},
        {SettingsKeys::deviceCode, m_deviceCode ? QJsonValue(*m_deviceCode) : QJsonValue()},
        {SettingsKeys::splitTunnelEnabled, m_splitTunnelEnabled},
        {SettingsKeys::splitTunnelMode, rawValue(m_splitTunnelMode)},
        {SettingsKeys::splitTunnelSites, m_splitTunnelSitesText},
        {SettingsKeys::autoConnectLastLocationOnLaunch, m_autoConnectLastLocationOnLaunch},
        {SettingsKeys::launchAtLoginEnabled, m_launchAtLoginEnabled},
    };
}

void ClientViewModel::persistSettings()
{
    // One write for all eleven: a single sync and rename on the UI thread, and
    // a crash can never leave half of them from the previous call.
    m_dependencies.defaults->update(persistedSettings());
}

void ClientViewModel::persistSettingsExpectingConnected(bool expected)
{
    QJsonObject settings = persistedSettings();
    settings.insert(SettingsKeys::vpnExpectedConnected, expected);
    m_dependencies.defaults->update(settings);
}

void ClientViewModel::setExpectedConnected(bool expected)
{
    m_dependencies.defaults->set(SettingsKeys::vpnExpectedConnected, expected);
}

bool ClientViewModel::hasAPIKey() const
{
    return !isBlank(m_apiKey);
}

bool ClientViewModel::requiresManualAPIKey() const
{
    return AppStrings::language() == AppLanguage::ru;
}

std::optional<QUrl> ClientViewModel::baseURL() const
{
    const QUrl url(m_apiURL.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

std::optional<APIClient> ClientViewModel::makeClient() const
{
    const auto url = baseURL();
    if (!url || m_apiKey.isEmpty())
        return std::nullopt;
    return makeClient(*url, m_apiKey);
}

APIClient ClientViewModel::makeClient(const QUrl& baseURL, const QString& key) const
{
    return APIClient(baseURL, key, m_dependencies.http, m_dependencies.clock).withCancelToken(m_lifetime);
}

SplitTunnelSettings ClientViewModel::splitTunnelSettings() const
{
    if (!m_splitTunnelEnabled)
        return SplitTunnelSettings::disabled();
    // Commas and every line-break character separate entries; CRLF counts once
    // because the empty piece between CR and LF is dropped anyway.
    static const QRegularExpression separators(QStringLiteral("[,\\n\\x{000B}\\x{000C}\\r\\x{0085}\\x{2028}\\x{2029}]"));
    QStringList sites;
    for (const QString& piece : m_splitTunnelSitesText.split(separators, Qt::SkipEmptyParts)) {
        const QString site = piece.trimmed();
        if (!site.isEmpty())
            sites << site;
    }
    return SplitTunnelSettings{m_splitTunnelMode, sites};
}

QCoro::Task<QString> ClientViewModel::deviceIdentifier() const
{
    // A copy: the object may be gone by the time the worker is done.
    QFuture<QString> resolved = m_deviceIdentifier;
    co_return co_await resolved;
}

TunnelStatus ClientViewModel::disconnectedStatus() const
{
    TunnelStatus status;
    status.validationState = ValidationState::disconnected;
    return status;
}

void ClientViewModel::installStatusHook()
{
    // The hook holds this object weakly: a notification that arrives after it
    // is gone does nothing. Each notification starts its own task, not kept.
    m_tunnelManager->statusDidChange = [self = QPointer<ClientViewModel>(this)](vpn::Status status) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self, [self, status] {
                if (!self)
                    return;
                if (self->m_establishPollSleep)
                    self->m_establishPollSleep->cancel();
                self->handleExternalStatusChange(status);
            },
            Qt::QueuedConnection);
    };
}

void ClientViewModel::cancelPolling()
{
    if (m_pollingTask)
        m_pollingTask->cancel();
    m_pollingTask.reset();
}

void ClientViewModel::cancelPaymentPolling()
{
    if (m_paymentStatusTask)
        m_paymentStatusTask->cancel();
    m_paymentStatusTask.reset();
    if (m_paymentChecks)
        m_paymentChecks->cancel();
    m_paymentChecks.reset();
}

// Property writers: every write emits, equal values included, because the
// screens treat a write as "look again".
void ClientViewModel::setApiURL(const QString& value) { m_apiURL = value; Q_EMIT apiURLChanged(); }
void ClientViewModel::setApiKey(const QString& value) { m_apiKey = value; Q_EMIT apiKeyChanged(); }
void ClientViewModel::setIsEmailAuth(bool value) { m_isEmailAuth = value; Q_EMIT isEmailAuthChanged(); }
void ClientViewModel::setCountries(const QList<ClientOption>& value) { m_countries = value; Q_EMIT countriesChanged(); }
void ClientViewModel::setSelectedCountry(const QString& value) { m_selectedCountry = value; Q_EMIT selectedCountryChanged(); }
void ClientViewModel::setDeviceCode(const std::optional<QString>& value) { m_deviceCode = value; Q_EMIT deviceCodeChanged(); }
void ClientViewModel::setSplitTunnelEnabled(bool value) { m_splitTunnelEnabled = value; Q_EMIT splitTunnelEnabledChanged(); }
void ClientViewModel::setSplitTunnelMode(SplitTunnelMode value) { m_splitTunnelMode = value; Q_EMIT splitTunnelModeChanged(); }
void ClientViewModel::setSplitTunnelSitesText(const QString& value) { m_splitTunnelSitesText = value; Q_EMIT splitTunnelSitesTextChanged(); }
void ClientViewModel::setAutoConnectLastLocationOnLaunchValue(bool value) { m_autoConnectLastLocationOnLaunch = value; Q_EMIT autoConnectLastLocationOnLaunchChanged(); }
void ClientViewModel::setLaunchAtLoginEnabledValue(bool value) { m_launchAtLoginEnabled = value; Q_EMIT launchAtLoginEnabledChanged(); }
void ClientViewModel::setLaunchAtLoginStatusMessage(const QString& value) { m_launchAtLoginStatusMessage = value; Q_EMIT launchAtLoginStatusMessageChanged(); }
void ClientViewModel::setTunnelStatus(const TunnelStatus& value) { m_tunnelStatus = value; Q_EMIT tunnelStatusChanged(); }
void ClientViewModel::setStatusText(const QString& value) { m_statusText = value; Q_EMIT statusTextChanged(); }
void ClientViewModel::setLastError(const std::optional<QString>& value) { m_lastError = value; Q_EMIT lastErrorChanged(); }
void ClientViewModel::setAccountSummary(const std::optional<ClientAccountSummaryResponse>& value) { m_accountSummary = value; Q_EMIT accountSummaryChanged(); }
void ClientViewModel::setAccountSummaryLoading(bool value) { m_accountSummaryLoading = value; Q_EMIT accountSummaryLoadingChanged(); }
void ClientViewModel::setDevices(const QList<ClientDeviceItem>& value) { m_devices = value; Q_EMIT devicesChanged(); }
void ClientViewModel::setDevicesLoading(bool value) { m_devicesLoading = value; Q_EMIT devicesLoadingChanged(); }
void ClientViewModel::setPlans(const QList<ClientPlanItem>& value) { m_plans = value; Q_EMIT plansChanged(); }
void ClientViewModel::setPlanCycleMonthsMap(const PlanCycleMonths& value) { m_planCycleMonths = value; Q_EMIT planCycleMonthsChanged(); }
void ClientViewModel::setPlansLoading(bool value) { m_plansLoading = value; Q_EMIT plansLoadingChanged(); }
void ClientViewModel::setPlansError(const std::optional<QString>& value) { m_plansError = value; Q_EMIT plansErrorChanged(); }
void ClientViewModel::setPaymentCheckoutURL(const std::optional<QUrl>& value) { m_paymentCheckoutURL = value; Q_EMIT paymentCheckoutURLChanged(); }
void ClientViewModel::setCheckoutPlanCode(const std::optional<QString>& value) { m_checkoutPlanCode = value; Q_EMIT checkoutPlanCodeChanged(); }
void ClientViewModel::setIsBusy(bool value) { m_isBusy = value; Q_EMIT isBusyChanged(); }

void ClientViewModel::setLastPaymentID(const std::optional<qint64>& value)
{
    m_lastPaymentID = value;
    Q_EMIT lastPaymentIDChanged();
    // Written at once so that a quit right after a checkout or an outcome
    // neither loses a pending payment nor announces it twice at next start.
    m_dependencies.defaults->set(SettingsKeys::lastPaymentID, m_lastPaymentID.value_or(0));
}
