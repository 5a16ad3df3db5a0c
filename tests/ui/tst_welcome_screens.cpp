/*
 * Drives the signed-out welcome screen through a UiHarness and checks its texts, sign-in modes,
 * start-up motion and first-run covers in English and Russian. textsAndModes runs once per
 * language: it sets welcomeAuthMode to each entry of modeTexts, compares the primary button, the
 * shown placeholders in layout order and the Telegram offer, then shows a success row and an error
 * row together. motionPlaysOnceThenStops waits out the start-up motion, then checks the final
 * values, that no frames are drawn, the idle CPU time and where the circles rest at two window
 * widths. The cover tests show covers that only Continue dismisses and that store a per-language
 * seen flag. Every test ends by requiring that takeWarnings returns an empty list.
 */
#include "WelcomeFixture.h"

#include "AppShell.h"
#include "AppStrings.h"
#include "ClientViewModel.h"
#include "UrlOpener.h"
#include "ViewModelFace.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QTest>

#include <cmath>
#include <ctime>

namespace {

// Expected texts for one sign-in mode: the value written to welcomeAuthMode, the primary button's
// label and the placeholders of the shown fields.
struct ModeTexts {
    QString mode;
    QString primary;
    QStringList placeholders; // of the fields shown, top to bottom
};

// Returns the same five modes in the same order for both languages; only the labels differ. Each
// placeholder list follows kFieldOrder, so passwordReset lists email, reset token, password, then
// confirm.
QList<ModeTexts> modeTexts(bool russian)
{
    if (russian) {
        return {{"apiKey", "Продолжить", {"Вставьте API-ключ"}},
                {"emailLogin", "Войти по email", {"Email", "Пароль"}},
                {"emailRegister", "Зарегистрироваться",
                 {"Email", "Пароль", "Подтвердите пароль", "Реферальный номер (необязательно)"}},
                {"passwordForgot", "Отправить ссылку", {"Email"}},
                {"passwordReset", "Сменить пароль", {"Email", "Токен сброса", "Пароль", "Подтвердите пароль"}}};
    }
    return {{"apiKey", "Continue", {"Paste API key"}},
            {"emailLogin", "Sign in with email", {"Email", "Password"}},
            {"emailRegister", "Create account", {"Email", "Password", "Confirm password", "Referral number (optional)"}},
            {"passwordForgot", "Send reset link", {"Email"}},
            {"passwordReset", "Reset password", {"Email", "Reset token", "Password", "Confirm password"}}};
}

// The fields in the order the card lays them out.
const QStringList kFieldOrder{"welcomeApiKeyField",   "welcomeEmailField",           "welcomeResetTokenField",
                              "welcomePasswordField", "welcomeConfirmPasswordField", "welcomeReferralField"};

// Walks kFieldOrder and reads placeholderText only from fields the harness reports as shown, so
// the result follows the card's layout and not the order in which fields appeared. For emailLogin
// it yields the email placeholder and then the password one; if no field is shown, the list is
// empty.
QStringList shownPlaceholders(UiHarness& ui)
{
    QStringList placeholders;
    for (const QString& field : kFieldOrder) {
        if (ui.isShown(field))
            placeholders << ui.property(field, "placeholderText").toString();
    }
    return placeholders;
}

// Joins each step's title and text with " | " so that one comparison covers both. Steps are
// numbered from 1: a count of 3 reads onboardingStep1 to onboardingStep3.
QStringList stepTexts(UiHarness& ui, int count)
{
    QStringList texts;
    for (int i = 1; i <= count; ++i) {
        const QString step = QStringLiteral("onboardingStep%1").arg(i);
        texts << ui.property(step, "title").toString() + QStringLiteral(" | ") + ui.property(step, "text").toString();
    }
    return texts;
}

} // namespace

class WelcomeScreensTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textsAndModes_data();
    void textsAndModes();
    void motionPlaysOnceThenStops();
    void englishCover();
    void russianCover();
    void coversInTheOtherLanguage();
};

// Two rows, so textsAndModes runs once per language and reads the column with QFETCH.
void WelcomeScreensTest::textsAndModes_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("ru") << "ru";
}

void WelcomeScreensTest::textsAndModes()
{
    QFETCH(QString, language);
    const bool russian = language == QStringLiteral("ru");
    // The options are copied and the language is changed before the harness is built, because the
    // harness takes them only at construction.
    UiHarness::Options options = frozenTime();
    options.language = language;
    UiHarness ui(options);
    QVERIFY(startSignedOut(ui));

    // The hero title is the same in both languages; only the subtitle changes.
    QCOMPARE(ui.text("welcomeHeroTitle"), QStringLiteral("KELO VPN"));
    QCOMPARE(ui.text("welcomeHeroSubtitle"), russian ? QStringLiteral("Быстрый защищенный доступ без лишних шагов")
                                                     : QStringLiteral("Secure internet access in under a minute"));
    QCOMPARE(ui.text("welcomeQuickStartHeading"),
             russian ? QStringLiteral("Старт за 30 секунд") : QStringLiteral("Get started in 30 seconds"));
    const QStringList bullets = russian ? QStringList{"Выберите способ входа", "Введите ключ или email",
                                                      "Подключитесь к лучшей локации"}
                                        : QStringList{"Choose a sign-in method", "Enter your key or email",
                                                      "Connect to the best location"};
    // welcomeBullet1..3 map to bullets[0..2], and each bullet text is expected to start with a
    // bullet sign and a space.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(ui.text(QStringLiteral("welcomeBullet%1").arg(i + 1)), QStringLiteral("\u2022 ") + bullets[i]);
    const QStringList chips = russian ? QStringList{"Вход по API-ключу", "Email вход", "Email регистрация", "Сброс пароля"}
                                      : QStringList{"API key", "Email login", "Email register", "Password reset"};
    // Chip object names are "authChip_" plus the mode. This list has four chips, with none for
    // passwordReset.
    const QStringList chipModes{"apiKey", "emailLogin", "emailRegister", "passwordForgot"};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(ui.text("authChip_" + chipModes[i]), chips[i]);

    for (const ModeTexts& expected : modeTexts(russian)) {
        // The checks read the texts right after the property is set, so each mode's labels must
        // follow the property without waiting.
        ui.setRootProperty("welcomeAuthMode", expected.mode);
        QCOMPARE(ui.text("welcomePrimaryButton"), expected.primary);
        QCOMPARE(shownPlaceholders(ui), expected.placeholders);
        // The Telegram button and the key hint are expected only in Russian apiKey mode; no
        // English mode shows them.
        const bool botOffered = russian && expected.mode == QStringLiteral("apiKey");
        QCOMPARE(ui.isShown("telegramButton"), botOffered);
        QCOMPARE(ui.isShown("welcomeKeyHint"), botOffered);
        QCOMPARE(ui.accessibilityProblems(), QStringList());
    }

    // Both rows at once, the success row above the error row.
    ui.setRootProperty("welcomeAuthMode", QStringLiteral("emailLogin"));
    // The leading spaces and the trailing newline must not reach the message, which is compared as
    // "A notice".
    ui.setRootProperty("welcomeSuccessText", QStringLiteral("  A notice\n"));
    // Forty copies of a 19-character sentence make 760 characters, which must be shown in exactly
    // three lines.
    ui.viewModel().setLastError(QStringLiteral("A long error text. ").repeated(40));
    // Grabbing a frame brings the layout up to date before the y positions and lineCount are read.
    ui.grab(); // lays the rows out
    QCOMPARE(ui.text("welcomeSuccessRowTitle"), russian ? QStringLiteral("Готово") : QStringLiteral("Done"));
    QCOMPARE(ui.text("welcomeSuccessRowMessage"), QStringLiteral("A notice"));
    const QString errorTitle = russian ? QStringLiteral("Ошибка авторизации") : QStringLiteral("Authorization error");
    QCOMPARE(ui.text("welcomeErrorRowTitle"), errorTitle);
    QVERIFY(ui.item("welcomeSuccessRow")->y() < ui.item("welcomeErrorRow")->y());
    QCOMPARE(ui.property("welcomeErrorRowMessage", "lineCount").toInt(), 3);
    // The title stays whatever the message is about: a form check, a
    // network failure.
    for (const AppStrings::Key key : {AppStrings::Key::passwordsDoNotMatch, AppStrings::Key::networkServerUnavailable}) {
        // For each key the message row must show that key's text while the title keeps the
        // authorization-error wording.
        ui.viewModel().setLastError(AppStrings::text(key));
        QCOMPARE(ui.text("welcomeErrorRowMessage"), AppStrings::text(key));
        QCOMPARE(ui.text("welcomeErrorRowTitle"), errorTitle);
    }

    if (russian) {
        // The error is cleared and apiKey mode chosen, the only mode where the button shows,
        // before the click. The wait passes once the opener has recorded exactly one opening.
        ui.viewModel().setLastError(std::nullopt);
        ui.setRootProperty("welcomeAuthMode", QStringLiteral("apiKey"));
        QVERIFY(ui.click("telegramButton"));
        QVERIFY(ui.waitUntil([&] { return ui.opener().opened().size() == 1; }));
    }
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeScreensTest::motionPlaysOnceThenStops()
{
    // Uses the frozenTime options in the default language.
    UiHarness ui(frozenTime());
    QVERIFY(startSignedOut(ui));
    QVERIFY(ui.rootProperty("welcomeGlowShift").toBool());

    // Each element moves once, from its first to its last value. The
    // longest motion lasts 6 s from the end of start-up, however long
    // start-up itself took; a second later all are at rest.
    const QElapsedTimer& sinceMotionStart = ui.sinceStartupFinished();
    QVERIFY(sinceMotionStart.isValid());
    ui.advance(std::chrono::milliseconds(0));
    // 7000 ms covers the 6 s motion plus the second of margin from the comment above; the wait
    // gives up after 10 s.
    QVERIFY(ui.waitUntil([&] { return sinceMotionStart.elapsed() > 7000; }, std::chrono::seconds(10)));
    // Each entry gives an item, one of its properties and the value it must hold once the motion
    // is over, within 1e-4. A failure prints the actual value with 10 significant digits.
    const struct {
        const char* item;
        const char* property;
        double end;
    } ends[]{{"welcomeGlowCircle1", "dx", -90.0}, {"welcomeGlowCircle1", "dy", -280.0},
             {"welcomeGlowCircle2", "dx", 130.0}, {"welcomeGlowCircle3", "dy", -30.0},
             {"welcomeBadgeRing", "scale", 1.12}, {"welcomeBadgeRing", "opacity", 0.6},
             {"welcomeButtonSheen", "shift", 160.0}};
    for (const auto& [item, property, end] : ends) {
        const double value = ui.property(item, property).toDouble();
        QVERIFY2(std::abs(value - end) < 1e-4,
                 qPrintable(QStringLiteral("%1.%2 is %3, not %4").arg(item, property).arg(value, 0, 'g', 10).arg(end)));
    }

    // Once the motion is over nothing on the welcome screen moves: the
    // window draws no more frames.
    int frames = 0;
    // The window emits afterAnimating each time it advances animations for a frame, so a count of
    // zero over 1.5 s means nothing is drawing.
    QObject::connect(ui.window(), &QQuickWindow::afterAnimating, ui.window(), [&] { ++frames; });
    // std::clock measures the process's CPU time, not wall time; 150 ms in 1.5 s allows 10% of one
    // core.
    const std::clock_t cpuBefore = std::clock();
    QTest::qWait(1500);
    const double cpuMs = double(std::clock() - cpuBefore) * 1000.0 / CLOCKS_PER_SEC;
    QCOMPARE(frames, 0);
    // Idle on the welcome screen costs next to nothing.
    QVERIFY2(cpuMs < 150, qPrintable(QStringLiteral("%1 ms of CPU in 1.5 s").arg(cpuMs)));

    // At rest each circle's centre lies at its last offset from the centre
    // of the screen, in the window as it opened and in a narrower one.
    const struct {
        const char* item;
        QPointF offset;
    } places[]{{"welcomeGlowCircle1", {-90, -280}}, {"welcomeGlowCircle2", {130, 170}}, {"welcomeGlowCircle3", {50, -30}}};
    // A width of 0 keeps the window as it opened. 480 resizes it to 480x900 and waits until
    // welcomeScreen has taken the new width.
    for (const int width : {0, 480}) {
        if (width > 0) {
            ui.window()->resize(width, 900);
            QVERIFY(ui.waitUntil([&] { return ui.item("welcomeScreen")->width() == width; }));
        }
        QQuickItem* screen = ui.item("welcomeScreen");
        // The screen's centre is mapped into scene coordinates, so the circles' nesting does not
        // affect the comparison.
        const QPointF middle = screen->mapToScene(QPointF(screen->width(), screen->height()) / 2);
        for (const auto& [name, offset] : places) {
            QQuickItem* circle = ui.item(name);
            QVERIFY(circle);
            const QPointF centre = circle->mapToScene(QPointF(circle->width(), circle->height()) / 2);
            // The tolerance is on |dx| + |dy|, so a circle 0.3 px off on each axis (0.6 in total)
            // fails.
            QVERIFY2((centre - middle - offset).manhattanLength() < 0.5,
                     qPrintable(QStringLiteral("%1 in a %2 px wide window: centre at %3,%4, the screen's at %5,%6")
                                    .arg(name)
                                    .arg(screen->width())
                                    .arg(centre.x())
                                    .arg(centre.y())
                                    .arg(middle.x())
                                    .arg(middle.y())));
        }
    }
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeScreensTest::englishCover()
{
    // With onboardingSeen false the English cover is expected; waitUntil allows for it appearing
    // after start-up.
    UiHarness::Options options;
    options.onboardingSeen = false;
    UiHarness ui(options);
    QVERIFY(startSignedOut(ui));
    QVERIFY(ui.waitUntil([&] { return ui.isShown("onboardingEn"); }));

    QCOMPARE(ui.text("onboardingTitle"), QStringLiteral("KELO VPN Premium"));
    QCOMPARE(ui.text("onboardingSubtitle"), QStringLiteral("How KELO VPN works"));
    QCOMPARE(stepTexts(ui, 3),
             QStringList({"Choose Sign-in Method | Sign in either with API key or with email and password.",
                          "Get Access Credentials | API key is available in Telegram bot and in your web account.",
                          "Connect Securely | Pick a location and tap the large connect button."}));
    // The English cover has no pills; the Russian one has two.
    QVERIFY(!ui.isShown("onboardingPill1"));
    QCOMPARE(ui.text("onboardingContinue"), QStringLiteral("Continue"));
    QCOMPARE(ui.accessibilityProblems(), QStringList());

    // Neither Escape nor a click beside the content closes it.
    ui.pressKey(Qt::Key_Escape);
    // The click lands 4 px from the bottom-left corner, beside the content. settle lets any
    // resulting change finish before the check.
    QTest::mouseClick(ui.window(), Qt::LeftButton, Qt::NoModifier, QPoint(4, ui.window()->height() - 4));
    ui.settle();
    QVERIFY(ui.isShown("onboardingEn"));
    QVERIFY(ui.rootProperty("showEnglishOnboarding").toBool());

    // Continue works while the client is busy and stores the flag first.
    FakeBackend::Reply slow = FakeBackend::Reply::json(QByteArray("{}"), 500);
    slow.delay = std::chrono::milliseconds(2000);
    ui.backend().setReply("/api/auth/email/login", slow);
    auto pending = ui.viewModel().emailLogin(QStringLiteral("user@example.com"), QStringLiteral("secret"));
    QVERIFY(ui.viewModel().isBusy());
    // The flag must be unset before the click and stored right after it, while the login is still
    // busy. The final wait lets the request end before the harness is destroyed.
    QVERIFY(!ui.shell().face().onboardingSeen("en"));
    QVERIFY(ui.click("onboardingContinue"));
    QVERIFY(!ui.isShown("onboardingEn"));
    QVERIFY(!ui.rootProperty("showEnglishOnboarding").toBool());
    QVERIFY(ui.shell().face().onboardingSeen("en"));
    QVERIFY(ui.viewModel().isBusy());
    QVERIFY(ui.waitUntil([&] { return !ui.viewModel().isBusy(); }));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeScreensTest::russianCover()
{
    UiHarness::Options options;
    options.language = QStringLiteral("ru");
    options.onboardingSeen = false;
    UiHarness ui(options);
    QVERIFY(startSignedOut(ui));
    QVERIFY(ui.waitUntil([&] { return ui.isShown("onboardingRu"); }));

    // The Russian cover's title has no "Premium", unlike the English one.
    QCOMPARE(ui.text("onboardingTitle"), QStringLiteral("KELO VPN"));
    QCOMPARE(ui.text("onboardingSubtitle"), QStringLiteral("Как пользоваться приложением"));
    QCOMPARE(ui.property("onboardingPill1", "title").toString(), QStringLiteral("API Key"));
    QCOMPARE(ui.property("onboardingPill1", "subtitle").toString(), QStringLiteral("из Telegram"));
    QCOMPARE(ui.property("onboardingPill2", "title").toString(), QStringLiteral("1 Tap"));
    QCOMPARE(ui.property("onboardingPill2", "subtitle").toString(), QStringLiteral("быстрое подключение"));
    QCOMPARE(stepTexts(ui, 4),
             QStringList({"Шаг 1 | Выберите способ входа: API-ключ или email и пароль.",
                          "Шаг 2 | API-ключ можно взять в Telegram-боте или в личном кабинете.",
                          "Шаг 3 | После входа выберите локацию и нажмите большую кнопку подключения.",
                          "Шаг 4 | При необходимости настройте split tunnel в разделе настроек."}));
    QCOMPARE(ui.text("onboardingContinue"), QStringLiteral("Продолжить"));
    QCOMPARE(ui.accessibilityProblems(), QStringList());

    ui.pressKey(Qt::Key_Escape);
    // This time the stray click lands 4 px from the top-left corner.
    QTest::mouseClick(ui.window(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    ui.settle();
    QVERIFY(ui.isShown("onboardingRu"));

    QVERIFY(ui.click("onboardingContinue"));
    QVERIFY(!ui.isShown("onboardingRu"));
    QVERIFY(!ui.rootProperty("showRussianOnboarding").toBool());
    // Continue stores the seen flag under "ru", the Russian cover's own key.
    QVERIFY(ui.shell().face().onboardingSeen("ru"));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeScreensTest::coversInTheOtherLanguage()
{
    // The Russian cover stays Russian but for its button; the English one
    // follows the language in its subtitle and last step.
    {
        // Built with default options; the Continue check below expects English labels.
        UiHarness english;
        QVERIFY(startSignedOut(english));
        // The cover is forced on through the root property instead of an unseen onboarding flag.
        english.setRootProperty("showRussianOnboarding", true);
        QVERIFY(english.isShown("onboardingRu"));
        QCOMPARE(english.text("onboardingSubtitle"), QStringLiteral("Как пользоваться приложением"));
        QCOMPARE(english.property("onboardingStep1", "title").toString(), QStringLiteral("Шаг 1"));
        QCOMPARE(english.text("onboardingContinue"), QStringLiteral("Continue"));
        QCOMPARE(english.takeWarnings(), QStringList());
    }

    UiHarness::Options options;
    options.language = QStringLiteral("ru");
    UiHarness russian(options);
    QVERIFY(startSignedOut(russian));
    // In the Russian app the English cover keeps English titles and steps, but its subtitle, third
    // step text and button follow the app's language.
    russian.setRootProperty("showEnglishOnboarding", true);
    QVERIFY(russian.isShown("onboardingEn"));
    QCOMPARE(russian.text("onboardingTitle"), QStringLiteral("KELO VPN Premium"));
    QCOMPARE(russian.text("onboardingSubtitle"), QStringLiteral("Как пользоваться KELO VPN"));
    QCOMPARE(russian.property("onboardingStep1", "title").toString(), QStringLiteral("Choose Sign-in Method"));
    QCOMPARE(russian.property("onboardingStep3", "text").toString(),
             QStringLiteral("Выберите локацию и нажмите большую кнопку подключения."));
    QCOMPARE(russian.text("onboardingContinue"), QStringLiteral("Продолжить"));
    QCOMPARE(russian.takeWarnings(), QStringList());
}

QTEST_MAIN(WelcomeScreensTest)
#include "tst_welcome_screens.moc"
