#pragma once

#include "AppLanguage.h"

#include <QObject>
#include <QString>

// The fixed user-visible texts of the client, in Russian and English, looked
// up by key. Neither the language nor a chosen text is cached: every call
// follows the system's first preferred language at that moment, so a change
// of the system language shows in every later lookup.
class AppStrings {
    Q_GADGET

public:
    AppStrings() = delete;

    enum class Key {
        home,
        settings,
        welcomeTitle,
        welcomeSubtitle,
        pasteApiKey,
        getApiInTelegram,
        continueAction,
        authMethodApiKey,
        authMethodEmailLogin,
        authMethodEmailRegister,
        authMethodPasswordReset,
        emailField,
        passwordField,
        confirmPasswordField,
        resetTokenField,
        emailLoginAction,
        emailRegisterAction,
        passwordForgotAction,
        passwordResetAction,
        passwordsDoNotMatch,
        authEmailSuccess,
        authResetSent,
        authResetDone,
        onboardingTitle,
        onboardingStepConnect,
        apiAccess,
        apiKeyField,
        verify,
        saveKey,
        logout,
        openBot,
        devicesList,
        thisDevice,
        otherDevice,
        freeKey,
        release,
        rename,
        renameDeviceTitle,
        newDeviceName,
        save,
        cancel,
        noDevices,
        active,
        inactive,
        loadCountries,
        countriesAutoLoad,
        automation,
        launchAtLogin,
        autoConnectLastLocation,
        automationHint,
        launchAtLoginStatusOn,
        launchAtLoginStatusOff,
        launchAtLoginStatusError,
        subscriptionInfo,
        plansAndPayment,
        loadPlans,
        buyNow,
        noPlansYet,
        subscriptionDays,
        balance,
        referralBalance,
        referralNumber,
        referralCopied,
        devices,
        freeSlots,
        currentPlan,
        releaseKey,
        splitTunnel,
        enableSplitTunnel,
        mode,
        include,
        exclude,
        splitHint,
        splitSites,
        addSitePlaceholder,
        add,
        noSplitSites,
        tapToRemove,
        splitValidationError,
        diagnostics,
        status,
        deviceCode,
        vpnActive,
        externalIP,
        handshake,
        yes,
        no,
        lastError,
        secureRoute,
        trafficEncrypted,
        protectionDisabled,
        location,
        networkStats,
        country,
        timelineApi,
        timelineTunnel,
        timelineSecure,
        connected,
        connect,
        disconnect,
        reconnect,
        ready,
        optionsFailed,
        enterApiCredentials,
        apiKeyVerified,
        apiVerifyFailed,
        invalidApiKey,
        selectCountry,
        connecting,
        emptyConfig,
        connectionFailed,
        disconnected,
        releaseKeyUnavailable,
        keyReleased,
        invalidDeviceName,
        onboardingContinue,
        handshakeTimeout,
        termsOfUse,
        networkNoInternet,
        networkMobileDataUnavailable,
        networkTimeout,
        networkServerUnavailable,
        networkCannotReachHost,
        noFreeKeys,
        connectionGeneric,
        trayShowApp,
        trayVisitWebsite,
        trayQuitApp,
    };
    Q_ENUM(Key)

    // Russian when the first preferred language, lower-cased, begins with
    // "ru"; English otherwise, also for an empty list. Later entries, the
    // region and the script are never consulted.
    static AppLanguage language();

    // The key's text in the language that one evaluation of language() gives.
    // The texts are constants: no lookup builds a string.
    static QString text(Key key);
    static QString text(Key key, AppLanguage language);
};
