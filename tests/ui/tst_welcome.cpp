/*
 * Drives the welcome screen from a signed-out start, using a harness built from frozenTime() and
 * started with startSignedOut. The tests set root properties or type into fields, click mode chips
 * and the primary button, and then check the view model, the fake backend's recorded requests, the
 * settings file and which items are shown. Helpers in the anonymous namespace scroll an item into
 * view before clicking it and count how often the global error banner is actually drawn. Timed
 * hides are reached by moving the harness clock with advance. Every test ends by requiring that no
 * QML warnings were collected.
 */
#include "WelcomeFixture.h"

#include "ClientViewModel.h"
#include "DemoAccount.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QTest>
#include <QTimer>

namespace {

const QStringList kModes{"apiKey", "emailLogin", "emailRegister", "passwordForgot", "passwordReset"};
// Object names of the six welcome inputs, in the same order as the values column of submitRule.
// Tests use the list to check that focus has left every input and which inputs a mode shows.
const QStringList kFields{"welcomeApiKeyField",          "welcomeEmailField",    "welcomePasswordField",
                          "welcomeConfirmPasswordField", "welcomeReferralField", "welcomeResetTokenField"};

// Scrolls the welcome page so that the item is inside the window, as a
// user would before clicking it.
void reveal(UiHarness& ui, const QString& objectName)
{
    // If either the target or the page is missing, the function returns without scrolling, and the
    // click that follows reports the failure.
    QQuickItem* target = ui.item(objectName);
    auto* page = qobject_cast<QQuickItem*>(ui.object(QStringLiteral("welcomePage")));
    if (!target || !page)
        return;
    const QRectF inPage = target->mapRectToItem(page, QRectF(0, 0, target->width(), target->height()));
    const double contentY = page->property("contentY").toDouble();
    // An item already fully inside the page's height is left alone, so clicking an item that is
    // already visible never moves the page.
    if (inPage.top() >= 0 && inPage.bottom() <= page->height())
        return;
    // The page scrolls so that the item's bottom sits 20 px above the page's bottom. Example:
    // height 600, contentY 100 and item bottom 700 give 100 + 700 - 600 + 20 = 220. For an item
    // above the view the sum goes negative and is clamped to 0, the top of the page.
    page->setProperty("contentY", std::max(0.0, contentY + inPage.bottom() - page->height() + 20));
    // Settling lets the new scroll position take effect before the click works out where the item
    // is.
    ui.settle();
}

bool clickShown(UiHarness& ui, const QString& objectName)
{
    reveal(ui, objectName);
    // Returns the click's own result, so a missing item still fails the caller's QVERIFY.
    return ui.click(objectName);
}

bool submit(UiHarness& ui)
{
    return clickShown(ui, QStringLiteral("welcomePrimaryButton"));
}

// Counts how often the global banner is still up when the event loop
// comes round after it appeared: a banner that appears and goes within
// one turn is never drawn.
class BannerWatch {
public:
    explicit BannerWatch(UiHarness& ui)
        : m_banner(qobject_cast<QQuickItem*>(ui.object(QStringLiteral("errorBanner"))))
    {
        // The banner is the connection's context object, so the connection ends when the banner is
        // destroyed. Only the change to visible starts a check.
        QObject::connect(m_banner, &QQuickItem::visibleChanged, m_banner, [this] {
            if (!m_banner->isVisible())
                return;
            // The zero-delay timer runs once control returns to the event loop. The count grows
            // only if the banner is still visible then. Shown and hidden within one turn adds 0;
            // still up adds 1.
            QTimer::singleShot(0, m_banner, [this] { m_shows += m_banner->isVisible() ? 1 : 0; });
        });
    }
    int shows() const { return m_shows; }

private:
    // QPointer becomes null if the banner is destroyed, rather than leaving a dangling pointer.
    QPointer<QQuickItem> m_banner;
    int m_shows = 0;
};

} // namespace

// QtTest runs the private slots in the order they are declared, and each _data slot supplies rows
// to the slot of the same name. Every slot builds its own harness, so no state carries over from
// one slot to the next.
class WelcomeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void submitRule_data();
    void submitRule();
    void disabledWhileTheViewModelIsBusy();
    void chipTapKeepsTextsAndNotice();
    void returnNeverSubmits();
    void tapOnAnEmptySpotEndsEditing();
    void keyFieldShowsTwoToFourLines();
    void keySignIn();
    void rejectedKeyStaysOnWelcome();
    void keyIsCheckedBeforeAnythingUsesIt_data();
    void keyIsCheckedBeforeAnythingUsesIt();
    void emailSignInFillsTheKeyField();
    void failedEmailSignInKeepsThePassword();
    void emailSignInWithoutKeyInTheReply();
    void registrationChecksPasswordsAsTyped();
    void resetRequestAndReset();
    void successHideAfterCloseTouchesNothing();
};

void WelcomeTest::submitRule_data()
{
    QTest::addColumn<QString>("mode");
    // The six values go, in order, into welcomeAPIKey, welcomeEmail, welcomePassword,
    // welcomeConfirmPassword, welcomeReferralCode and welcomeResetToken.
    QTest::addColumn<QStringList>("values"); // key, email, password, confirm, referral, token
    QTest::addColumn<bool>("enabled");

    // Text made only of spaces and newlines counts as empty for the enabling rule.
    const QString blank = QStringLiteral("  \n ");
    QTest::newRow("key typed") << "apiKey" << QStringList{"k", "", "", "", "", ""} << true;
    // Every other field is filled, but the button stays disabled because apiKey mode looks only at
    // the key.
    QTest::newRow("key of blanks") << "apiKey" << QStringList{blank, "a@b", "p", "p", "r", "t"} << false;
    QTest::newRow("login") << "emailLogin" << QStringList{"", "a@b", "p", "", "", ""} << true;
    QTest::newRow("login, password of spaces") << "emailLogin" << QStringList{"", "a@b", "   ", "", "", ""} << false;
    QTest::newRow("register without referral") << "emailRegister" << QStringList{"", "a@b", "p", "q", "", ""} << true;
    // The confirmation is required and the referral is optional, so a referral cannot stand in for
    // a missing confirmation.
    QTest::newRow("register, referral instead of confirmation")
        << "emailRegister" << QStringList{"", "a@b", "p", "", "r", ""} << false;
    QTest::newRow("forgot") << "passwordForgot" << QStringList{"", "a@b", "", "", "", ""} << true;
    QTest::newRow("forgot, blank e-mail") << "passwordForgot" << QStringList{"k", blank, "p", "p", "", "t"} << false;
    QTest::newRow("reset") << "passwordReset" << QStringList{"", "a@b", "p", "p", "", "t"} << true;
    // A token of a single space is blank, and a filled referral does not help, so the button stays
    // disabled.
    QTest::newRow("reset without token") << "passwordReset" << QStringList{"", "a@b", "p", "p", "r", " "} << false;
}

void WelcomeTest::submitRule()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, values);
    QFETCH(bool, enabled);

    UiHarness ui(frozenTime());
    QVERIFY(startSignedOut(ui));
    const char* properties[] = {"welcomeAPIKey",          "welcomeEmail",        "welcomePassword",
                                "welcomeConfirmPassword", "welcomeReferralCode", "welcomeResetToken"};
    // Setting the root properties directly checks the rule on the bound values themselves, with no
    // typing, focus or scrolling involved.
    ui.setRootProperty("welcomeAuthMode", mode);
    for (int i = 0; i < 6; ++i)
        ui.setRootProperty(properties[i], values[i]);
    QCOMPARE(ui.property(QStringLiteral("welcomePrimaryButton"), "enabled").toBool(), enabled);
    // The fields keep what was typed: trimming is only for the rule.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(ui.rootProperty(properties[i]).toString(), values[i]);
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeTest::disabledWhileTheViewModelIsBusy()
{
    UiHarness ui(frozenTime());
    QVERIFY(startSignedOut(ui));
    // A 1500 ms delay keeps the login in flight long enough to see the disabled button. The 401
    // reply then ends it with an error instead of a sign-in.
    FakeBackend::Reply slow = FakeBackend::Reply::json(QByteArray("{\"error\":\"invalid_credentials\"}"), 401);
    slow.delay = std::chrono::milliseconds(1500);
    ui.backend().setReply("/api/auth/email/login", slow);

    QVERIFY(ui.click(QStringLiteral("authChip_emailLogin")));
    QVERIFY(ui.typeInto(QStringLiteral("welcomeEmailField"), QStringLiteral("user@example.com")));
    QVERIFY(ui.typeInto(QStringLiteral("welcomePasswordField"), QStringLiteral("secret")));
    QVERIFY(submit(ui));
    QVERIFY(ui.viewModel().isBusy());
    QCOMPARE(ui.property(QStringLiteral("welcomePrimaryButton"), "enabled").toBool(), false);
    QVERIFY(ui.waitUntil([&] { return !ui.viewModel().isBusy(); }));
    // Once busy ends, the button is enabled again because the email and password are still filled.
    QCOMPARE(ui.property(QStringLiteral("welcomePrimaryButton"), "enabled").toBool(), true);
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeTest::chipTapKeepsTextsAndNotice()
{
    UiHarness ui(frozenTime());
    QVERIFY(startSignedOut(ui));
    // The reset mode highlights the forgot chip, not the apiKey chip.
    ui.setRootProperty("welcomeAuthMode", QStringLiteral("passwordReset"));
    QVERIFY(ui.property(QStringLiteral("authChip_passwordForgot"), "selected").toBool());
    QVERIFY(!ui.property(QStringLiteral("authChip_apiKey"), "selected").toBool());

    ui.setRootProperty("welcomeEmail", QStringLiteral("user@example.com"));
    ui.setRootProperty("welcomeResetToken", QStringLiteral("token-1"));
    ui.setRootProperty("welcomeSuccessText", QStringLiteral("Earlier notice"));
    // Both notices are put up before the tap, so the test can show that the tap clears only the
    // error.
    ui.viewModel().setLastError(QStringLiteral("Earlier error"));
    ui.settle();
    QVERIFY(ui.isShown(QStringLiteral("welcomeSuccessRow")));
    QVERIFY(ui.isShown(QStringLiteral("welcomeErrorRow")));
    QVERIFY(ui.typeInto(QStringLiteral("welcomePasswordField"), QStringLiteral("typed")));

    // Tapping a chip clears the view model's error and hides the error row. It leaves the success
    // notice and every typed text, including the token of the mode being left, both in the
    // property and in the field.
    QVERIFY(ui.click(QStringLiteral("authChip_emailLogin")));
    QCOMPARE(ui.rootProperty("welcomeAuthMode").toString(), QStringLiteral("emailLogin"));
    QVERIFY(!ui.viewModel().lastError().has_value());
    QVERIFY(!ui.isShown(QStringLiteral("welcomeErrorRow")));
    QVERIFY(ui.isShown(QStringLiteral("welcomeSuccessRow")));
    QCOMPARE(ui.rootProperty("welcomeResetToken").toString(), QStringLiteral("token-1"));
    QCOMPARE(ui.rootProperty("welcomePassword").toString(), QStringLiteral("typed"));
    QCOMPARE(ui.text(QStringLiteral("welcomePasswordField")), QStringLiteral("typed"));
    // After the tap, either nothing has focus or the focused item is not one of the welcome
    // inputs: the tap ended editing.
    QVERIFY(ui.window()->activeFocusItem() == nullptr
            || !kFields.contains(ui.window()->activeFocusItem()->objectName()));

    // The forgot chip from the reset mode leads to the forgot mode and its
    // one field.
    ui.setRootProperty("welcomeAuthMode", QStringLiteral("passwordReset"));
    QVERIFY(ui.click(QStringLiteral("authChip_passwordForgot")));
    QCOMPARE(ui.rootProperty("welcomeAuthMode").toString(), QStringLiteral("passwordForgot"));
    // Of the six inputs, forgot mode shows only the email field.
    for (const QString& field : kFields)
        QCOMPARE(ui.isShown(field), field == QStringLiteral("welcomeEmailField"));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeTest::returnNeverSubmits()
{
    UiHarness ui(frozenTime());
    QVERIFY(startSignedOut(ui));
    // Clearing the recorded requests means the final count covers only the key presses below.
    ui.backend().clearRequests();

    const QString keyField = QStringLiteral("welcomeApiKeyField");
    // Both Return and keypad Enter leave the multi-line key field without inserting a newline and
    // take focus away from it. The second round appends to the first because typeInto does not
    // clear the field, which gives "abcabc".
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        QVERIFY(ui.typeInto(keyField, QStringLiteral("abc")));
        QVERIFY(ui.item(keyField)->hasActiveFocus());
        ui.pressKey(key);
        QVERIFY(!ui.text(keyField).contains(QLatin1Char('\n')));
        QVERIFY(!ui.item(keyField)->hasActiveFocus());
        QVERIFY(ui.window()->activeFocusItem() != ui.item(keyField));
    }
    QCOMPARE(ui.rootProperty("welcomeAPIKey").toString(), QStringLiteral("abcabc"));
    // Tab leaves the key field instead of typing into it.
    QVERIFY(ui.typeInto(keyField, QString()));
    ui.pressKey(Qt::Key_Tab);
    QVERIFY(!ui.item(keyField)->hasActiveFocus());
    QCOMPARE(ui.text(keyField), QStringLiteral("abcabc"));

    QVERIFY(ui.click(QStringLiteral("authChip_emailLogin")));
    QVERIFY(ui.typeInto(QStringLiteral("welcomeEmailField"), QStringLiteral("user@example.com")));
    ui.pressKey(Qt::Key_Return);
    QVERIFY(ui.typeInto(QStringLiteral("welcomePasswordField"), QStringLiteral("secret")));
    ui.pressKey(Qt::Key_Return);
    ui.pressKey(Qt::Key_Enter);
    // The 500 ms advance gives any stray submission time to reach the fake backend before the
    // count of zero is checked.
    ui.advance(std::chrono::milliseconds(500));
    QCOMPARE(ui.backend().requestCount(), 0);
    QVERIFY(!ui.viewModel().isBusy());
    QCOMPARE(ui.takeWarnings(), QStringList());
}

// Empty spots beside the card column, over the scrolling page.
const QList<QPoint> kEmptySpots{{20, 200}, {1100, 480}, {40, 790}};

void WelcomeTest::tapOnAnEmptySpotEndsEditing()
{
    UiHarness ui(frozenTime());
    QVERIFY(startSignedOut(ui));
    const QString keyField = QStringLiteral("welcomeApiKeyField");
    // Each spot is checked starting from a freshly focused key field, so one spot that fails
    // cannot hide behind an earlier one. The failure message names the spot's coordinates.
    for (const QPoint spot : kEmptySpots) {
        QVERIFY(ui.click(keyField));
        QVERIFY(ui.item(keyField)->hasActiveFocus());
        ui.clickAt(spot);
        QVERIFY2(!ui.item(keyField)->hasActiveFocus(), qPrintable(QStringLiteral("%1,%2").arg(spot.x()).arg(spot.y())));
        QVERIFY(!ui.window()->activeFocusItem() || !kFields.contains(ui.window()->activeFocusItem()->objectName()));
    }

    // Buttons, fields and Tab work as before.
    QVERIFY(ui.click(QStringLiteral("authChip_emailLogin")));
    QCOMPARE(ui.rootProperty("welcomeAuthMode").toString(), QStringLiteral("emailLogin"));
    QVERIFY(ui.click(QStringLiteral("welcomeEmailField")));
    QVERIFY(ui.item(QStringLiteral("welcomeEmailField"))->hasActiveFocus());
    ui.pressKey(Qt::Key_Tab);
    QVERIFY(ui.item(QStringLiteral("welcomePasswordField"))->hasActiveFocus());
    // After Tab has moved focus from email to password, a tap on an empty spot still clears focus.
    ui.clickAt(kEmptySpots.first());
    QVERIFY(!ui.item(QStringLiteral("welcomePasswordField"))->hasActiveFocus());
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeTest::keyFieldShowsTwoToFourLines()
{
    UiHarness ui(frozenTime());
    QVERIFY(startSignedOut(ui));
    // Grabbing the window makes it render, so the box height reflects the new text before it is
    // read.
    auto boxHeight = [&](const QString& key) {
        ui.setRootProperty("welcomeAPIKey", key);
        ui.grab();
        return ui.item(QStringLiteral("welcomeApiKeyBox"))->height();
    };
    const double lineHeight = ui.item(QStringLiteral("welcomeApiKeyBox"))->property("lineHeight").toDouble();
    QVERIFY(lineHeight > 0);
    const double empty = boxHeight(QString());
    // The box never shows fewer than two lines: empty text and one short line give the same
    // height.
    QCOMPARE(boxHeight(QStringLiteral("short")), empty);
    const double three = boxHeight(QStringLiteral("line\nline\nline"));
    // Lines and layouts snap to whole pixels.
    QVERIFY(qAbs(three - (empty + lineHeight)) < 2);
    // With 400 characters the text wraps to four lines, which is two lines above the empty height.
    // 2000 characters keep the same height, so four lines is the cap.
    const double four = boxHeight(QStringLiteral("k").repeated(400));
    QVERIFY(qAbs(four - (empty + 2 * lineHeight)) < 2);
    QCOMPARE(boxHeight(QStringLiteral("k").repeated(2000)), four);
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeTest::keySignIn()
{
    UiHarness ui(frozenTime());
    QVERIFY(startSignedOut(ui));
    // The key is typed with leading and trailing spaces. The view model keeps it trimmed, while
    // the field keeps exactly what was typed.
    const QString typed = QStringLiteral("  %1 ").arg(QLatin1String(DemoAccount::kDemoKey));
    QVERIFY(ui.typeInto(QStringLiteral("welcomeApiKeyField"), typed));
    QVERIFY(submit(ui));
    QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("mainTabs")) && !ui.viewModel().isBusy(); }));
    QVERIFY(!ui.isShown(QStringLiteral("welcomeScreen")));
    QCOMPARE(ui.viewModel().apiKey(), QLatin1String(DemoAccount::kDemoKey));
    QCOMPARE(ui.rootProperty("welcomeAPIKey").toString(), typed);
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeTest::rejectedKeyStaysOnWelcome()
{
    UiHarness ui(frozenTime());
    QVERIFY(startSignedOut(ui));
    QVERIFY(ui.typeInto(QStringLiteral("welcomeApiKeyField"), QLatin1String(DemoAccount::kRejectedKey)));
    QVERIFY(submit(ui));
    // The first wait covers the check's answer. The second covers the screen switching back, which
    // can come after busy has ended.
    QVERIFY(ui.waitUntil([&] { return !ui.viewModel().isBusy() && ui.viewModel().lastError().has_value(); }));
    QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("welcomeScreen")); }));
    QVERIFY(!ui.isShown(QStringLiteral("mainTabs")));
    // The same message appears both in the card's error row and in the global banner, and the
    // rejected key stays in the field for the user to correct.
    QCOMPARE(ui.text(QStringLiteral("welcomeErrorRowMessage")), QStringLiteral("Invalid API key"));
    QCOMPARE(ui.text(QStringLiteral("errorBannerMessage")), QStringLiteral("Invalid API key"));
    QCOMPARE(ui.text(QStringLiteral("welcomeApiKeyField")), QLatin1String(DemoAccount::kRejectedKey));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeTest::keyIsCheckedBeforeAnythingUsesIt_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("tab"); // the tab left selected at the last log-out
    // Only status 200 counts as accepted; a 500 from the server is expected to end the same way as
    // a refusal.
    QTest::newRow("accepted") << 200 << 0;
    QTest::newRow("refused") << 401 << 0;
    QTest::newRow("server failure") << 500 << 0;
    QTest::newRow("accepted, on the settings tab") << 200 << 1;
    QTest::newRow("refused, on the settings tab") << 401 << 1;
}

// The tabs come up with the typed key while it is checked; until the check
// answers, the window stays locked, nothing else is asked with the key and
// the settings file does not hold it.
void WelcomeTest::keyIsCheckedBeforeAnythingUsesIt()
{
    QFETCH(int, status);
    QFETCH(int, tab);
    const bool accepted = status == 200;
    UiHarness ui(frozenTime());
    QVERIFY(startSignedOut(ui));
    // The preset tab stands for the one left selected at the last log-out, so both the home and
    // settings tabs are covered while the window is locked.
    ui.setRootProperty("selectedTab", tab);
    // The 800 ms delay holds the check open long enough to inspect the locked state in between.
    FakeBackend::Reply check = FakeBackend::Reply::json(
        accepted ? QByteArray(R"({"ok":true})") : QByteArray(R"({"ok":false,"error":"unauthorized"})"), status);
    check.delay = std::chrono::milliseconds(800);
    ui.backend().setReply("/api/client/status", check);
    ui.backend().clearRequests();
    // Requests are matched on their path but recorded by their full target, so that the query
    // string, include=options, can be counted later.
    const auto apiRequests = [&] {
        QStringList paths;
        for (const FakeBackend::Request& request : ui.backend().requests()) {
            if (request.path().startsWith("/api/"))
                paths << QString::fromLatin1(request.target);
        }
        return paths;
    };
    // Reads the settings file again on each call, so every check sees what is on disk at that
    // moment. A missing key reads as an empty string.
    const auto storedKey = [] {
        return UserDefaults(UserDefaults::defaultPath()).string(QStringLiteral("api_key")).value_or(QString());
    };
    ClientViewModel& client = ui.viewModel();
    int busyEnds = 0;
    // The mutable captured flag remembers the previous busy state, so only true-to-false changes
    // are counted. Exactly one is expected: the check does not drop busy and raise it again.
    QObject::connect(&client, &ClientViewModel::isBusyChanged, &client, [&, busy = false]() mutable {
        busyEnds += busy && !client.isBusy() ? 1 : 0;
        busy = client.isBusy();
    });

    const QString key = QStringLiteral("fresh-key");
    QVERIFY(ui.typeInto(QStringLiteral("welcomeApiKeyField"), key));
    QVERIFY(submit(ui));
    QVERIFY(ui.waitUntil([&] { return !apiRequests().isEmpty(); }));
    // After the first request, another 300 ms pass, still inside the 800 ms delay, to catch any
    // second request made with the unchecked key.
    QTest::qWait(300);
    QCOMPARE(apiRequests(), QStringList{QStringLiteral("/api/client/status")});
    QVERIFY(client.isBusy());
    QVERIFY(ui.isShown(QStringLiteral("mainTabs")));
    // The click goes to whichever tab is not selected, and selectedTab must not change, which
    // shows the window is locked.
    QVERIFY(ui.click(tab == 0 ? QStringLiteral("tabSettings") : QStringLiteral("tabHome")));
    QCOMPARE(ui.rootProperty("selectedTab").toInt(), tab);
    QVERIFY(storedKey() != key);

    QVERIFY(ui.waitUntil([&] { return !client.isBusy(); }));
    QCOMPARE(busyEnds, 1);
    const QStringList requests = apiRequests();
    QCOMPARE(requests.first(), QStringLiteral("/api/client/status"));
    if (accepted) {
        QVERIFY(ui.isShown(QStringLiteral("mainTabs")));
        // Once the key is accepted, exactly one request with include=options follows the check,
        // and only then is the key written to the settings file.
        QCOMPARE(requests.filter(QStringLiteral("include=options")).size(), 1);
        QCOMPARE(storedKey(), key);
    } else {
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("welcomeScreen")); }));
        // A refusal or a server failure sends nothing after the status check and never stores the
        // key.
        QCOMPARE(requests, QStringList{QStringLiteral("/api/client/status")});
        QVERIFY(storedKey() != key);
    }
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeTest::emailSignInFillsTheKeyField()
{
    UiHarness ui(frozenTime());
    QVERIFY(startSignedOut(ui));
    QVERIFY(ui.click(QStringLiteral("authChip_emailLogin")));
    QVERIFY(ui.typeInto(QStringLiteral("welcomeEmailField"), QStringLiteral("user@example.com")));
    QVERIFY(ui.typeInto(QStringLiteral("welcomePasswordField"), QStringLiteral("secret")));
    QVERIFY(submit(ui));
    // The key is copied once the whole sign-in, account load included, is over.
    QVERIFY(ui.waitUntil([&] { return !ui.rootProperty("welcomeAPIKey").toString().isEmpty(); }));
    QVERIFY(ui.isShown(QStringLiteral("mainTabs")));
    QCOMPARE(ui.rootProperty("welcomeAPIKey").toString(), QLatin1String(DemoAccount::kDemoKey));
    // A successful sign-in clears the password but keeps the email.
    QCOMPARE(ui.rootProperty("welcomePassword").toString(), QString());
    QCOMPARE(ui.rootProperty("welcomeEmail").toString(), QStringLiteral("user@example.com"));

    ui.viewModel().logoutCurrentAuth();
    QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("welcomeScreen")); }));
    QVERIFY(ui.click(QStringLiteral("authChip_apiKey")));
    // After logging out, the apiKey mode shows the key that the email sign-in copied in.
    QCOMPARE(ui.text(QStringLiteral("welcomeApiKeyField")), QLatin1String(DemoAccount::kDemoKey));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeTest::failedEmailSignInKeepsThePassword()
{
    UiHarness ui(frozenTime());
    QVERIFY(startSignedOut(ui));
    QVERIFY(ui.click(QStringLiteral("authChip_emailLogin")));
    // The demo account refuses an address without "@".
    QVERIFY(ui.typeInto(QStringLiteral("welcomeEmailField"), QStringLiteral("nobody")));
    QVERIFY(ui.typeInto(QStringLiteral("welcomePasswordField"), QStringLiteral("secret")));
    QVERIFY(submit(ui));
    QVERIFY(ui.waitUntil([&] { return !ui.viewModel().isBusy() && ui.viewModel().lastError().has_value(); }));
    QVERIFY(ui.isShown(QStringLiteral("welcomeErrorRow")));
    // A failed sign-in keeps the mode and the typed password, and it writes nothing into the key
    // field.
    QCOMPARE(ui.rootProperty("welcomeAuthMode").toString(), QStringLiteral("emailLogin"));
    QCOMPARE(ui.rootProperty("welcomePassword").toString(), QStringLiteral("secret"));
    QCOMPARE(ui.text(QStringLiteral("welcomePasswordField")), QStringLiteral("secret"));
    QCOMPARE(ui.rootProperty("welcomeAPIKey").toString(), QString());
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeTest::emailSignInWithoutKeyInTheReply()
{
    // A reply without a key is a success with an empty key: the card copies
    // the empty key and empties the password, and stays on the welcome screen.
    UiHarness ui(frozenTime());
    QVERIFY(startSignedOut(ui));
    // The user record has no key field, so the sign-in succeeds without supplying a key.
    const QJsonObject user{{"id", 7},          {"tg_id", 0},           {"balance", 0},
                           {"plan_code", "basic"}, {"auth_methods", QJsonArray()}, {"primary_auth_method", "email"}};
    ui.backend().setReply("/api/auth/email/login", FakeBackend::Reply::json(QJsonObject{{"ok", true}, {"user", user}}));
    // The key field is filled beforehand, so seeing it empty proves the empty key was actually
    // copied in.
    ui.setRootProperty("welcomeAPIKey", QStringLiteral("typed-before"));
    QVERIFY(ui.click(QStringLiteral("authChip_emailLogin")));
    QVERIFY(ui.typeInto(QStringLiteral("welcomeEmailField"), QStringLiteral("user@example.com")));
    QVERIFY(ui.typeInto(QStringLiteral("welcomePasswordField"), QStringLiteral("secret")));
    QVERIFY(submit(ui));
    QVERIFY(ui.waitUntil([&] { return ui.rootProperty("welcomeAPIKey").toString().isEmpty(); }));
    QVERIFY(!ui.viewModel().isBusy());
    QCOMPARE(ui.rootProperty("welcomePassword").toString(), QString());
    QVERIFY(ui.isShown(QStringLiteral("welcomeScreen")));
    QVERIFY(!ui.viewModel().lastError().has_value());
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeTest::registrationChecksPasswordsAsTyped()
{
    UiHarness ui(frozenTime());
    QVERIFY(startSignedOut(ui));
    ui.backend().clearRequests();
    int busyChanges = 0;
    // Counting every busy change shows that a password mismatch is caught in QML before the view
    // model is called at all.
    QObject::connect(&ui.viewModel(), &ClientViewModel::isBusyChanged, &ui.viewModel(), [&] { ++busyChanges; });

    QVERIFY(ui.click(QStringLiteral("authChip_emailRegister")));
    QVERIFY(ui.typeInto(QStringLiteral("welcomeEmailField"), QStringLiteral("new@example.com")));
    QVERIFY(ui.typeInto(QStringLiteral("welcomePasswordField"), QStringLiteral("secret")));
    // The trailing space is enough to cause a mismatch: passwords are compared as typed, without
    // trimming.
    QVERIFY(ui.typeInto(QStringLiteral("welcomeConfirmPasswordField"), QStringLiteral("secret ")));
    QVERIFY(submit(ui));
    QCOMPARE(ui.text(QStringLiteral("welcomeErrorRowMessage")), QStringLiteral("Passwords do not match"));
    QCOMPARE(ui.text(QStringLiteral("welcomeErrorRowTitle")), QStringLiteral("Authorization error"));
    QCOMPARE(busyChanges, 0);
    // After 300 ms with no request sent, the mismatch is known to have stopped the submission.
    ui.advance(std::chrono::milliseconds(300));
    QCOMPARE(ui.backend().requestCount(), 0);
    QCOMPARE(ui.rootProperty("welcomeConfirmPassword").toString(), QStringLiteral("secret "));

    // A decomposed accent and the precomposed letter are the same password.
    ui.setRootProperty("welcomePassword", QStringLiteral("caf\u0065\u0301"));
    ui.setRootProperty("welcomeConfirmPassword", QStringLiteral("caf\u00e9"));
    // The referral code is trimmed before it is sent: " R-7 " arrives in the request body as
    // "R-7".
    ui.setRootProperty("welcomeReferralCode", QStringLiteral(" R-7 "));
    QVERIFY(submit(ui));
    QVERIFY(ui.waitUntil([&] { return !ui.rootProperty("welcomeAPIKey").toString().isEmpty(); }));
    QVERIFY(ui.isShown(QStringLiteral("mainTabs")));
    const QList<FakeBackend::Request> requests = ui.backend().requests();
    const auto registration = std::find_if(requests.begin(), requests.end(), [](const FakeBackend::Request& r) {
        return r.path() == "/api/auth/email/register";
    });
    QVERIFY(registration != requests.end());
    QCOMPARE(registration->jsonBody().value("referral_code").toString(), QStringLiteral("R-7"));
    QCOMPARE(ui.rootProperty("welcomeAPIKey").toString(), QLatin1String(DemoAccount::kDemoKey));
    // A successful registration clears the password, the confirmation and the referral, and fills
    // in the key.
    for (const char* cleared : {"welcomePassword", "welcomeConfirmPassword", "welcomeReferralCode"})
        QCOMPARE(ui.rootProperty(cleared).toString(), QString());
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeTest::resetRequestAndReset()
{
    UiHarness ui(frozenTime());
    QVERIFY(startSignedOut(ui));
    // The watcher and the token baseline are set up before any action, so every banner appearance
    // from here on is counted.
    BannerWatch banner(ui);
    const int bannerToken = ui.rootProperty("errorBannerToken").toInt();

    QVERIFY(ui.click(QStringLiteral("authChip_passwordForgot")));
    QVERIFY(ui.typeInto(QStringLiteral("welcomeEmailField"), QStringLiteral("user@example.com")));
    QVERIFY(submit(ui));
    QVERIFY(ui.waitUntil([&] { return ui.rootProperty("welcomeAuthMode").toString() == "passwordReset"; }));
    QVERIFY(!ui.viewModel().isBusy());
    QVERIFY(!ui.viewModel().lastError().has_value());
    QVERIFY(ui.isShown(QStringLiteral("welcomeSuccessRow")));
    QVERIFY(!ui.isShown(QStringLiteral("welcomeErrorRow")));
    QCOMPARE(ui.text(QStringLiteral("welcomeSuccessRowMessage")),
             QStringLiteral("If the email exists, a reset email was sent."));
    // Reset mode shows email, token, password and confirmation, and hides the key and referral
    // inputs.
    for (const QString& field : kFields) {
        const bool resetField = field == "welcomeEmailField" || field == "welcomeResetTokenField"
                                || field == "welcomePasswordField" || field == "welcomeConfirmPasswordField";
        QCOMPARE(ui.isShown(field), resetField);
    }
    QCOMPARE(ui.text(QStringLiteral("welcomeEmailField")), QStringLiteral("user@example.com"));
    QCOMPARE(ui.text(QStringLiteral("welcomePrimaryButton")), QStringLiteral("Reset password"));
    QVERIFY(ui.saveScreenshot(QStringLiteral("welcome-reset-sent-en")).size() > 0);

    // The notice goes 4 s later.
    ui.advance(std::chrono::milliseconds(3900));
    QVERIFY(ui.isShown(QStringLiteral("welcomeSuccessRow")));
    ui.advance(std::chrono::milliseconds(200));
    QVERIFY(!ui.isShown(QStringLiteral("welcomeSuccessRow")));

    // A second request's notice is hidden at once by the next submission;
    // the failed check leaves the mode and the fields alone.
    QVERIFY(ui.click(QStringLiteral("authChip_passwordForgot")));
    QVERIFY(submit(ui));
    QVERIFY(ui.waitUntil([&] { return ui.rootProperty("welcomeAuthMode").toString() == "passwordReset"; }));
    QVERIFY(ui.isShown(QStringLiteral("welcomeSuccessRow")));
    // Two seconds into the second notice's 4 s, so its hide is due 2 s later.
    ui.advance(std::chrono::seconds(2));
    QVERIFY(ui.typeInto(QStringLiteral("welcomeResetTokenField"), QStringLiteral("token-1")));
    QVERIFY(ui.typeInto(QStringLiteral("welcomePasswordField"), QStringLiteral("new-secret")));
    QVERIFY(ui.typeInto(QStringLiteral("welcomeConfirmPasswordField"), QStringLiteral("other")));
    // The mismatching confirmation makes the submission hide the success row immediately and show
    // the error, while the reset mode stays.
    QVERIFY(submit(ui));
    QVERIFY(!ui.isShown(QStringLiteral("welcomeSuccessRow")));
    QCOMPARE(ui.text(QStringLiteral("welcomeErrorRowMessage")), QStringLiteral("Passwords do not match"));
    QCOMPARE(ui.rootProperty("welcomeAuthMode").toString(), QStringLiteral("passwordReset"));

    ui.setRootProperty("welcomeConfirmPassword", QStringLiteral("new-secret"));
    // The earlier mismatch error is cleared so that the check after the next submission sees only
    // what that submission produced.
    ui.viewModel().setLastError(std::nullopt);
    QVERIFY(submit(ui));
    QVERIFY(ui.waitUntil([&] { return ui.rootProperty("welcomeAuthMode").toString() == "emailLogin"; }));
    QVERIFY(!ui.viewModel().lastError().has_value());
    QCOMPARE(ui.text(QStringLiteral("welcomeSuccessRowMessage")),
             QStringLiteral("Password updated. Sign in with your new password."));
    QCOMPARE(ui.rootProperty("welcomeEmail").toString(), QStringLiteral("user@example.com"));
    for (const char* cleared : {"welcomeResetToken", "welcomePassword", "welcomeConfirmPassword"})
        QCOMPARE(ui.rootProperty(cleared).toString(), QString());
    // The second request's hide comes due and leaves the newer notice; that
    // one goes after its own four seconds.
    ui.advance(std::chrono::milliseconds(2100));
    QVERIFY(ui.isShown(QStringLiteral("welcomeSuccessRow")));
    ui.advance(std::chrono::milliseconds(2000));
    QVERIFY(!ui.isShown(QStringLiteral("welcomeSuccessRow")));

    // Neither success text ever reached the banner.
    ui.settle();
    // The banner was drawn exactly once, and the banner token moved by exactly one, so neither
    // success text ever reached the banner.
    QCOMPARE(banner.shows(), 1); // the mismatch text, which is an error
    QCOMPARE(ui.rootProperty("errorBannerToken").toInt(), bannerToken + 1);
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeTest::successHideAfterCloseTouchesNothing()
{
    UiHarness ui(frozenTime());
    QVERIFY(startSignedOut(ui));
    QVERIFY(ui.click(QStringLiteral("authChip_passwordForgot")));
    QVERIFY(ui.typeInto(QStringLiteral("welcomeEmailField"), QStringLiteral("user@example.com")));
    QVERIFY(submit(ui));
    QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("welcomeSuccessRow")); }));

    // The window stays closed for 5 s, longer than the notice's 4 s, so its hide comes due while
    // the window is closed.
    ui.closeWindow();
    ui.advance(std::chrono::seconds(5));
    QVERIFY(ui.reopenWindow());
    QVERIFY(ui.waitForStartup());
    // The reopened window starts again in apiKey mode with no success row, and the late hide
    // raises no warning.
    QCOMPARE(ui.rootProperty("welcomeAuthMode").toString(), QStringLiteral("apiKey"));
    QVERIFY(!ui.isShown(QStringLiteral("welcomeSuccessRow")));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

QTEST_MAIN(WelcomeTest)
#include "tst_welcome.moc"
