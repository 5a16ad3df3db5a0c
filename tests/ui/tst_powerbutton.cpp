// The power button as drawn, under the platform the test runs on (offscreen
// with the software renderer, or Xvfb with OpenGL when KELO_EXPECT_OPENGL is
// set): its core disc after every way back to the home tab, its symbol in
// each state, its light sweep without seams where its pieces join and on its
// frame's circle, and its pulse ring whole at every scale and over the
// location row, at the device pixel ratio the test runs at.

#include "AppShell.h"
#include "DemoAccount.h"
#include "UiHarness.h"

#include <QGuiApplication>
#include <QMap>
#include <QTest>
#include <QtMath>

#include <cmath>
#include <vector>

namespace {

UiHarness::Options signedIn(const QString& language = QStringLiteral("en"))
{
    UiHarness::Options options;
    options.signedIn = true;
    options.language = language;
    return options;
}

QString platform()
{
    return QGuiApplication::platformName();
}

bool isConnected(UiHarness& ui)
{
    return ui.viewModel().tunnelStatus().connected;
}

// Waits until the core's paint has eased over to the colours of the given
// state.
bool coreSettled(UiHarness& ui, bool connected)
{
    const auto near = [&](const char* name, QColor target) {
        const QColor colour = ui.property(QStringLiteral("powerButton"), name).value<QColor>();
        return qAbs(colour.redF() - target.redF()) < 0.01 && qAbs(colour.greenF() - target.greenF()) < 0.01
               && qAbs(colour.blueF() - target.blueF()) < 0.01;
    };
    const QColor start = connected ? QColor::fromRgbF(0.12f, 0.87f, 0.62f) : QColor::fromRgbF(0.08f, 0.84f, 0.88f);
    const QColor end = connected ? QColor::fromRgbF(0.09f, 0.67f, 0.44f) : QColor::fromRgbF(0.14f, 0.54f, 0.98f);
    return ui.waitUntil([&] { return near("coreStart", start) && near("coreEnd", end); });
}

// The symbol the power button's face shows, as tests and automation read it.
QString symbolOf(UiHarness& ui)
{
    return ui.property(QStringLiteral("powerIcon"), "symbol").toString();
}

bool connectAndSettle(UiHarness& ui)
{
    return ui.click(QStringLiteral("powerButton"))
           && ui.waitUntil([&] { return isConnected(ui) && !ui.viewModel().isBusy(); }, std::chrono::seconds(20))
           && coreSettled(ui, true);
}

// The button's centre and diameter in window pixels.
struct ButtonPlace {
    QPointF centre;
    double diameter = 0;
};

ButtonPlace placeOf(UiHarness& ui)
{
    QQuickItem* button = ui.item(QStringLiteral("powerButton"));
    if (!button)
        return {};
    return {button->mapToScene(QPointF(button->width() / 2, button->height() / 2)),
            button->property("diameter").toDouble()};
}

// The connected core runs from sRGB (0.12, 0.87, 0.62) to (0.09, 0.67, 0.44),
// the other one from (0.08, 0.84, 0.88) to (0.14, 0.54, 0.98); the backdrop
// and the card glass under the button are dark blue.
bool isConnectedCore(QColor colour)
{
    return colour.greenF() > 0.6 && colour.redF() < 0.2 && colour.greenF() > colour.blueF() + 0.15;
}

bool isIdleCore(QColor colour)
{
    return colour.blueF() > 0.8 && colour.redF() < 0.25 && colour.greenF() > 0.45 && colour.greenF() < 0.9;
}

bool isWhite(QColor colour)
{
    return colour.redF() > 0.9 && colour.greenF() > 0.9 && colour.blueF() > 0.9;
}

// Points of the window, as offsets from the button's centre in units of
// `unit`, that fail `wanted`; empty when all pass.
QStringList pointsNot(const QImage& window, ButtonPlace place, double unit, std::initializer_list<QPointF> offsets,
                      bool (*wanted)(QColor), const char* what)
{
    QStringList problems;
    for (const QPointF offset : offsets) {
        const QPoint point = (place.centre + unit * offset).toPoint();
        const QColor colour = window.pixelColor(point);
        if (!wanted(colour))
            problems.append(QStringLiteral("%1,%2 is %3, not %4")
                                .arg(point.x())
                                .arg(point.y())
                                .arg(colour.name(), QLatin1String(what)));
    }
    return problems;
}

// Points of the core between the symbol and the core's rim: left, right,
// above and below the centre at 0.3 d (the core's radius is 0.39 d, the
// symbol reaches less than 0.2 d).
QStringList coreProblems(const QImage& window, ButtonPlace place)
{
    return pointsNot(window, place, place.diameter, {{-0.3, 0}, {0.3, 0}, {0, -0.3}, {0, 0.3}}, isConnectedCore,
                     "the connected core");
}

// The sweep's own opacity at each pixel, from two pictures of the window,
// with the sweep and without it: the sweep is white laid over the rest, so
// each colour channel moves from `without` towards white by that opacity.
class SweepOpacity {
public:
    SweepOpacity(const QImage& with, const QImage& without)
        : m_width(with.width())
        , m_height(with.height())
        , m_values(std::size_t(m_width) * std::size_t(m_height), 0.0)
    {
        for (int y = 0; y < m_height; ++y) {
            for (int x = 0; x < m_width; ++x) {
                const QRgb over = with.pixel(x, y);
                const QRgb under = without.pixel(x, y);
                const int gained = qRed(over) + qGreen(over) + qBlue(over) - qRed(under) - qGreen(under) - qBlue(under);
                const int room = 3 * 255 - qRed(under) - qGreen(under) - qBlue(under);
                if (room > 0)
                    m_values[index(x, y)] = qBound(0.0, double(gained) / room, 1.0);
            }
        }
    }

    // The sweep's opacity at a pixel.
    double at(int x, int y) const { return m_values[index(x, y)]; }

    // The light that crosses the ring of `radius` about `centre` at `angle`
    // (radians, clockwise from three o'clock): the opacity summed across the
    // stroke, and along the ring under a narrow bell around the angle, which
    // evens out how the pixel grid cuts the turned stroke.
    double lightAcross(QPointF centre, double radius, double angle) const
    {
        constexpr double kBell = 0.8;
        const QPointF onRing = centre + radius * QPointF(std::cos(angle), std::sin(angle));
        double sum = 0;
        for (int y = int(onRing.y()) - 8; y <= int(onRing.y()) + 8; ++y) {
            for (int x = int(onRing.x()) - 8; x <= int(onRing.x()) + 8; ++x) {
                if (x < 0 || y < 0 || x >= m_width || y >= m_height)
                    continue;
                const QPointF offset = QPointF(x + 0.5, y + 0.5) - centre;
                if (std::abs(std::hypot(offset.x(), offset.y()) - radius) > 4)
                    continue;
                const double along = radius * std::remainder(std::atan2(offset.y(), offset.x()) - angle, 2 * M_PI);
                sum += m_values[index(x, y)] * std::exp(-along * along / (2 * kBell * kBell));
            }
        }
        return sum;
    }

    // How far (0..1) the light at `angle` falls below the straight line
    // through the light 5 to 7 px either side of it along the ring.
    double dipAt(QPointF centre, double radius, double angle) const
    {
        const auto light = [&](double along) { return lightAcross(centre, radius, angle + along / radius); };
        const double before = (light(-7) + light(-6) + light(-5)) / 3;
        const double after = (light(5) + light(6) + light(7)) / 3;
        double dip = 0;
        for (double along = -0.5; along <= 0.5; along += 0.25) {
            const double expected = before + (after - before) * (along + 6) / 12;
            if (expected > 0)
                dip = std::max(dip, 1 - light(along) / expected);
        }
        return dip;
    }

private:
    std::size_t index(int x, int y) const { return std::size_t(y) * std::size_t(m_width) + std::size_t(x); }

    int m_width;
    int m_height;
    std::vector<double> m_values;
};

} // namespace

// Fails the test with the list of problems unless it is empty.
#define QVERIFY_NONE(problems)                                                                                         \
    do {                                                                                                               \
        const QStringList found = (problems);                                                                          \
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1String("; "))));                                        \
    } while (false)

class PowerButtonTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void discAfterEveryWayBack_data();
    void discAfterEveryWayBack();
    void symbolInEachState_data();
    void symbolInEachState();
    void sweepHasNoSeams();
    void sweepRunsAlongItsFrame_data();
    void sweepRunsAlongItsFrame();
    void pulseDrawnWhole_data();
    void pulseDrawnWhole();
    void baseMatchesWhatItCovers_data();
    void baseMatchesWhatItCovers();
};

void PowerButtonTest::discAfterEveryWayBack_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("way");

    for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")})
        QTest::addRow("sign out and in, %s", qPrintable(language)) << language << QStringLiteral("signIn");
    QTest::newRow("tab switch") << QStringLiteral("en") << QStringLiteral("tabs");
    QTest::newRow("window reopened in another language") << QStringLiteral("en") << QStringLiteral("reopen");
}

// Connected, the user leaves the home tab one way or another and comes
// back: the core disc is drawn in the connected colours.
void PowerButtonTest::discAfterEveryWayBack()
{
    QFETCH(QString, language);
    QFETCH(QString, way);

    UiHarness ui(signedIn(language));
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    QVERIFY(connectAndSettle(ui));
    QVERIFY_NONE(coreProblems(ui.grab(), placeOf(ui)));

    if (way == QLatin1String("signIn")) {
        QVERIFY(ui.click(QStringLiteral("tabSettings")));
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("logoutButton")); }));
        QVERIFY(ui.click(QStringLiteral("logoutButton")));
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("welcomeScreen")); }));
        QVERIFY(ui.typeInto(QStringLiteral("welcomeApiKeyField"), QString::fromLatin1(DemoAccount::kDemoKey)));
        QVERIFY(ui.click(QStringLiteral("welcomePrimaryButton")));
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("mainTabs")) && !ui.viewModel().isBusy(); }));
        if (!ui.isShown(QStringLiteral("homeScreen")))
            QVERIFY(ui.click(QStringLiteral("tabHome")));
    } else if (way == QLatin1String("tabs")) {
        QVERIFY(ui.click(QStringLiteral("tabSettings")));
        QVERIFY(ui.waitUntil([&] { return !ui.isShown(QStringLiteral("homeScreen")); }));
        QVERIFY(ui.click(QStringLiteral("tabHome")));
    } else {
        ui.closeWindow();
        ui.setLanguage(QStringLiteral("ru"));
        QVERIFY(ui.reopenWindow());
        QVERIFY(ui.waitForStartup());
    }
    QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("homeScreen")); }));
    // Signing out shows the tunnel disconnected; the status poll finds it up
    // again in its own time.
    QVERIFY(ui.waitUntil([&] { return isConnected(ui); }, std::chrono::seconds(20)));
    QVERIFY(coreSettled(ui, true));
    // The screen's entrance.
    QTest::qWait(700);

    const QStringList problems = coreProblems(ui.grab(), placeOf(ui));
    ui.saveScreenshot(QStringLiteral("power-back-%1-%2-%3").arg(way, language, platform()));
    QVERIFY_NONE(problems);
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void PowerButtonTest::symbolInEachState_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << QStringLiteral("en");
    QTest::newRow("ru") << QStringLiteral("ru");
}

// Not connected: the white power sign on the core. Connected: a white disc
// with the power sign cut out of it, so that the sign shows the core. Points
// on the sign's bar and inside its ring (between the bar and the ring) tell
// the two apart, in units of the symbol's size (0.29 d). Tests and automation
// find the face as powerIcon and read what it shows from its symbol, in every
// phase of the tunnel: only a tunnel that counts as up shows the filled one.
void PowerButtonTest::symbolInEachState()
{
    QFETCH(QString, language);
    const std::initializer_list<QPointF> bar{{0, -0.08}, {0, -0.16}};
    const std::initializer_list<QPointF> insideTheRing{{-0.10, 0.03}, {0.10, 0.03}};

    UiHarness ui(signedIn(language));
    const auto phase = [&] { return ui.viewModel().tunnelStatus().validationState; };
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    // The symbol as each phase is first shown, read as it is shown: a phase
    // may last only a moment (a failure, until the tunnel stopped just before
    // reports its status).
    QMap<ValidationState, QString> shownIn;
    const QObject watch;
    QObject::connect(&ui.viewModel(), &ClientViewModel::tunnelStatusChanged, &watch, [&] {
        if (!shownIn.contains(phase()))
            shownIn.insert(phase(), symbolOf(ui));
    });
    QVERIFY(coreSettled(ui, false));
    QCOMPARE(symbolOf(ui), QStringLiteral("power"));
    ButtonPlace place = placeOf(ui);
    double unit = 0.29 * place.diameter;
    QImage window = ui.grab();
    ui.saveScreenshot(QStringLiteral("power-idle-%1-%2").arg(language, platform()));
    QVERIFY_NONE(pointsNot(window, place, unit, bar, isWhite, "white"));
    QVERIFY_NONE(pointsNot(window, place, unit, insideTheRing, isIdleCore, "the core"));

    QVERIFY(ui.click(QStringLiteral("powerButton")));
    QVERIFY(ui.waitUntil([&] { return isConnected(ui) && !ui.viewModel().isBusy(); }, std::chrono::seconds(20)));
    QCOMPARE(shownIn.value(ValidationState::connecting), QStringLiteral("power"));
    QCOMPARE(symbolOf(ui), QStringLiteral("power.circle.fill"));
    QVERIFY(coreSettled(ui, true));
    place = placeOf(ui);
    unit = 0.29 * place.diameter;
    window = ui.grab();
    ui.saveScreenshot(QStringLiteral("power-connected-%1-%2").arg(language, platform()));
    QVERIFY_NONE(pointsNot(window, place, unit, bar, isConnectedCore, "the core"));
    QVERIFY_NONE(pointsNot(window, place, unit, insideTheRing, isWhite, "white"));

    QVERIFY(ui.click(QStringLiteral("powerButton")));
    QVERIFY(ui.waitUntil([&] { return phase() == ValidationState::disconnected && !ui.viewModel().isBusy(); },
                         std::chrono::seconds(20)));
    QCOMPARE(symbolOf(ui), QStringLiteral("power"));

    ui.backend().setReply("/api/client/start", FakeBackend::Reply::json(QByteArray("{}"), 500));
    QVERIFY(ui.click(QStringLiteral("powerButton")));
    QVERIFY(ui.waitUntil([&] { return shownIn.contains(ValidationState::failed) && !ui.viewModel().isBusy(); },
                         std::chrono::seconds(20)));
    QCOMPARE(shownIn.value(ValidationState::failed), QStringLiteral("power"));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

// The sweep is drawn as pieces along the ring. At every join, with the sweep
// turned to several angles, the light along the ring runs on without a dip.
void PowerButtonTest::sweepHasNoSeams()
{
    UiHarness ui(signedIn());
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    // Still: the pulse stays where it is, the sweep turns only when told.
    ui.setRootProperty("animatePulse", false);
    QQuickItem* sweep = ui.item(QStringLiteral("powerSweep"));
    QVERIFY(sweep);
    const double radius = sweep->property("ringRadius").toDouble();
    // Fractions of a turn, clockwise from three o'clock.
    const double arcStart = 2 * M_PI * sweep->property("arcStart").toDouble();
    const double arcEnd = 2 * M_PI * sweep->property("arcEnd").toDouble();
    const int pieces = sweep->property("pieceCount").toInt();
    QVERIFY(pieces > 1);
    const QPointF centre = placeOf(ui).centre;

    // How the pixel grid cuts a thin turned stroke makes the light waver by
    // up to about 2.5 % anywhere along the ring; a seam dips at every join.
    double dips = 0;
    int joins = 0;
    for (const double turn : {0.0, 7.3, 21.0, 33.6, 58.1}) {
        sweep->setRotation(turn);
        if (turn == 0.0)
            ui.saveScreenshot(QStringLiteral("power-sweep-") + platform());
        const QImage with = ui.grab();
        sweep->setVisible(false);
        const QImage without = ui.grab();
        sweep->setVisible(true);
        const SweepOpacity opacity(with, without);
        for (int join = 1; join < pieces; ++join) {
            const double angle = arcStart + join * (arcEnd - arcStart) / pieces + qDegreesToRadians(turn);
            QVERIFY2(opacity.lightAcross(centre, radius, angle) > 0.3,
                     qPrintable(QStringLiteral("turned %1 degrees, join %2: no sweep there").arg(turn).arg(join)));
            const double dip = opacity.dipAt(centre, radius, angle);
            QVERIFY2(dip < 0.04, qPrintable(QStringLiteral("turned %1 degrees, join %2: the light dips %3 %")
                                                .arg(turn)
                                                .arg(join)
                                                .arg(100 * dip)));
            dips += dip;
            ++joins;
        }
    }
    QVERIFY2(dips / joins < 0.015,
             qPrintable(QStringLiteral("the light dips %1 % at a join on average").arg(100 * dips / joins)));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void PowerButtonTest::sweepRunsAlongItsFrame_data()
{
    QTest::addColumn<double>("width");
    QTest::newRow("1280") << 1280.0;
    QTest::newRow("800") << 800.0;
}

// The sweep's stroke runs along the circle of its (d + 18) x (d + 18) frame:
// the light it lays on the window, weighed by its opacity, lies at half that
// width from the button's centre.
void PowerButtonTest::sweepRunsAlongItsFrame()
{
    QFETCH(double, width);
    UiHarness ui(signedIn());
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    ui.setRootProperty("animatePulse", false);
    ui.setWidth(width);
    QQuickItem* sweep = ui.item(QStringLiteral("powerSweep"));
    QVERIFY(sweep);
    sweep->setRotation(0);
    const auto centreOf = [&] { return sweep->mapToScene(QPointF(sweep->width() / 2, sweep->height() / 2)); };
    // A new width settles over a few frames, one nested layout after another.
    QVERIFY(ui.waitUntil([&] {
        const QPointF centre = centreOf();
        ui.grab();
        return centreOf() == centre && qAbs(sweep->width() - placeOf(ui).diameter - 18) < 1e-6;
    }));

    const QPointF centre = centreOf();
    const double frameRadius = (placeOf(ui).diameter + 18) / 2;
    const QImage with = ui.grab();
    sweep->setVisible(false);
    const QImage without = ui.grab();
    sweep->setVisible(true);
    const SweepOpacity opacity(with, without);
    double weight = 0;
    double weighedRadius = 0;
    const QRect around = QRectF(centre - QPointF(frameRadius + 8, frameRadius + 8),
                                QSizeF(2 * frameRadius + 16, 2 * frameRadius + 16))
                             .toAlignedRect();
    for (int y = around.top(); y <= around.bottom(); ++y) {
        for (int x = around.left(); x <= around.right(); ++x) {
            const double radius = std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y());
            if (std::abs(radius - frameRadius) > 7)
                continue;
            const double value = opacity.at(x, y);
            weight += value;
            weighedRadius += value * radius;
        }
    }
    QVERIFY2(weight > 50, qPrintable(QStringLiteral("hardly any sweep around its centre: %1").arg(weight)));
    const double radius = weighedRadius / weight;
    QVERIFY2(std::abs(radius - frameRadius) < 0.3,
             qPrintable(QStringLiteral("the sweep lies at %1 px from its centre, its frame's circle at %2 px")
                            .arg(radius)
                            .arg(frameRadius)));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void PowerButtonTest::pulseDrawnWhole_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("windowWidth");

    // The button's centre on an even and on an odd pixel: at 1.5x, on a
    // device pixel's edge and across a device pixel's middle.
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
        for (const int width : {932, 934})
            QTest::addRow("%s, %d px wide", qPrintable(language), width) << language << width;
    }
}

// The pulse ring, drawn opaque here, covers the whole of its stroke at every
// scale it swells through, to the device pixel: no column or row of it is
// left out where pieces it is drawn from meet. It comes after the location
// row in the card, so where the swollen ring reaches the row it covers the
// row's fill. Only the card's edge cuts it.
void PowerButtonTest::pulseDrawnWhole()
{
    QFETCH(QString, language);
    QFETCH(int, windowWidth);
    UiHarness ui(signedIn(language));
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    ui.setRootProperty("animatePulse", false);
    ui.window()->resize(windowWidth, ui.window()->height());
    const double ratio = ui.window()->effectiveDevicePixelRatio();
    QVERIFY(ui.waitUntil([&] { return ui.grab().width() == qRound(windowWidth * ratio); }));
    QQuickItem* button = ui.item(QStringLiteral("powerButton"));
    QQuickItem* pulse = ui.item(QStringLiteral("powerPulse"));
    QQuickItem* sweep = ui.item(QStringLiteral("powerSweep"));
    QQuickItem* row = ui.item(QStringLiteral("locationRow"));
    QQuickItem* card = ui.item(QStringLiteral("powerCard"));
    QVERIFY(button && pulse && sweep && row && card);
    pulse->property("border").value<QObject*>()->setProperty("color", QColor(255, 0, 0));
    pulse->setOpacity(1);
    // The sweep's light runs across the stroke.
    sweep->setVisible(false);

    // An item's box in device pixels, less `inset` on each side.
    const auto devicePixels = [ratio](QQuickItem* item, double inset) {
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        return QRectF(box.topLeft() * ratio, box.size() * ratio).adjusted(inset, inset, -inset, -inset).toRect();
    };
    const QPointF centre = placeOf(ui).centre * ratio;
    const QRect inCard = devicePixels(card, 1);
    const QRect inRow = devicePixels(row, 3 * ratio);
    const double smallest = button->property("pulseSmallest").toDouble();
    const double largest = button->property("pulseLargest").toDouble();
    // Antialiasing and where the ring falls on the pixel grid leave the
    // pixels at each side of the stroke partly covered.
    constexpr double kEdge = 2.5;
    constexpr int kSteps = 52;
    QStringList problems;
    int overTheRow = 0;
    for (int step = 0; step <= kSteps; ++step) {
        pulse->setScale(smallest + (largest - smallest) * step / kSteps);
        const QImage window = ui.grab();
        const double outer = pulse->scale() * pulse->width() / 2 * ratio;
        const double inner = outer - pulse->scale() * 14 * ratio;
        const QRect around = QRectF(centre - QPointF(outer, outer), QSizeF(2 * outer, 2 * outer)).toAlignedRect();
        int missing = 0;
        QPoint firstMissing;
        for (int y = around.top(); y <= around.bottom(); ++y) {
            for (int x = around.left(); x <= around.right(); ++x) {
                const double distance = std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y());
                if (!inCard.contains(x, y) || distance < inner + kEdge || distance > outer - kEdge)
                    continue;
                const QColor colour = window.pixelColor(x, y);
                if (colour.red() < 253 || colour.green() > 2 || colour.blue() > 2) {
                    if (missing++ == 0)
                        firstMissing = {x, y};
                } else if (step == kSteps && inRow.contains(x, y)) {
                    ++overTheRow;
                }
            }
        }
        if (missing > 0)
            problems.append(QStringLiteral("at scale %1, %2 px from %3,%4")
                                .arg(pulse->scale())
                                .arg(missing)
                                .arg(firstMissing.x())
                                .arg(firstMissing.y()));
    }
    ui.saveScreenshot(
        QStringLiteral("power-pulse-%1-%2-%3x-%4").arg(language).arg(windowWidth).arg(ratio).arg(platform()));
    QVERIFY2(problems.isEmpty(),
             qPrintable(QStringLiteral("the pulse leaves out ") + problems.join(QLatin1String("; "))));
    QVERIFY2(overTheRow > 100,
             qPrintable(QStringLiteral("the swollen pulse covers %1 px of the row only").arg(overTheRow)));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void PowerButtonTest::baseMatchesWhatItCovers_data()
{
    QTest::addColumn<bool>("scrolled");
    QTest::newRow("at rest") << false;
    QTest::newRow("scrolled") << true;
}

// The button is drawn on one opaque picture of the backdrop, the card's
// glass and the outer ring. Apart from the ring it shows just what it
// covers, also once the home tab has scrolled under it.
void PowerButtonTest::baseMatchesWhatItCovers()
{
    QFETCH(bool, scrolled);
    UiHarness ui(signedIn());
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    ui.setRootProperty("animatePulse", false);
    if (scrolled) {
        ui.window()->resize(ui.window()->width(), 480);
        // A window system may take a while to give the window its new size.
        QVERIFY(ui.waitUntil([&] { return ui.grab().height() == 480; }));
        QQuickItem* scroller = ui.item(QStringLiteral("homeScroller"));
        QVERIFY(scroller);
        QVERIFY(ui.waitUntil([&] {
            return scroller->property("contentHeight").toDouble() > scroller->height() + 40;
        }));
        // As far down as it goes: the button moves furthest over the backdrop.
        scroller->setProperty("contentY", scroller->property("contentHeight").toDouble() - scroller->height());
    }
    QQuickItem* base = ui.item(QStringLiteral("powerBase"));
    QQuickItem* button = ui.item(QStringLiteral("powerButton"));
    QVERIFY(base && button);
    // Everything the button draws on the base goes.
    for (QQuickItem* part : button->property("contentItem").value<QQuickItem*>()->childItems()) {
        if (part != base)
            part->setVisible(false);
    }
    const QImage withBase = ui.grab();
    base->setVisible(false);
    const QImage without = ui.grab();

    const ButtonPlace place = placeOf(ui);
    const QRect area = base->mapRectToScene(QRectF(0, 0, base->width(), base->height())).toAlignedRect();
    const double ringOuter = place.diameter / 2 + 1.5;
    const double ringInner = place.diameter / 2 - 8 - 1.5;
    int worst = 0;
    QPoint worstAt;
    for (int y = std::max(area.top(), 0); y <= std::min(area.bottom(), withBase.height() - 1); ++y) {
        for (int x = std::max(area.left(), 0); x <= std::min(area.right(), withBase.width() - 1); ++x) {
            const double distance = std::hypot(x + 0.5 - place.centre.x(), y + 0.5 - place.centre.y());
            if (distance > ringInner && distance < ringOuter)
                continue;
            const QRgb a = withBase.pixel(x, y);
            const QRgb b = without.pixel(x, y);
            const int difference = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                             std::abs(qBlue(a) - qBlue(b))});
            if (difference > worst) {
                worst = difference;
                worstAt = QPoint(x, y);
            }
        }
    }
    QVERIFY2(worst <= 2,
             qPrintable(QStringLiteral("%1,%2 differs by %3").arg(worstAt.x()).arg(worstAt.y()).arg(worst)));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

QTEST_MAIN(PowerButtonTest)
#include "tst_powerbutton.moc"
