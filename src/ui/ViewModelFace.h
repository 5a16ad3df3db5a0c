#pragma once

#include <QCoroQmlTask>
#include <QObject>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "UiRecords.h"

class ClientViewModel;

// What the screens see of the client state: the view model's properties in
// QML's terms and its operations as invokables. It keeps no state of its own
// (every read goes to the view model and every change signal is forwarded),
// so there is still exactly one state object.
//
// Properties are read-only except the country choice and the three
// split-tunnel fields: the other preferences change only through their
// operations, and busy flags, errors and records only through workflows.
// An absent value reads as null. Every operation starts its coroutine and
// returns a task that QML can follow with `.then(function(result) {...})`.
class ViewModelFace : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ViewModel)
    QML_UNCREATABLE("the app gives each window its view model")

    Q_PROPERTY(QString apiURL READ apiURL NOTIFY apiURLChanged)
    Q_PROPERTY(QString apiKey READ apiKey NOTIFY apiKeyChanged)
    Q_PROPERTY(bool hasAPIKey READ hasAPIKey NOTIFY apiKeyChanged)
    Q_PROPERTY(bool isEmailAuth READ isEmailAuth NOTIFY isEmailAuthChanged)
    Q_PROPERTY(bool requiresManualAPIKey READ requiresManualAPIKey CONSTANT)
    Q_PROPERTY(QVariantList countries READ countries NOTIFY countriesChanged)
    Q_PROPERTY(QString selectedCountry READ selectedCountry WRITE setSelectedCountry NOTIFY selectedCountryChanged)
    Q_PROPERTY(QVariant deviceCode READ deviceCode NOTIFY deviceCodeChanged)
    Q_PROPERTY(bool splitTunnelEnabled READ splitTunnelEnabled WRITE setSplitTunnelEnabled NOTIFY splitTunnelEnabledChanged)
    Q_PROPERTY(SplitMode splitTunnelMode READ splitTunnelMode WRITE setSplitTunnelMode NOTIFY splitTunnelModeChanged)
    Q_PROPERTY(QString splitTunnelSitesText READ splitTunnelSitesText WRITE setSplitTunnelSitesText NOTIFY splitTunnelSitesTextChanged)
    Q_PROPERTY(bool autoConnectLastLocationOnLaunch READ autoConnectLastLocationOnLaunch NOTIFY autoConnectLastLocationOnLaunchChanged)
    Q_PROPERTY(bool launchAtLoginEnabled READ launchAtLoginEnabled NOTIFY launchAtLoginEnabledChanged)
    Q_PROPERTY(QString launchAtLoginStatusMessage READ launchAtLoginStatusMessage NOTIFY launchAtLoginStatusMessageChanged)
    Q_PROPERTY(QmlTunnelStatus tunnelStatus READ tunnelStatus NOTIFY tunnelStatusChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QVariant lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QVariant accountSummary READ accountSummary NOTIFY accountSummaryChanged)
    Q_PROPERTY(bool accountSummaryLoading READ accountSummaryLoading NOTIFY accountSummaryLoadingChanged)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(bool devicesLoading READ devicesLoading NOTIFY devicesLoadingChanged)
    Q_PROPERTY(QVariantList plans READ plans NOTIFY plansChanged)
    Q_PROPERTY(QVariantMap planCycleMonths READ planCycleMonths NOTIFY planCycleMonthsChanged)
    Q_PROPERTY(bool plansLoading READ plansLoading NOTIFY plansLoadingChanged)
    Q_PROPERTY(QVariant plansError READ plansError NOTIFY plansErrorChanged)
    Q_PROPERTY(QVariant paymentCheckoutURL READ paymentCheckoutURL NOTIFY paymentCheckoutURLChanged)
    Q_PROPERTY(QVariant checkoutPlanCode READ checkoutPlanCode NOTIFY checkoutPlanCodeChanged)
    Q_PROPERTY(QVariant lastPaymentID READ lastPaymentID NOTIFY lastPaymentIDChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)

public:
    // Split-tunnel modes with the raw values the settings store keeps.
    enum SplitMode { SplitDisabled = 0, SplitIncludeOnly = 1, SplitExcludeOnly = 2 };
    Q_ENUM(SplitMode)

    explicit ViewModelFace(ClientViewModel& viewModel, QObject* parent = nullptr);

    QString apiURL() const;
    QString apiKey() const;
    bool hasAPIKey() const;
    bool isEmailAuth() const;
    bool requiresManualAPIKey() const;
    QVariantList countries() const;
    QString selectedCountry() const;
    void setSelectedCountry(const QString& value);
    QVariant deviceCode() const;
    bool splitTunnelEnabled() const;
    void setSplitTunnelEnabled(bool value);
    SplitMode splitTunnelMode() const;
    void setSplitTunnelMode(SplitMode value);
    QString splitTunnelSitesText() const;
    void setSplitTunnelSitesText(const QString& value);
    bool autoConnectLastLocationOnLaunch() const;
    bool launchAtLoginEnabled() const;
    QString launchAtLoginStatusMessage() const;
    QmlTunnelStatus tunnelStatus() const;
    QString statusText() const;
    QVariant lastError() const;
    QVariant accountSummary() const;
    bool accountSummaryLoading() const;
    QVariantList devices() const;
    bool devicesLoading() const;
    QVariantList plans() const;
    QVariantMap planCycleMonths() const;
    bool plansLoading() const;
    QVariant plansError() const;
    QVariant paymentCheckoutURL() const;
    QVariant checkoutPlanCode() const;
    QVariant lastPaymentID() const;
    bool isBusy() const;

    // Screens put their own validation texts into the shared error slot and
    // clear it (banner close and auto-hide).
    Q_INVOKABLE void setLastError(const QString& text);
    Q_INVOKABLE void clearLastError();
    // The root clears a checkout link once it has handled it.
    Q_INVOKABLE void clearPaymentCheckoutURL();

    // The once-only onboarding flags in the preferences store.
    Q_INVOKABLE bool onboardingSeen(const QString& language) const;
    Q_INVOKABLE void markOnboardingSeen(const QString& language);

    Q_INVOKABLE void persistSettings();
    Q_INVOKABLE void logoutCurrentAuth();
    Q_INVOKABLE void setAutoConnectLastLocationOnLaunch(bool value);
    Q_INVOKABLE void setPlanCycleMonths(const QString& planCode, int months);

    // Asynchronous operations. `connect` and `disconnect` are names every
    // QML object already has, hence the longer ones.
    Q_INVOKABLE QCoro::QmlTask refreshRuntimeStatusFromSystem();
    Q_INVOKABLE QCoro::QmlTask refreshCountriesIfNeeded();
    Q_INVOKABLE QCoro::QmlTask refreshOptions();
    Q_INVOKABLE QCoro::QmlTask connectTunnel();
    Q_INVOKABLE QCoro::QmlTask disconnectTunnel();
    Q_INVOKABLE QCoro::QmlTask saveAndVerifyAPIKey(const QString& key);
    Q_INVOKABLE QCoro::QmlTask emailLogin(const QString& email, const QString& password);
    Q_INVOKABLE QCoro::QmlTask emailRegister(const QString& email, const QString& password,
                                             const QString& referralCode);
    Q_INVOKABLE QCoro::QmlTask emailForgotPassword(const QString& email);
    Q_INVOKABLE QCoro::QmlTask emailResetPassword(const QString& email, const QString& token,
                                                  const QString& newPassword);
    Q_INVOKABLE QCoro::QmlTask setLaunchAtLoginEnabled(bool enabled);
    Q_INVOKABLE QCoro::QmlTask refreshAccountSummary();
    Q_INVOKABLE QCoro::QmlTask refreshDevices();
    Q_INVOKABLE QCoro::QmlTask releaseDevice(const QString& deviceCode);
    Q_INVOKABLE QCoro::QmlTask renameDevice(const QString& deviceCode, const QString& newName);
    Q_INVOKABLE QCoro::QmlTask refreshPlans();
    Q_INVOKABLE QCoro::QmlTask checkoutPlan(const QString& planCode);

    ClientViewModel& viewModel() { return m_viewModel; }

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

private:
    void forwardSignals();

    ClientViewModel& m_viewModel;
};
