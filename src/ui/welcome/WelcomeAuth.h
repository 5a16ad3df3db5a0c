#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "ViewModelFace.h"

// The five ways of signing in that the welcome card offers.
enum class WelcomeMode {
    apiKey,         // a client API key
    emailLogin,     // e-mail and password
    emailRegister,  // a new account, with an optional referral number
    passwordForgot, // ask for a reset e-mail
    passwordReset,  // set a new password with the token from that e-mail
};

// What the sign-in card holds, as the window keeps it: the mode and every
// field exactly as typed.
struct WelcomeForm {
    WelcomeMode mode = WelcomeMode::apiKey;
    QString apiKey;
    QString email;
    QString password;
    QString confirmPassword;
    QString referralCode;
    QString resetToken;

    // The form of a window that carries the welcome* properties.
    static WelcomeForm read(const QObject& window);
};

// The sign-in card's rules and its submission. QML binds the card to the
// rules and calls submit(); the submission runs here so that its result is
// applied in the same event-loop turn as the view model's last change (the
// success texts the view model leaves in the error slot are gone before the
// window draws again).
class WelcomeAuth : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The client state the card signs in with.
    Q_PROPERTY(ViewModelFace* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    // The window holding the card's fields (welcomeAuthMode, welcomeEmail, ...).
    Q_PROPERTY(QObject* form READ form WRITE setForm NOTIFY formChanged)

public:
    using QObject::QObject;

    static std::optional<WelcomeMode> parseMode(const QString& name);
    static QString modeName(WelcomeMode mode);
    // The fields a mode shows, top to bottom, by the window's property
    // suffix ("APIKey", "Email", "ResetToken", "Password", "ConfirmPassword",
    // "ReferralCode").
    static QStringList fieldsOf(WelcomeMode mode);
    // Every field the mode needs is non-blank; the referral number never
    // counts. The fields themselves stay as typed.
    static bool canSubmit(const WelcomeForm& form);
    // Equality of the texts as typed, blanks included; canonically
    // equivalent texts are equal.
    static bool passwordsMatch(const QString& password, const QString& confirmation);

    ViewModelFace* viewModel() const { return m_viewModel; }
    void setViewModel(ViewModelFace* viewModel);
    QObject* form() const { return m_form; }
    void setForm(QObject* form);

    // QML's side of the rules, by mode name.
    Q_INVOKABLE QStringList fields(const QString& mode) const;
    Q_INVOKABLE bool canSubmitForm(const QString& mode, const QString& apiKey, const QString& email,
                                   const QString& password, const QString& confirmPassword,
                                   const QString& resetToken) const;
    // Whether a mode's chip is lit: the forgot chip also stands for the reset.
    Q_INVOKABLE static bool chipSelected(const QString& chipMode, const QString& mode);
    // The text key of the primary button's label in a mode.
    Q_INVOKABLE static QString primaryLabelKey(const QString& mode);

    // Submits the form: hides the success notice, invalidates its pending
    // hide, checks the passwords where the mode asks for two, and runs the
    // mode's operation. On success the form follows (new key, cleared
    // secrets, next mode, notice); on failure nothing in the form changes.
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void viewModelChanged();
    void formChanged();
    // A success notice is up; the screen schedules its hide.
    void noticeShown();

private:
    static QCoro::Task<> finish(QPointer<WelcomeAuth> self, QPointer<QObject> window, QPointer<ViewModelFace> face,
                                WelcomeMode mode, QCoro::Task<bool> operation);
    static bool applySuccess(QObject& window, ViewModelFace& face, WelcomeMode mode);

    QPointer<ViewModelFace> m_viewModel;
    QPointer<QObject> m_form;
};
