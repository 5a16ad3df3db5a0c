// Pictures of the welcome screen in every sign-in mode and of both first-run
// covers, in both languages, under the platform the test runs on (offscreen
// with the software renderer, or Xvfb with OpenGL). Each key item must
// really be drawn, every character must come from its own font, the fields
// use the desktop's default face, not the labels' rounded one, the
// buttons' sheen stays inside their rounded corners, and the chips' and
// buttons' labels read whole at every window width.
#include "UiHarness.h"

#include "ClientViewModel.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

const QStringList kModes{"apiKey", "emailLogin", "emailRegister", "passwordForgot", "passwordReset"};
const QStringList kFields{"welcomeApiKeyField",          "welcomeEmailField",    "welcomeResetTokenField",
                          "welcomePasswordField",        "welcomeConfirmPasswordField", "welcomeReferralField"};

QString suffix(const QString& language)
{
    return language + QLatin1Char('-') + QGuiApplication::platformName();
}

// Each shown field types and shows its placeholder in the application's
// default face (the window's rounded face is for labels), which has every
// character of what it holds.
void checkFieldFonts(UiHarness& ui)
{
    const QString face = QGuiApplication::font().family();
    QVERIFY(face != ui.window()->property("font").value<QFont>().family());
    for (const QString& field : kFields) {
        if (!ui.isShown(field))
            continue;
        const QFont font = ui.property(field, "font").value<QFont>();
        QVERIFY2(font.family() == face, qPrintable(field + QLatin1String(": ") + font.family()));
        const QFontMetricsF metrics(font);
        for (const uint codePoint : ui.text(field).toUcs4())
            QVERIFY2(metrics.inFontUcs4(codePoint), qPrintable(field));
    }
}

// The corner radius of the sign-in card's buttons.
constexpr double kButtonRadius = 12;

// How much brighter (0..255, the sum of the channels over three) the first
// picture is than the second at its brightest point of the area.
int brightestGain(const QImage& first, const QImage& second, QRect area)
{
    int gain = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb a = first.pixel(x, y);
            const QRgb b = second.pixel(x, y);
            gain = std::max(gain, (qRed(a) + qGreen(a) + qBlue(a) - qRed(b) - qGreen(b) - qBlue(b)) / 3);
        }
    }
    return gain;
}

// What the sign-in card shows side by side: its chips, buttons, fields and
// the key's hint.
QStringList cardItems()
{
    QStringList items{QStringLiteral("welcomePrimaryButton"), QStringLiteral("telegramButton"),
                      QStringLiteral("welcomeKeyHint")};
    for (const char* mode : {"apiKey", "emailLogin", "emailRegister", "passwordForgot"})
        items << QStringLiteral("authChip_") + QLatin1String(mode);
    return items + kFields;
}

QRectF sceneBox(const QQuickItem* item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Where a chip's or button's label is not shown whole: cut short, or running
// out of the label's box or of the chip. Raises `lines` to the most lines a
// label takes.
QStringList labelProblems(UiHarness& ui, int& lines)
{
    QStringList problems;
    for (const QString& name : cardItems()) {
        QQuickItem* control = ui.item(name);
        auto* label = control ? control->property("contentItem").value<QQuickItem*>() : nullptr;
        if (!label || (!name.startsWith(QLatin1String("authChip_")) && !name.endsWith(QLatin1String("Button"))))
            continue;
        lines = std::max(lines, label->property("lineCount").toInt());
        const QSizeF content(label->property("contentWidth").toDouble(), label->property("contentHeight").toDouble());
        const QString text = label->property("text").toString();
        if (label->property("truncated").toBool())
            problems << name + QStringLiteral(": \"%1\" is cut short").arg(text);
        if (content.width() > label->width() + 0.5 || content.height() > label->height() + 0.5)
            problems << name + QStringLiteral(": \"%1\" needs %2x%3 but has %4x%5")
                                   .arg(text)
                                   .arg(content.width())
                                   .arg(content.height())
                                   .arg(label->width())
                                   .arg(label->height());
        if (!sceneBox(control).contains(sceneBox(label)))
            problems << name + QStringLiteral(": \"%1\" reaches out of its box").arg(text);
    }
    return problems;
}

// Pairs of the card's shown items that cover each other.
QStringList overlaps(UiHarness& ui)
{
    QList<std::pair<QString, QRectF>> shown;
    for (const QString& name : cardItems()) {
        if (const QQuickItem* item = ui.item(name))
            shown.append({name, sceneBox(item)});
    }
    QStringList found;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        for (qsizetype j = i + 1; j < shown.size(); ++j) {
            const QRectF common = shown[i].second.intersected(shown[j].second);
            if (common.width() * common.height() > 0.5)
                found << shown[i].first + QStringLiteral(" and ") + shown[j].first;
        }
    }
    return found;
}

// Rows of both languages at each width.
void addLanguageAndWidthRows(std::initializer_list<int> widths)
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("width");
    for (const int width : widths) {
        for (const char* language : {"en", "ru"})
            QTest::addRow("%s, %d", language, width) << QString::fromLatin1(language) << width;
    }
}

// The sign-in screen in `language`, with time standing still.
UiHarness::Options signInOptions(const QString& language)
{
    UiHarness::Options options;
    options.language = language;
    options.installProvider = false;
    options.virtualClock = true;
    return options;
}

// Starts the app and lays its window out `width` wide.
bool showAtWidth(UiHarness& ui, int width)
{
    if (!ui.start() || !ui.waitForStartup())
        return false;
    ui.window()->resize(width, 900);
    ui.setWidth(width);
    return ui.waitUntil([&] { return ui.grab().width() == width; });
}

} // namespace

class WelcomeScreenshotsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void welcomeModes_data();
    void welcomeModes();
    void labelsReadWhole_data();
    void labelsReadWhole();
    void buttonSheenStaysInsideTheCorners_data();
    void buttonSheenStaysInsideTheCorners();
    void covers_data();
    void covers();
};

void WelcomeScreenshotsTest::welcomeModes_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("ru") << "ru";
}

void WelcomeScreenshotsTest::welcomeModes()
{
    QFETCH(QString, language);
    UiHarness::Options options;
    options.language = language;
    options.installProvider = false;
    // Time stands still: the banner stays for the pictures.
    options.virtualClock = true;
    UiHarness ui(options);
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    // The glow, ring and sheen have moved to their places.
    QTest::qWait(6300);

    for (const char* name : {"welcomeGlowCircle1", "welcomeGlowCircle2", "welcomeGlowCircle3"})
        QVERIFY_DRAWN(ui, QString::fromLatin1(name), 0.4);
    QVERIFY_DRAWN(ui, QStringLiteral("welcomeHeroCard"), 0.9);
    QVERIFY_DRAWN(ui, QStringLiteral("welcomeQuickStartCard"), 0.9);
    QVERIFY_DRAWN(ui, QStringLiteral("welcomeBadgeRing"), 0.02);
    for (const QString& mode : kModes) {
        ui.setRootProperty("welcomeAuthMode", mode);
        if (mode == QLatin1String("passwordReset"))
            ui.setRootProperty("welcomeSuccessText", language == QLatin1String("ru")
                                                         ? QStringLiteral("Если email существует, письмо для сброса отправлено.")
                                                         : QStringLiteral("If the email exists, a reset email was sent."));
        ui.grab(); // lays the mode's fields out
        QVERIFY_DRAWN(ui, QStringLiteral("welcomeAuthCard"), 0.9);
        QVERIFY_DRAWN(ui, QStringLiteral("authChip_") + (mode == QLatin1String("passwordReset") ? "passwordForgot" : mode), 0.9);
        QVERIFY_DRAWN(ui, QStringLiteral("welcomePrimaryButton"), 0.9);
        for (const QString& field : kFields) {
            if (ui.isShown(field))
                QVERIFY_DRAWN(ui, field, 0.01);
        }
        if (ui.isShown(QStringLiteral("telegramButton")))
            QVERIFY_DRAWN(ui, QStringLiteral("telegramButton"), 0.9);
        if (ui.isShown(QStringLiteral("welcomeSuccessRow")))
            QVERIFY_DRAWN(ui, QStringLiteral("welcomeSuccessRow"), 0.9);
        QCOMPARE(ui.missingGlyphs(), QStringList());
        QVERIFY(!ui.saveScreenshot(QStringLiteral("welcome-%1-%2").arg(mode, suffix(language))).isEmpty());
    }

    ui.setRootProperty("welcomeAuthMode", QStringLiteral("emailLogin"));
    ui.setRootProperty("welcomeSuccessText", QVariant());
    // A message that is not about the key, under the row's one title.
    ui.viewModel().setLastError(language == QLatin1String("ru") ? QStringLiteral("Пароли не совпадают")
                                                                : QStringLiteral("Passwords do not match"));
    QTest::qWait(400); // the banner slides in
    QVERIFY_DRAWN(ui, QStringLiteral("welcomeErrorRow"), 0.9);
    QVERIFY_DRAWN(ui, QStringLiteral("errorBanner"), 0.5);
    QCOMPARE(ui.missingGlyphs(), QStringList());
    QVERIFY(!ui.saveScreenshot(QStringLiteral("welcome-error-%1").arg(suffix(language))).isEmpty());

    // Typed text beside placeholders.
    ui.viewModel().setLastError(std::nullopt);
    ui.setRootProperty("welcomeAuthMode", QStringLiteral("emailRegister"));
    ui.setRootProperty("welcomeEmail", language == QLatin1String("ru") ? QStringLiteral("иван@почта.рф")
                                                                       : QStringLiteral("jane@example.org"));
    ui.setRootProperty("welcomeReferralCode", language == QLatin1String("ru") ? QStringLiteral("Друг2026")
                                                                              : QStringLiteral("Friend2026"));
    ui.grab();
    checkFieldFonts(ui);
    QCOMPARE(ui.missingGlyphs(), QStringList());
    QVERIFY(!ui.saveScreenshot(QStringLiteral("welcome-fields-%1").arg(suffix(language))).isEmpty());

    // The narrowest window on a small screen.
    ui.viewModel().setLastError(std::nullopt);
    ui.setRootProperty("welcomeAuthMode", QStringLiteral("apiKey"));
    ui.window()->resize(480, 720);
    ui.setWidth(480);
    ui.setRootProperty("welcomeAPIKey", QStringLiteral("demo-client-key"));
    ui.grab();
    QVERIFY_DRAWN(ui, QStringLiteral("welcomeAuthCard"), 0.9);
    checkFieldFonts(ui);
    QCOMPARE(ui.missingGlyphs(), QStringList());
    QVERIFY(!ui.saveScreenshot(QStringLiteral("welcome-narrow-%1").arg(suffix(language))).isEmpty());
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeScreenshotsTest::labelsReadWhole_data()
{
    addLanguageAndWidthRows({320, 400, 1024});
}

// Every chip's and button's label of the sign-in card is shown whole in
// every mode: one too wide for its chip or button takes more lines, and the
// chip or button grows to hold them without covering its neighbours.
void WelcomeScreenshotsTest::labelsReadWhole()
{
    QFETCH(QString, language);
    QFETCH(int, width);
    UiHarness ui(signInOptions(language));
    QVERIFY(showAtWidth(ui, width));

    int lines = 0;
    for (const QString& mode : kModes) {
        ui.setRootProperty("welcomeAuthMode", mode);
        // A label that takes another line makes its chip or button taller a
        // frame later.
        QStringList problems;
        int modeLines = 0;
        ui.waitUntil([&] {
            ui.grab();
            modeLines = 0;
            problems = labelProblems(ui, modeLines) + overlaps(ui);
            return problems.isEmpty();
        });
        lines = std::max(lines, modeLines);
        QVERIFY(!ui.saveScreenshot(QStringLiteral("welcome-labels-%1-%2-%3").arg(mode).arg(width).arg(suffix(language)))
                     .isEmpty());
        QVERIFY2(problems.isEmpty(), qPrintable(mode + QLatin1String(": ") + problems.join(QLatin1String("; "))));
    }
    // The Russian labels are too wide for a line at the narrowest width.
    if (language == QLatin1String("ru") && width == 320)
        QVERIFY2(lines > 1, "no label wraps");
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeScreenshotsTest::buttonSheenStaysInsideTheCorners_data()
{
    addLanguageAndWidthRows({320, 1024});
}

// The sign-in card's buttons are cut to their rounded rectangles: once the
// sheen has moved across, the pixels just outside each rounded corner show
// what lies behind the button, as they do with the sheen taken away.
void WelcomeScreenshotsTest::buttonSheenStaysInsideTheCorners()
{
    QFETCH(QString, language);
    QFETCH(int, width);
    UiHarness ui(signInOptions(language));
    QVERIFY(showAtWidth(ui, width));
    QStringList buttons{QStringLiteral("welcomePrimaryButton")};
    if (ui.isShown(QStringLiteral("telegramButton")))
        buttons.append(QStringLiteral("telegramButton"));
    QVERIFY(ui.waitUntil([&] {
        return ui.property(QStringLiteral("welcomeButtonSheen"), "shift").toDouble() == 160.0;
    }));
    ui.settle();

    const QImage with = ui.grab();
    QVERIFY(!ui.saveScreenshot(QStringLiteral("welcome-%1-%2").arg(width).arg(suffix(language))).isEmpty());
    QStringList problems;
    int outside = 0;
    for (const QString& name : buttons) {
        QQuickItem* button = ui.item(name);
        QVERIFY(button);
        QQuickItem* sheen = button->findChild<QQuickItem*>(QStringLiteral("welcomeButtonSheen"));
        QVERIFY(sheen);
        const double radius = kButtonRadius;
        const QRectF box = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
        QVERIFY2(QRectF(with.rect()).contains(box), qPrintable(name + QLatin1String(" is not all shown")));
        sheen->setVisible(false);
        const QImage without = ui.grab();
        sheen->setVisible(true);
        QVERIFY2(brightestGain(with, without, box.toAlignedRect()) > 20,
                 qPrintable(name + QLatin1String(" shows no sheen")));
        // Each corner of the box, and the square between it and the centre
        // of the corner's arc.
        for (const QPointF tip : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
            const QPointF arc(tip.x() < box.center().x() ? tip.x() + radius : tip.x() - radius,
                              tip.y() < box.center().y() ? tip.y() + radius : tip.y() - radius);
            const QRectF square = QRectF(tip, arc).normalized();
            const QRect corner = square.toAlignedRect();
            for (int y = corner.top(); y <= corner.bottom(); ++y) {
                for (int x = corner.left(); x <= corner.right(); ++x) {
                    const QPointF pixel(x + 0.5, y + 0.5);
                    if (!square.contains(pixel) || std::hypot(pixel.x() - arc.x(), pixel.y() - arc.y()) < radius + 1)
                        continue;
                    ++outside;
                    const QRgb a = with.pixel(x, y);
                    const QRgb b = without.pixel(x, y);
                    if (std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))})
                        > 2)
                        problems.append(QStringLiteral("%1 at %2,%3: %4 over %5")
                                            .arg(name)
                                            .arg(x)
                                            .arg(y)
                                            .arg(QColor(a).name(), QColor(b).name()));
                }
            }
        }
    }
    QVERIFY(outside > 0);
    QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 of %2 px outside the corners show the sheen: %3")
                                                .arg(problems.size())
                                                .arg(outside)
                                                .arg(problems.mid(0, 6).join(QLatin1String("; ")))));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void WelcomeScreenshotsTest::covers_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("cover");
    QTest::newRow("ru cover, ru") << "ru" << "onboardingRu";
    QTest::newRow("ru cover, en") << "en" << "onboardingRu";
    QTest::newRow("en cover, en") << "en" << "onboardingEn";
    QTest::newRow("en cover, ru") << "ru" << "onboardingEn";
}

void WelcomeScreenshotsTest::covers()
{
    QFETCH(QString, language);
    QFETCH(QString, cover);
    UiHarness::Options options;
    options.language = language;
    options.installProvider = false;
    UiHarness ui(options);
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    ui.setRootProperty(cover == QLatin1String("onboardingRu") ? "showRussianOnboarding" : "showEnglishOnboarding", true);

    QVERIFY_DRAWN(ui, cover, 0.9);
    QVERIFY_DRAWN(ui, QStringLiteral("onboardingHeader"), 0.9);
    QVERIFY_DRAWN(ui, QStringLiteral("onboardingSteps"), 0.9);
    QVERIFY_DRAWN(ui, QStringLiteral("onboardingContinue"), 0.9);
    if (cover == QLatin1String("onboardingRu")) {
        QVERIFY_DRAWN(ui, QStringLiteral("onboardingPill1"), 0.9);
        QVERIFY_DRAWN(ui, QStringLiteral("onboardingPill2"), 0.9);
    }
    QCOMPARE(ui.missingGlyphs(), QStringList());
    const QString name = cover == QLatin1String("onboardingRu") ? QStringLiteral("onboarding-ru-")
                                                                 : QStringLiteral("onboarding-en-");
    QVERIFY(!ui.saveScreenshot(name + suffix(language)).isEmpty());
    QCOMPARE(ui.takeWarnings(), QStringList());
}

QTEST_MAIN(WelcomeScreenshotsTest)
#include "tst_welcome_screenshots.moc"
