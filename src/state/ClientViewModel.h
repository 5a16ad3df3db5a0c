#pragma once

#include "AccountModels.h"
#include "AppStrings.h"
#include "CancelToken.h"
#include "ClientDependencies.h"
#include "SessionModels.h"
#include "SplitTunnel.h"
#include "TunnelStatus.h"
#include "VpnTypes.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QMap>
#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

class APIClient;
class ConnectRecord;
class LocalNotificationManager;
class NetworkExtensionTunnelManager;
struct WGConfigPayload;

// The one state object of the client. Every screen binds to its properties
// and calls its operations; every workflow (connect, monitoring, start-up,
// sign-in, account, devices, plans) is one of its operations. It lives on the
// main thread; asynchronous operations are coroutines that may interleave at
// their awaits. Every write of a property emits its change signal, also when
// the value is equal.
class ClientViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString apiURL READ apiURL WRITE setApiURL NOTIFY apiURLChanged)
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY apiKeyChanged)
    Q_PROPERTY(bool isEmailAuth READ isEmailAuth WRITE setIsEmailAuth NOTIFY isEmailAuthChanged)
    Q_PROPERTY(QList<ClientOption> countries READ countries WRITE setCountries NOTIFY countriesChanged)
    Q_PROPERTY(QString selectedCountry READ selectedCountry WRITE setSelectedCountry NOTIFY selectedCountryChanged)
    Q_PROPERTY(std::optional<QString> deviceCode READ deviceCode WRITE setDeviceCode NOTIFY deviceCodeChanged)
    Q_PROPERTY(bool splitTunnelEnabled READ splitTunnelEnabled WRITE setSplitTunnelEnabled NOTIFY splitTunnelEnabledChanged)
    Q_PROPERTY(SplitTunnelMode splitTunnelMode READ splitTunnelMode WRITE setSplitTunnelMode NOTIFY splitTunnelModeChanged)
    Q_PROPERTY(QString splitTunnelSitesText READ splitTunnelSitesText WRITE setSplitTunnelSitesText NOTIFY splitTunnelSitesTextChanged)
    Q_PROPERTY(bool autoConnectLastLocationOnLaunch READ autoConnectLastLocationOnLaunch WRITE setAutoConnectLastLocationOnLaunchValue NOTIFY autoConnectLastLocationOnLaunchChanged)
    Q_PROPERTY(bool launchAtLoginEnabled READ launchAtLoginEnabled WRITE setLaunchAtLoginEnabledValue NOTIFY launchAtLoginEnabledChanged)
    Q_PROPERTY(QString launchAtLoginStatusMessage READ launchAtLoginStatusMessage WRITE setLaunchAtLoginStatusMessage NOTIFY launchAtLoginStatusMessageChanged)
    Q_PROPERTY(TunnelStatus tunnelStatus READ tunnelStatus WRITE setTunnelStatus NOTIFY tunnelStatusChanged)
    Q_PROPERTY(QString statusText READ statusText WRITE setStatusText NOTIFY statusTextChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError WRITE setLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(std::optional<ClientAccountSummaryResponse> accountSummary READ accountSummary WRITE setAccountSummary NOTIFY accountSummaryChanged)
    Q_PROPERTY(bool accountSummaryLoading READ accountSummaryLoading WRITE setAccountSummaryLoading NOTIFY accountSummaryLoadingChanged)
    Q_PROPERTY(QList<ClientDeviceItem> devices READ devices WRITE setDevices NOTIFY devicesChanged)
    Q_PROPERTY(bool devicesLoading READ devicesLoading WRITE setDevicesLoading NOTIFY devicesLoadingChanged)
    Q_PROPERTY(QList<ClientPlanItem> plans READ plans WRITE setPlans NOTIFY plansChanged)
    Q_PROPERTY(PlanCycleMonths planCycleMonths READ planCycleMonths WRITE setPlanCycleMonthsMap NOTIFY planCycleMonthsChanged)
    Q_PROPERTY(bool plansLoading READ plansLoading WRITE setPlansLoading NOTIFY plansLoadingChanged)
    Q_PROPERTY(std::optional<QString> plansError READ plansError WRITE setPlansError NOTIFY plansErrorChanged)
    Q_PROPERTY(std::optional<QUrl> paymentCheckoutURL READ paymentCheckoutURL WRITE setPaymentCheckoutURL NOTIFY paymentCheckoutURLChanged)
    Q_PROPERTY(std::optional<QString> checkoutPlanCode READ checkoutPlanCode WRITE setCheckoutPlanCode NOTIFY checkoutPlanCodeChanged)
    Q_PROPERTY(std::optional<qint64> lastPaymentID READ lastPaymentID WRITE setLastPaymentID NOTIFY lastPaymentIDChanged)
    Q_PROPERTY(bool isBusy READ isBusy WRITE setIsBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool hasAPIKey READ hasAPIKey NOTIFY apiKeyChanged)
    Q_PROPERTY(bool requiresManualAPIKey READ requiresManualAPIKey CONSTANT)

public:
    using PlanCycleMonths = QMap<QString, qint64>;

    explicit ClientViewModel(ClientDependencies dependencies = ClientDependencies::production(),
                             QObject* parent = nullptr);
    ~ClientViewModel() override;

    // Observable properties.
    const QString& apiURL() const { return m_apiURL; }
    void setApiURL(const QString& value);
    const QString& apiKey() const { return m_apiKey; }
    void setApiKey(const QString& value);
    bool isEmailAuth() const { return m_isEmailAuth; }
    void setIsEmailAuth(bool value);
    const QList<ClientOption>& countries() const { return m_countries; }
    void setCountries(const QList<ClientOption>& value);
    const QString& selectedCountry() const { return m_selectedCountry; }
    void setSelectedCountry(const QString& value);
    const std::optional<QString>& deviceCode() const { return m_deviceCode; }
    void setDeviceCode(const std::optional<QString>& value);
    bool splitTunnelEnabled() const { return m_splitTunnelEnabled; }
    void setSplitTunnelEnabled(bool value);
    SplitTunnelMode splitTunnelMode() const { return m_splitTunnelMode; }
    void setSplitTunnelMode(SplitTunnelMode value);
    const QString& splitTunnelSitesText() const { return m_splitTunnelSitesText; }
    void setSplitTunnelSitesText(const QString& value);
    bool autoConnectLastLocationOnLaunch() const { return m_autoConnectLastLocationOnLaunch; }
    void setAutoConnectLastLocationOnLaunchValue(bool value);
    bool launchAtLoginEnabled() const { return m_launchAtLoginEnabled; }
    void setLaunchAtLoginEnabledValue(bool value);
    const QString& launchAtLoginStatusMessage() const { return m_launchAtLoginStatusMessage; }
    void setLaunchAtLoginStatusMessage(const QString& value);
    const TunnelStatus& tunnelStatus() const { return m_tunnelStatus; }
    void setTunnelStatus(const TunnelStatus& value);
    const QString& statusText() const { return m_statusText; }
    void setStatusText(const QString& value);
    const std::optional<QString>& lastError() const { return m_lastError; }
    void setLastError(const std::optional<QString>& value);
    const std::optional<ClientAccountSummaryResponse>& accountSummary() const { return m_accountSummary; }
    void setAccountSummary(const std::optional<ClientAccountSummaryResponse>& value);
    bool accountSummaryLoading() const { return m_accountSummaryLoading; }
    void setAccountSummaryLoading(bool value);
    const QList<ClientDeviceItem>& devices() const { return m_devices; }
    void setDevices(const QList<ClientDeviceItem>& value);
    bool devicesLoading() const { return m_devicesLoading; }
    void setDevicesLoading(bool value);
    const QList<ClientPlanItem>& plans() const { return m_plans; }
    void setPlans(const QList<ClientPlanItem>& value);
    const PlanCycleMonths& planCycleMonths() const { return m_planCycleMonths; }
    void setPlanCycleMonthsMap(const PlanCycleMonths& value);
    bool plansLoading() const { return m_plansLoading; }
    void setPlansLoading(bool value);
    const std::optional<QString>& plansError() const { return m_plansError; }
    void setPlansError(const std::optional<QString>& value);
    const std::optional<QUrl>& paymentCheckoutURL() const { return m_paymentCheckoutURL; }
    void setPaymentCheckoutURL(const std::optional<QUrl>& value);
    const std::optional<QString>& checkoutPlanCode() const { return m_checkoutPlanCode; }
    void setCheckoutPlanCode(const std::optional<QString>& value);
    const std::optional<qint64>& lastPaymentID() const { return m_lastPaymentID; }
    void setLastPaymentID(const std::optional<qint64>& value);
    bool isBusy() const { return m_isBusy; }
    void setIsBusy(bool value);

    // Whether a client key is held (blanks and line breaks do not count).
    bool hasAPIKey() const;
    // Whether the Russian-only key and plan actions are offered.
    bool requiresManualAPIKey() const;

    // Writes the eleven persisted settings.
    void persistSettings();

    // Connect workflow.
    QCoro::Task<> connect();
    // Whether a connect is under way: from its start until it shows the
    // tunnel up or shows its failure. The refreshes after a success no longer
    // count.
    bool isConnectUnderWay() const { return m_connectRecord != nullptr; }
    // Ends the connect under way as a failed one ends, for an app that is
    // quitting, without waiting for the step in flight. At once and side by
    // side: the backend session it started is stopped (a session still
    // starting, the moment its start answers), and a tunnel start under way
    // is stopped, its provider told to stop. Its pause, its configuration
    // request and its tunnel wait end at once, and a tunnel it launched has
    // its configuration removed. The failure is shown, and the device code
    // and the expected-connected flag are cleared and written, once the
    // session stop has been answered and the provider has taken its stop;
    // connectSettled() follows. Returns at once; does nothing when no
    // connect is under way.
    void abandonConnect();
    // For a quitter that can wait no longer: abandons the connect under way,
    // aborts its session start if it is still unanswered (a session the
    // backend creates after that is never stopped), ends as a process a
    // provider it started that has not taken its stop, and shows the failure
    // at once. Does nothing when no connect is under way, so a tunnel that
    // is up stays up.
    void cutConnectShort();

    // Monitoring.
    void startPolling();
    QCoro::Task<> pollStatus();
    QCoro::Task<> handleExternalStatusChange(vpn::Status status);
    QCoro::Task<> handleExternalDisconnect();
    QCoro::Task<> refreshExternalIP();

    // Start-up, restore and disconnect.
    QCoro::Task<> onAppear();
    QCoro::Task<> refreshRuntimeStatusFromSystem();
    QCoro::Task<> refreshCountriesIfNeeded();
    QCoro::Task<> disconnect();
    QCoro::Task<> reconnect();

    // Sign-in and sign-out.
    QCoro::Task<bool> saveAndVerifyAPIKey(QString key);
    QCoro::Task<> verifyCredentials();
    QCoro::Task<bool> emailLogin(QString email, QString password);
    QCoro::Task<bool> emailRegister(QString email, QString password, std::optional<QString> referralCode);
    QCoro::Task<bool> emailForgotPassword(QString email);
    QCoro::Task<bool> emailResetPassword(QString email, QString token, QString newPassword);
    void logoutCurrentAuth();
    void logoutEmailAuth();

    // Launch at login and automation.
    QCoro::Task<> setLaunchAtLoginEnabled(bool enabled);
    void setAutoConnectLastLocationOnLaunch(bool value);

    // Country list and account summary.
    QCoro::Task<> refreshOptions();
    QCoro::Task<> refreshAccountSummary();

    // Devices.
    QCoro::Task<> refreshDevices();
    QCoro::Task<> releaseDevice(QString deviceCode);
    QCoro::Task<> renameDevice(QString deviceCode, QString newName);
    QCoro::Task<> releaseCurrentKey();

    // Plans, checkout and payments.
    QCoro::Task<> refreshPlans();
    void setPlanCycleMonths(const QString& planCode, qint64 months);
    QCoro::Task<> checkoutPlan(QString planCode);

    // The tunnel manager this object owns (tests inspect it).
    NetworkExtensionTunnelManager& tunnelManager() { return *m_tunnelManager; }
    const ClientDependencies& dependencies() const { return m_dependencies; }

Q_SIGNALS:
    void apiURLChanged();
    void apiKeyChanged();
    void isEmailAuthChanged();
    void countriesChanged();
    void selectedCountryChanged();
    void deviceCodeChanged();
    void splitTunnelEnabledChanged();
    void splitTunnelModeChanged();
    void splitTunnelSitesTextChanged();
    void autoConnectLastLocationOnLaunchChanged();
    void launchAtLoginEnabledChanged();
    void launchAtLoginStatusMessageChanged();
    void tunnelStatusChanged();
    void statusTextChanged();
    void lastErrorChanged();
    void accountSummaryChanged();
    void accountSummaryLoadingChanged();
    void devicesChanged();
    void devicesLoadingChanged();
    void plansChanged();
    void planCycleMonthsChanged();
    void plansLoadingChanged();
    void plansErrorChanged();
    void paymentCheckoutURLChanged();
    void checkoutPlanCodeChanged();
    void lastPaymentIDChanged();
    void isBusyChanged();
    // A connect has shown the tunnel up or finished its failure path.
    void connectSettled();

private:
    friend class ClientViewModelTestAccess;

    std::optional<QUrl> baseURL() const;
    std::optional<APIClient> makeClient() const;
    APIClient makeClient(const QUrl& baseURL, const QString& key) const;
    SplitTunnelSettings splitTunnelSettings() const;
    void readSettings();
    void reportUnusableFiles();
    void reportFailedSaves();
    void installStatusHook();
    // The device identifier, resolved once per object off the UI thread.
    QCoro::Task<QString> deviceIdentifier() const;
    void setExpectedConnected(bool expected);
    // The eleven persisted settings and the expected-connected flag in one
    // write: one sync where a connect or disconnect changes both.
    void persistSettingsExpectingConnected(bool expected);
    QJsonObject persistedSettings() const;
    TunnelStatus disconnectedStatus() const;

    QCoro::Task<> runConnect();
    QCoro::Task<> runTunnelSteps(WGConfigPayload payload, CancelTokenPtr token, CancelTokenPtr abandoned);
    QCoro::Task<> waitForTunnelEstablish(std::chrono::seconds timeout, CancelTokenPtr token);
    QCoro::Task<> connectFailed(std::shared_ptr<ConnectRecord> record, std::exception_ptr error);
    QCoro::Task<> stopSessionOf(std::shared_ptr<ConnectRecord> record);
    void showFailureIfReady(const std::shared_ptr<ConnectRecord>& record);
    void showConnectFailure(const std::shared_ptr<ConnectRecord>& record);
    void settleConnect(const std::shared_ptr<ConnectRecord>& record);
    QCoro::Task<> runPollLoop(CancelTokenPtr token);
    QCoro::Task<> recoverStuckConnecting();
    QCoro::Task<bool> loadAccountAfterSignIn();
    QCoro::Task<bool> finishPasswordStep(QCoro::Task<bool> request, AppStrings::Key confirmation);
    QCoro::Task<bool> signInByEmail(QString email, QString password, std::optional<QString> referralCode,
                                    bool registering);
    QCoro::Task<> restoreRuntimeStateIfNeeded();
    QCoro::Task<> runStartupAutomationIfNeeded();
    void syncLaunchAtLoginStatus();
    void startPaymentStatusPolling(qint64 paymentID);
    QCoro::Task<> runPaymentPoll(qint64 paymentID, CancelTokenPtr token, CancelTokenPtr checks);
    QCoro::Task<> checkPaymentStatus(qint64 paymentID, bool userFacing, CancelTokenPtr token);
    QCoro::Task<> releaseSlot(APIClient client, std::optional<QString> deviceCode, std::optional<QString> hardwareID);
    static bool isValidDeviceName(const QString& name);
    void cancelPolling();
    void cancelPaymentPolling();

    ClientDependencies m_dependencies;

    QString m_apiURL;
    QString m_apiKey;
    bool m_isEmailAuth = false;
    QList<ClientOption> m_countries;
    QString m_selectedCountry;
    std::optional<QString> m_deviceCode;
    bool m_splitTunnelEnabled = false;
    SplitTunnelMode m_splitTunnelMode = SplitTunnelMode::disabled;
    QString m_splitTunnelSitesText;
    bool m_autoConnectLastLocationOnLaunch = false;
    bool m_launchAtLoginEnabled = false;
    QString m_launchAtLoginStatusMessage;
    TunnelStatus m_tunnelStatus;
    QString m_statusText;
    std::optional<QString> m_lastError;
    std::optional<ClientAccountSummaryResponse> m_accountSummary;
    bool m_accountSummaryLoading = false;
    QList<ClientDeviceItem> m_devices;
    bool m_devicesLoading = false;
    QList<ClientPlanItem> m_plans;
    PlanCycleMonths m_planCycleMonths;
    bool m_plansLoading = false;
    std::optional<QString> m_plansError;
    std::optional<QUrl> m_paymentCheckoutURL;
    std::optional<QString> m_checkoutPlanCode;
    std::optional<qint64> m_lastPaymentID;
    bool m_isBusy = false;

    // The key and sign-in kind that held before a typed key's check began.
    // While the check runs, the settings store these instead of the key
    // being checked, so that an unchecked key never reaches the disk.
    struct StoredAuth {
        QString apiKey;
        bool isEmailAuth = false;
    };
    std::optional<StoredAuth> m_authUnderCheck;

    // Reading the identifier may wait for the keychain (an unlock prompt can
    // hold it for seconds), so it is read once, on a worker thread, as soon
    // as the object exists; every backend call awaits this one result.
    QFuture<QString> m_deviceIdentifier;
    // Every request and poll this object starts ends when it is destroyed:
    // backend clients carry this token, and each poll's token is its child.
    const CancelTokenPtr m_lifetime = CancelToken::create();
    std::unique_ptr<NetworkExtensionTunnelManager> m_tunnelManager;
    std::unique_ptr<LocalNotificationManager> m_notifications;
    CancelTokenPtr m_pollingTask;
    CancelTokenPtr m_paymentStatusTask;
    // The requests of the watched payment's checks: cancelled when the watch
    // stops, not when a newer payment replaces it.
    CancelTokenPtr m_paymentChecks;
    // Cut short by a status report of the provider, so that a connect ends
    // when the tunnel is up rather than at the next poll.
    CancelTokenPtr m_establishPollSleep;
    bool m_userInitiatedDisconnect = false;
    bool m_lastPolledConnected = false;
    std::optional<QDateTime> m_connectedAt;
    std::optional<QDateTime> m_connectingStartedAt;
    bool m_connectRecoveryTriggered = false;
    bool m_startupAutomationHandled = false;
    bool m_connectInFlight = false;
    // What the connect under way has started; set from the start of the
    // attempt until it settles, empty otherwise.
    std::shared_ptr<ConnectRecord> m_connectRecord;
    // Bumped by a user disconnect, an external drop, and the start and end of
    // a connect: a poll, restore or address refresh that started before one
    // of them drops its result instead of publishing a state the tunnel has
    // already left.
    quint64 m_pollEpoch = 0;
};
