/*
 * Checks the sign-in card's rules through WelcomeAuth without a window: which filled fields allow
 * submitting in each mode, how a password is compared with its confirmation, and which fields,
 * primary label and lit chip each mode has. Each submit row is checked twice, once through
 * canSubmitForm with the mode as text and once through canSubmit with a WelcomeForm built from the
 * parsed mode. Both checks must give the same answer. A mode that does not parse gets only the
 * first check.
 */
#include "welcome/WelcomeAuth.h"

#include <QTest>

// The sign-in card's rules, without a window.
class WelcomeAuthTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void submitRule_data();
    void submitRule();
    void passwordsMatch_data();
    void passwordsMatch();
    void fieldsOfEveryMode();
    void forgotChipStandsForTheReset();
    void primaryLabelPerMode();
};

void WelcomeAuthTest::submitRule_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("fields"); // key, email, password, confirm, referral, token
    QTest::addColumn<bool>("allowed");

    // Spaces, a newline and a tab together, so rows using it show that text made only of
    // whitespace counts as empty.
    const QString blank = QStringLiteral(" \n\t ");
    auto row = [](const char* name, const QString& mode, QStringList fields, bool allowed) {
        QTest::newRow(name) << mode << fields << allowed;
    };
    row("key: typed", "apiKey", {"k", "", "", "", "", ""}, true);
    row("key: blanks only", "apiKey", {blank, "", "", "", "", ""}, false);
    row("key: other fields do not help", "apiKey", {"", "a@b", "p", "p", "r", "t"}, false);
    row("login: both", "emailLogin", {"", "a@b", "p", "", "", ""}, true);
    row("login: password of spaces", "emailLogin", {"", "a@b", "   ", "", "", ""}, false);
    row("login: no e-mail", "emailLogin", {"k", blank, "p", "", "", ""}, false);
    row("register: without referral", "emailRegister", {"", "a@b", "p", "q", "", ""}, true);
    row("register: referral alone does not count", "emailRegister", {"", "a@b", "p", "", "r", ""}, false);
    // The row expects "p" and "q " to be accepted, so the rule only needs both password fields
    // filled. Comparing them is left to passwordsMatch.
    row("register: differing passwords still allowed", "emailRegister", {"", "a@b", "p", "q ", "", ""}, true);
    row("register: e-mail of any form", "emailRegister", {"", "not an address", "p", "p", "", ""}, true);
    row("forgot: e-mail", "passwordForgot", {"", "a@b", "", "", "", ""}, true);
    row("forgot: blank e-mail", "passwordForgot", {"", blank, "p", "p", "", "t"}, false);
    row("reset: all four", "passwordReset", {"", "a@b", "p", "p", "", "t"}, true);
    row("reset: no token", "passwordReset", {"", "a@b", "p", "p", "r", blank}, false);
    row("reset: no confirmation", "passwordReset", {"", "a@b", "p", "", "", "t"}, false);
    // "qr" is not a mode, so parseMode gives nothing and only canSubmitForm is checked, which must
    // refuse every field.
    row("unknown mode", "qr", {"k", "a@b", "p", "p", "r", "t"}, false);
}

void WelcomeAuthTest::submitRule()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, fields);
    QFETCH(bool, allowed);

    WelcomeAuth auth;
    // canSubmitForm takes no referral, so fields[4] is skipped and fields[5] is passed as the
    // token.
    QCOMPARE(auth.canSubmitForm(mode, fields[0], fields[1], fields[2], fields[3], fields[5]), allowed);
    if (const auto parsed = WelcomeAuth::parseMode(mode)) {
        // The form takes all six fields in column order, including the referral that canSubmitForm
        // never sees.
        const WelcomeForm form{*parsed, fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
        QCOMPARE(WelcomeAuth::canSubmit(form), allowed);
    }
}

void WelcomeAuthTest::passwordsMatch_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<bool>("match");

    // Apart from Unicode equivalence, the comparison is exact: leading or trailing spaces and a
    // change of case each make a mismatch.
    QTest::newRow("equal") << "secret" << "secret" << true;
    QTest::newRow("trailing space") << "secret" << "secret " << false;
    QTest::newRow("leading space") << " secret" << "secret" << false;
    QTest::newRow("case") << "Secret" << "secret" << false;
    // e with a combining acute accent and the precomposed letter.
    QTest::newRow("canonically equivalent") << QStringLiteral("caf\u0065\u0301") << QStringLiteral("caf\u00e9")
                                            << true;
    // The single ligature character equals "fi" only under compatibility equivalence, so unlike
    // the accented pair above it must not match.
    QTest::newRow("compatibility only") << QStringLiteral("\ufb01x") << QStringLiteral("fix") << false;
}

void WelcomeAuthTest::passwordsMatch()
{
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(bool, match);
    QCOMPARE(WelcomeAuth::passwordsMatch(password, confirmation), match);
}

void WelcomeAuthTest::fieldsOfEveryMode()
{
    WelcomeAuth auth;
    QCOMPARE(auth.fields("apiKey"), QStringList({"APIKey"}));
    QCOMPARE(auth.fields("emailLogin"), QStringList({"Email", "Password"}));
    QCOMPARE(auth.fields("emailRegister"), QStringList({"Email", "Password", "ConfirmPassword", "ReferralCode"}));
    QCOMPARE(auth.fields("passwordForgot"), QStringList({"Email"}));
    QCOMPARE(auth.fields("passwordReset"), QStringList({"Email", "ResetToken", "Password", "ConfirmPassword"}));
    // A mode it does not know gives an empty list rather than a default set of fields.
    QVERIFY(auth.fields("other").isEmpty());
}

void WelcomeAuthTest::forgotChipStandsForTheReset()
{
    const QStringList modes{"apiKey", "emailLogin", "emailRegister", "passwordForgot", "passwordReset"};
    // There are four chips for five modes, and passwordReset has no chip of its own.
    const QStringList chips{"apiKey", "emailLogin", "emailRegister", "passwordForgot"};
    for (const QString& mode : modes) {
        QStringList lit;
        for (const QString& chip : chips) {
            if (WelcomeAuth::chipSelected(chip, mode))
                lit << chip;
        }
        // Each mode must light exactly one chip, its own, except passwordReset, which lights
        // passwordForgot. For example, mode emailLogin gives {emailLogin}.
        const QString expected = mode == "passwordReset" ? QStringLiteral("passwordForgot") : mode;
        QCOMPARE(lit, QStringList{expected});
    }
}

void WelcomeAuthTest::primaryLabelPerMode()
{
    // Only apiKey uses the shared continueAction key; every other mode's key is its own name with
    // Action appended.
    QCOMPARE(WelcomeAuth::primaryLabelKey("apiKey"), "continueAction");
    QCOMPARE(WelcomeAuth::primaryLabelKey("emailLogin"), "emailLoginAction");
    QCOMPARE(WelcomeAuth::primaryLabelKey("emailRegister"), "emailRegisterAction");
    QCOMPARE(WelcomeAuth::primaryLabelKey("passwordForgot"), "passwordForgotAction");
    QCOMPARE(WelcomeAuth::primaryLabelKey("passwordReset"), "passwordResetAction");
}

// Builds the test runner on a non-GUI application, which is enough because these rules need no
// window.
QTEST_GUILESS_MAIN(WelcomeAuthTest)
#include "tst_welcomeauth.moc"
