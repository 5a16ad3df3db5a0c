// The home tab on the real client state: the power rule and its action, the
// power card's spacing, the location sheet's loading, choice and check mark,
// the flag badges, and the network figures with their tiles and ratio bar.

#include "AppShell.h"
#include "CountryNames.h"
#include "LayoutMeasures.h"
#include "PlatformServices.h"
#include "PreferredLanguages.h"
#include "TrayController.h"
#include "UiHarness.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

// The text a tile shows for an absent value. An empty string is a separate case that tiles show as
// blank, and several tests check the two apart.
const QString kDash = QStringLiteral("\u2014");

// Harness options for a signed-in user in the given language; each test builds its own harness
// from them.
UiHarness::Options signedIn(const QString& language = QStringLiteral("en"))
{
    UiHarness::Options options;
    options.signedIn = true;
    options.language = language;
    return options;
}

// Matches only country-list loads: session requests whose target asks for include=options. Other
// session calls go to the same path and are not counted.
bool isOptionsRequest(const FakeBackend::Request& request)
{
    return request.path() == "/api/client/session" && request.target.contains("include=options");
}

// Counts every options load the fake backend has recorded, start-up loads included, so tests
// compare a count against one taken beforehand.
qsizetype optionsRequests(UiHarness& ui)
{
    const auto requests = ui.backend().requests();
    return std::count_if(requests.cbegin(), requests.cend(), isOptionsRequest);
}

// The countries of session starts, in order.
QStringList sessionStarts(UiHarness& ui)
{
    QStringList countries;
    for (const FakeBackend::Request& request : ui.backend().requests()) {
        // Only start requests count; the country comes from the JSON body's country field and is
        // empty when that field is missing.
        if (request.path() == "/api/client/start")
            countries.append(request.jsonBody().value(QStringLiteral("country")).toString());
    }
    return countries;
}

// Counts stop requests over the whole run; tests that disconnect once expect exactly 1.
qsizetype sessionStops(UiHarness& ui)
{
    const auto requests = ui.backend().requests();
    return std::count_if(requests.cbegin(), requests.cend(),
                         [](const FakeBackend::Request& request) { return request.path() == "/api/client/stop"; });
}

// A successful options reply with one entry per string, in the given order, each offering a single
// protocol. Sheet row i and its flag follow entry i.
FakeBackend::Reply optionsReply(const QStringList& countries)
{
    QJsonArray options;
    for (const QString& country : countries)
        options.append(QJsonObject{{QStringLiteral("country"), country},
                                   {QStringLiteral("protocols"), QJsonArray{QStringLiteral("awg")}}});
    return FakeBackend::Reply::json(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("options"), options}});
}

// Waits until the view model is no longer busy and returns false if the wait gives up, so callers
// wrap it in QVERIFY.
bool isIdle(UiHarness& ui)
{
    return ui.waitUntil([&] { return !ui.viewModel().isBusy(); });
}

// Reads the current status once, without waiting.
bool isConnected(UiHarness& ui)
{
    return ui.viewModel().tunnelStatus().connected;
}

QString tileValue(UiHarness& ui, const QString& objectName)
{
    return ui.property(objectName, "value").toString();
}

// Replaces the whole tunnel status with one carrying just these counters and address, then settles
// so the tiles redraw. A nullopt address is the no-address case, shown as the dash; an empty
// QString is a known but empty address, shown as blank.
void setFigures(UiHarness& ui, qint64 rx, qint64 tx, std::optional<QString> externalIP = std::nullopt)
{
    TunnelStatus status;
    status.rxBytes = rx;
    status.txBytes = tx;
    status.externalIP = std::move(externalIP);
    ui.viewModel().setTunnelStatus(status);
    ui.settle();
}

// The item's rectangle in window coordinates.
QRectF sceneRect(UiHarness& ui, const QString& objectName)
{
    // A missing item yields an empty rectangle, so later checks fail instead of dereferencing
    // null.
    QQuickItem* item = ui.item(objectName);
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
}

// Empty when the tiles have the same width (within 1 px); else their widths.
QString unequalWidths(const QList<QRectF>& tiles)
{
    QStringList widths;
    bool equal = true;
    for (const QRectF& tile : tiles) {
        widths.append(QString::number(tile.width()));
        // Each width is compared with the first tile's, not its neighbour's, so small steps cannot
        // add up unnoticed: 100, 100.8 and 101.6 fail on the third. An empty list never reaches
        // constFirst, because the loop body does not run.
        equal = equal && qAbs(tile.width() - tiles.constFirst().width()) <= 1;
    }
    return equal ? QString() : QStringLiteral("tile widths ") + widths.join(QLatin1String(", "));
}

// The fraction of the track the fill covers: a 300 px fill on a 600 px track gives 0.5.
double fillShare(UiHarness& ui)
{
    return ui.property(QStringLiteral("trafficFill"), "width").toDouble()
           / ui.property(QStringLiteral("trafficTrack"), "width").toDouble();
}

} // namespace

// Reads the stored country from the settings file when a sheet closes.
class SettingsAtClose : public QObject {
    Q_OBJECT
public:
    // Holds what read() got from the settings file; the test waits for it to hold a value as its
    // sign that the sheet's closed signal has fired.
    std::optional<QString> storedCountry;
public Q_SLOTS:
    // Builds a new UserDefaults on the default path at each call, so it reports what the file
    // holds at close rather than the view model's state.
    void read() { storedCountry = UserDefaults(UserDefaults::defaultPath()).string(QStringLiteral("selected_country")); }
};

// Each slot starts its own harness and ends by requiring that no warnings were logged; each _data
// slot supplies the rows for the slot of the same name.
class HomeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void powerRule_data();
    void powerRule();
    void powerCardSpacing_data();
    void powerCardSpacing();
    void locationRowLitFromTopLeft();
    void connectAndDisconnectEndToEnd_data();
    void connectAndDisconnectEndToEnd();
    void sheetLoadsOncePerPresentation();
    void sheetShowsSpinnerWhileBusy();
    void rowTapWritesSettingsBeforeClosing();
    void checkMarkOnExactMatchOnly();
    void firstFrameShowsTheFlag();
    void flagBadges_data();
    void flagBadges();
    void metricTiles_data();
    void metricTiles();
    void tilesShareTheirRow_data();
    void tilesShareTheirRow();
    void ratioBar();
    void animationsPauseWhileHidden();
};

// Blanks count as a choice, so only a truly empty string disables the button. The connected row
// connects first, so its tap must disconnect instead.
void HomeTest::powerRule_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("connectFirst");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("nothing chosen") << QString() << false << false;
    QTest::newRow("blanks") << QStringLiteral("   ") << false << true;
    QTest::newRow("a country") << QStringLiteral("nl") << false << true;
    QTest::newRow("connected") << QStringLiteral("nl") << true << true;
}

// The button is disabled only for an exactly empty choice while not
// connected; a tap connects or disconnects by the flag read at tap time.
void HomeTest::powerRule()
{
    QFETCH(QString, selected);
    QFETCH(bool, connectFirst);
    QFETCH(bool, enabled);

    UiHarness ui(signedIn());
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    QVERIFY(isIdle(ui));
    ui.viewModel().setSelectedCountry(selected);
    // Connecting first waits up to 20 s for the session to be up and the model idle, so the tap
    // under test meets a settled connected state.
    if (connectFirst) {
        QVERIFY(ui.click(QStringLiteral("powerButton")));
        QVERIFY(ui.waitUntil([&] { return isConnected(ui) && !ui.viewModel().isBusy(); }, std::chrono::seconds(20)));
    }
    ui.settle();
    // Taken before the tap under test, so each branch compares against a list that already
    // includes any start from the connect-first step.
    const QStringList startsBefore = sessionStarts(ui);
    QCOMPARE(ui.property(QStringLiteral("powerButton"), "enabled").toBool(), enabled);

    QVERIFY(ui.click(QStringLiteral("powerButton")));
    // A disabled button must not start a session, even after 2 s of advanced time.
    if (!enabled) {
        ui.advance(std::chrono::seconds(2));
        QCOMPARE(sessionStarts(ui), startsBefore);
    } else if (connectFirst) {
        QVERIFY(ui.waitUntil([&] { return sessionStops(ui) == 1 && !isConnected(ui); }, std::chrono::seconds(20)));
        QCOMPARE(sessionStarts(ui), startsBefore);
    } else {
        QVERIFY(ui.waitUntil([&] { return sessionStarts(ui).size() == startsBefore.size() + 1; }));
        QCOMPARE(sessionStarts(ui).constLast(), selected);
    }
    QVERIFY(isIdle(ui));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void HomeTest::powerCardSpacing_data()
{
    QTest::addColumn<double>("width");
    QTest::newRow("no screen") << -1.0;
    QTest::newRow("1280") << 1280.0;
    QTest::newRow("800") << 800.0;
    QTest::newRow("400") << 400.0;
}

// The power button takes the room of its outer ring only; the pulse and the
// sweep around it take none. The ring sits 20 px under the location row, and
// the card's padding below it is the same as above the row.
void HomeTest::powerCardSpacing()
{
    QFETCH(double, width);
    UiHarness ui(signedIn());
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    ui.setWidth(width);

    const double padding = ui.shell().measures().cardPadding();
    QQuickItem* base = ui.item(QStringLiteral("powerBase"));
    QVERIFY(base);
    // The box powerBase reserves must equal the button's diameter, which shows the pulse and the
    // sweep take no layout room.
    QCOMPARE(base->property("ringDiameter").toDouble(),
             ui.property(QStringLiteral("powerButton"), "diameter").toDouble());
    QRectF card, row;
    double ringTop = 0;
    double ringBottom = 0;
    // Serves as the wait condition and also fills the captured figures for the failure message.
    // The ring's edges come from the base's centre: a centre at 400 with a ring of 231.28 gives
    // 284.36..515.64.
    const auto measure = [&] {
        card = sceneRect(ui, QStringLiteral("powerCard"));
        row = sceneRect(ui, QStringLiteral("locationRow"));
        const double centre = base->mapToScene(QPointF(base->width() / 2, base->height() / 2)).y();
        const double ring = base->property("ringDiameter").toDouble();
        ringTop = centre - ring / 2;
        ringBottom = centre + ring / 2;
        return qAbs(row.top() - card.top() - padding) <= 1 && qAbs(ringTop - row.bottom() - 20) <= 1
               && qAbs(card.bottom() - ringBottom - padding) <= 1;
    };
    // A new width settles over a few frames, one nested layout after another.
    ui.waitUntil(measure, std::chrono::seconds(2));

    // The wait's result is not checked; the three asserts below repeat its checks on the last
    // figures, so a failure prints them.
    const QString figures = QStringLiteral("card %1..%2, row %3..%4, ring %5..%6, padding %7")
                                .arg(card.top()).arg(card.bottom()).arg(row.top()).arg(row.bottom())
                                .arg(ringTop).arg(ringBottom).arg(padding);
    QVERIFY2(qAbs(row.top() - card.top() - padding) <= 1, qPrintable(figures));
    QVERIFY2(qAbs(ringTop - row.bottom() - 20) <= 1, qPrintable(figures));
    QVERIFY2(qAbs(card.bottom() - ringBottom - padding) <= 1, qPrintable(figures));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

// The location row's fill runs from white at 0.16 at its top-left corner to
// white at 0.07 at its bottom-right one, across the row's diagonal: along a
// row this wide its left end is lit and its right end dim, while its top and
// bottom edges are nearly alike.
void HomeTest::locationRowLitFromTopLeft()
{
    UiHarness ui(signedIn());
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    QQuickItem* row = ui.item(QStringLiteral("locationRow"));
    QVERIFY(row);
    // Renders the background item on its own, so the flag and the name do not colour the sampled
    // pixels.
    const QImage fill = ui.renderAlone(row->property("background").value<QQuickItem*>());
    QVERIFY(!fill.isNull());
    const double w = fill.width();
    const double h = fill.height();
    // Projects a point onto the top-left to bottom-right diagonal, with along = (x·w + y·h)/(w² +
    // h²) clamped to 0..1, and interpolates from 0.16 down to 0.07. For a 400 × 60 fill, the left
    // sample (6, 30) gives 4200/163600 ≈ 0.026, which is about 0.158.
    const auto wanted = [&](QPointF at) {
        const double along = std::clamp((at.x() * w + at.y() * h) / (w * w + h * h), 0.0, 1.0);
        return 0.16 + (0.07 - 0.16) * along;
    };
    // Clear of the rim: left, right, top and bottom.
    for (const QPointF at : {QPointF(6, h / 2), QPointF(w - 7, h / 2), QPointF(w / 2, 6), QPointF(w / 2, h - 7)}) {
        // Only the alpha channel is read, as an opacity from 0 to 1; the colour channels are not
        // checked.
        const double opacity = qAlpha(fill.pixel(at.toPoint())) / 255.0;
        QVERIFY2(qAbs(opacity - wanted(at)) < 0.01,
                 qPrintable(QStringLiteral("at %1,%2 of %3 x %4 the fill is white at %5, not %6")
                                .arg(at.x()).arg(at.y()).arg(w).arg(h).arg(opacity).arg(wanted(at))));
    }
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void HomeTest::connectAndDisconnectEndToEnd_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << QStringLiteral("en");
    QTest::newRow("ru") << QStringLiteral("ru");
}

// The demo account: pick a country, connect, see the figures, the external
// address and the tray icon, then disconnect.
void HomeTest::connectAndDisconnectEndToEnd()
{
    QFETCH(QString, language);
    UiHarness ui(signedIn(language));
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    QVERIFY(isIdle(ui));
    QVERIFY(ui.isShown(QStringLiteral("homeScreen")));
    // Row 1 is tapped below, so the list must hold at least two entries.
    QVERIFY(ui.viewModel().countries().size() > 1);
    QCOMPARE(ui.accessibilityProblems(), QStringList());

    QVERIFY(ui.click(QStringLiteral("locationRow")));
    QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("countryRow_1")); }));
    QCOMPARE(ui.accessibilityProblems(), QStringList());
    // The expected choice is read from the model before the tap, so the test follows whatever list
    // the rig serves.
    const QString chosen = ui.viewModel().countries().at(1).country;
    QVERIFY(ui.click(QStringLiteral("countryRow_1")));
    QVERIFY(ui.waitUntil([&] { return !ui.isShown(QStringLiteral("locationSheet")); }));
    QCOMPARE(ui.viewModel().selectedCountry(), chosen);
    QCOMPARE(ui.text(QStringLiteral("locationRowName")), CountryNames::display(chosen));

    // The icon's symbol name switches to the filled one on connect and back again on disconnect.
    QCOMPARE(ui.property(QStringLiteral("powerIcon"), "symbol").toString(), QStringLiteral("power"));
    QVERIFY(ui.click(QStringLiteral("powerButton")));
    QVERIFY(ui.waitUntil([&] { return isConnected(ui); }, std::chrono::seconds(20)));
    // Exactly one start, for the chosen country, because no start was sent before this tap.
    QCOMPARE(sessionStarts(ui), QStringList{chosen});
    // The echoed address and any received bytes arrive after the connection is up, so the test
    // waits for both before reading the tiles.
    QVERIFY(ui.waitUntil([&] {
        return tileValue(ui, QStringLiteral("metricExternalIP")) == QLatin1String(EndToEndRig::kEchoedAddress)
               && ui.viewModel().tunnelStatus().rxBytes > 0;
    }, std::chrono::seconds(20)));
    // Settles first, so the RX tile and the counter it is compared with come from the same status.
    ui.settle();
    QCOMPARE(tileValue(ui, QStringLiteral("metricRx")),
             ui.shell().platform().formatBytes(double(ui.viewModel().tunnelStatus().rxBytes)));
    QCOMPARE(tileValue(ui, QStringLiteral("metricCountry")), CountryNames::display(chosen));
    QCOMPARE(ui.property(QStringLiteral("powerIcon"), "symbol").toString(), QStringLiteral("power.circle.fill"));
    QVERIFY(ui.shell().tray().showsConnected());
    QVERIFY(isIdle(ui));
    // The connected paint, once its ease has run.
    QVERIFY(ui.waitUntil([&] {
        const QColor core = ui.property(QStringLiteral("powerButton"), "coreStart").value<QColor>();
        return qAbs(core.redF() - 0.12) < 0.01 && qAbs(core.greenF() - 0.87) < 0.01;
    }));
    QVERIFY_DRAWN(ui, QStringLiteral("powerButton"), 0.3);
    QVERIFY_DRAWN(ui, QStringLiteral("locationRowFlagGlyph"), 0.2);
    QVERIFY_DRAWN(ui, QStringLiteral("trafficFill"), 0.5);
    QVERIFY_DRAWN(ui, QStringLiteral("metricExternalIP"), 0.5);
    QCOMPARE(ui.missingGlyphs(), QStringList());
    ui.saveScreenshot(QStringLiteral("home-connected-") + language);
    QCOMPARE(ui.accessibilityProblems(), QStringList());

    QVERIFY(ui.click(QStringLiteral("powerButton")));
    // Requiring a stop in the condition keeps an idle moment before the stop is sent from ending
    // the wait early; the count is then checked to be exactly one.
    QVERIFY(ui.waitUntil([&] { return !isConnected(ui) && !ui.viewModel().isBusy() && sessionStops(ui) > 0; },
                         std::chrono::seconds(20)));
    QCOMPARE(sessionStops(ui), 1);
    QVERIFY(!ui.shell().tray().showsConnected());
    QCOMPARE(ui.property(QStringLiteral("powerIcon"), "symbol").toString(), QStringLiteral("power"));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

// With no countries, each presentation loads once by itself; the retry
// always loads; a failed load shows the text and the retry button.
void HomeTest::sheetLoadsOncePerPresentation()
{
    UiHarness ui(signedIn());
    // Every session call fails with 500 from the start, so start-up leaves the country list empty.
    ui.backend().setReply("/api/client/session", FakeBackend::Reply::json(QByteArray("{}"), 500));
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    QVERIFY(isIdle(ui));
    QVERIFY(ui.viewModel().countries().isEmpty());
    // Counts taken from here on leave out the loads made during start-up.
    const qsizetype before = optionsRequests(ui);

    QVERIFY(ui.click(QStringLiteral("locationRow")));
    // Opening the sheet with no countries triggers exactly one load on its own.
    QVERIFY(ui.waitUntil([&] { return optionsRequests(ui) == before + 1; }));
    QVERIFY(isIdle(ui));
    QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("loadCountriesButton")); }));
    QVERIFY(ui.isShown(QStringLiteral("countriesFailedText")));
    QVERIFY(!ui.isShown(QStringLiteral("countriesSpinner")));
    QVERIFY(ui.rootProperty("locationSheetDidAttemptLoad").toBool());
    // Two more seconds of advanced time must not bring a second automatic load within the same
    // presentation.
    ui.advance(std::chrono::seconds(2));
    QCOMPARE(optionsRequests(ui), before + 1);
    QCOMPARE(ui.accessibilityProblems(), QStringList());
    ui.saveScreenshot(QStringLiteral("location-sheet-failed-en"));

    // The retry button loads again even though this presentation has already tried once.
    QVERIFY(ui.click(QStringLiteral("loadCountriesButton")));
    QVERIFY(ui.waitUntil([&] { return optionsRequests(ui) == before + 2; }));
    QVERIFY(isIdle(ui));

    // Closing the sheet clears both its shown flag and the attempted-load flag, which lets the
    // next presentation load by itself again.
    QVERIFY(ui.click(QStringLiteral("sheetReadyButton")));
    QVERIFY(ui.waitUntil([&] { return !ui.isShown(QStringLiteral("locationSheet")); }));
    QVERIFY(!ui.rootProperty("showLocationSheet").toBool());
    QVERIFY(!ui.rootProperty("locationSheetDidAttemptLoad").toBool());

    // The backend now answers with two countries. The third presentation loads automatically and
    // shows rows instead of the retry button.
    ui.backend().setReply("/api/client/session", optionsReply({QStringLiteral("DE"), QStringLiteral("NL")}));
    QVERIFY(ui.click(QStringLiteral("locationRow")));
    QVERIFY(ui.waitUntil([&] { return optionsRequests(ui) == before + 3; }));
    QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("countryRow_1")); }));
    QVERIFY(!ui.isShown(QStringLiteral("loadCountriesButton")));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void HomeTest::sheetShowsSpinnerWhileBusy()
{
    UiHarness ui(signedIn());
    // Start-up fails, so the sheet has no countries and has to load when it opens.
    ui.backend().setReply("/api/client/session", FakeBackend::Reply::json(QByteArray("{}"), 500));
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    QVERIFY(isIdle(ui));

    // The next load is held back 1.5 s, long enough to see the busy state with only the spinner
    // shown.
    FakeBackend::Reply slow = optionsReply({QStringLiteral("DE")});
    slow.delay = std::chrono::milliseconds(1500);
    ui.backend().setReply("/api/client/session", slow);
    QVERIFY(ui.click(QStringLiteral("locationRow")));
    QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("countriesSpinner")); }));
    QVERIFY(!ui.isShown(QStringLiteral("loadCountriesButton")));
    QVERIFY(!ui.isShown(QStringLiteral("countryRow_0")));
    // Once the reply lands, the first row appears and the spinner goes.
    QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("countryRow_0")); }));
    QVERIFY(!ui.isShown(QStringLiteral("countriesSpinner")));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

// A row tap stores the choice and writes the settings file before the sheet
// goes; the location row names the new choice at once.
void HomeTest::rowTapWritesSettingsBeforeClosing()
{
    UiHarness ui(signedIn());
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    QVERIFY(isIdle(ui));
    QVERIFY(ui.click(QStringLiteral("locationRow")));
    QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("countryRow_2")); }));
    const QString chosen = ui.viewModel().countries().at(2).country;
    // Row 2 must differ from the current choice; otherwise the stored value could not show that
    // the tap wrote it.
    QVERIFY(chosen != ui.viewModel().selectedCountry());

    QObject* sheet = ui.object(QStringLiteral("locationSheet"));
    QVERIFY(sheet);
    SettingsAtClose probe;
    // The string-based connect returns false if the sheet has no closed() signal, so the test
    // fails here rather than waiting in vain.
    QVERIFY(QObject::connect(sheet, SIGNAL(closed()), &probe, SLOT(read())));
    QVERIFY(ui.click(QStringLiteral("countryRow_2")));
    // The probe reads the file at the moment of closing, so the new choice must already be written
    // by then.
    QVERIFY(ui.waitUntil([&] { return probe.storedCountry.has_value(); }));
    QCOMPARE(*probe.storedCountry, chosen);
    QVERIFY(!ui.rootProperty("showLocationSheet").toBool());
    QCOMPARE(ui.text(QStringLiteral("locationRowName")), CountryNames::display(chosen));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void HomeTest::checkMarkOnExactMatchOnly()
{
    UiHarness ui(signedIn());
    // Row 0 is the unknown name and row 1 is DE, in this order.
    ui.backend().setReply("/api/client/session", optionsReply({QStringLiteral("Narnia"), QStringLiteral("DE")}));
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    QVERIFY(isIdle(ui));
    QVERIFY(ui.click(QStringLiteral("locationRow")));
    QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("countryRow_1")); }));

    // A variant of row 0 differing in case and spacing marks no row, because the match is neither
    // trimmed nor case-folded.
    ui.viewModel().setSelectedCountry(QStringLiteral("narnia "));
    ui.settle();
    QVERIFY(!ui.isShown(QStringLiteral("countryCheck_0")));
    QVERIFY(!ui.isShown(QStringLiteral("countryCheck_1")));
    // The exact string marks row 0 alone.
    ui.viewModel().setSelectedCountry(QStringLiteral("Narnia"));
    ui.settle();
    QVERIFY(ui.isShown(QStringLiteral("countryCheck_0")));
    QVERIFY(!ui.isShown(QStringLiteral("countryCheck_1")));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

// The stored choice's flag is there in the first frame: the badge never
// shows the globe while the name table loads.
void HomeTest::firstFrameShowsTheFlag()
{
    UiHarness ui(signedIn());
    // The choice is written to the settings file before start, so it is there when the first frame
    // is built.
    UserDefaults(UserDefaults::defaultPath()).set(QStringLiteral("selected_country"), QStringLiteral("Deutschland"));
    QVERIFY(ui.start());
    // Checked right after start and before start-up completes, the row must already show the flag
    // and the English name resolved from the stored full name.
    QCOMPARE(ui.text(QStringLiteral("locationRowFlag")), QStringLiteral("\U0001F1E9\U0001F1EA"));
    QCOMPARE(ui.text(QStringLiteral("locationRowName")), QStringLiteral("Germany"));
    QVERIFY(ui.waitForStartup());
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void HomeTest::flagBadges_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << QStringLiteral("en");
    QTest::newRow("ru") << QStringLiteral("ru");
}

// Rows show the display name and the flag of every kind of country string;
// the badge already has its flag in the first frame the sheet draws.
void HomeTest::flagBadges()
{
    QFETCH(QString, language);
    // One country string of each kind: a code with a name, a padded one, a code-like token with no
    // flag, a lower-case Cyrillic name, a name with a typographic apostrophe, and an unknown name.
    // flags holds the expected badge for each index, and entries 2 and 5 share one fallback badge.
    const QStringList countries{QStringLiteral("DE Germany"), QStringLiteral("  NL  Netherlands "),
                                QStringLiteral("D1 Foo"), QStringLiteral("россия"),
                                QStringLiteral("Côte d’Ivoire"), QStringLiteral("Atlantis")};
    const QStringList flags{QStringLiteral("\U0001F1E9\U0001F1EA"), QStringLiteral("\U0001F1F3\U0001F1F1"),
                            QStringLiteral("\U0001F310"), QStringLiteral("\U0001F1F7\U0001F1FA"),
                            QStringLiteral("\U0001F1E8\U0001F1EE"), QStringLiteral("\U0001F310")};

    UiHarness ui(signedIn(language));
    ui.backend().setReply("/api/client/session", optionsReply(countries));
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    QVERIFY(isIdle(ui));
    // All six offers reach the model; none are merged or dropped.
    QCOMPARE(ui.viewModel().countries().size(), countries.size());
    // Selects entry 3 as given; the row shows that entry's flag and its display name in the
    // harness language.
    ui.viewModel().setSelectedCountry(QStringLiteral("россия"));
    ui.settle();
    QCOMPARE(ui.text(QStringLiteral("locationRowFlag")), flags.at(3));
    QCOMPARE(ui.text(QStringLiteral("locationRowName")),
             language == QLatin1String("ru") ? QStringLiteral("Россия") : QStringLiteral("Russia"));

    QVERIFY(ui.click(QStringLiteral("locationRow")));
    // Waits for the last row, so every row exists before the loop reads them.
    QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("countryRow_5")); }));
    for (int i = 0; i < countries.size(); ++i) {
        const QString index = QString::number(i);
        QCOMPARE(ui.text(QStringLiteral("countryFlag_") + index), flags.at(i));
        QCOMPARE(ui.property(QStringLiteral("countryRow_") + index, "text").toString(),
                 CountryNames::display(countries.at(i)));
    }
    // Only row 3 matches the selection exactly, so its check mark is shown.
    QVERIFY(ui.isShown(QStringLiteral("countryCheck_3")));
    QCOMPARE(ui.accessibilityProblems(), QStringList());
    // Checks that both a real flag glyph and the fallback badge are drawn.
    for (const QString& flag : {QStringLiteral("countryFlag_0Glyph"), QStringLiteral("countryFlag_2Glyph")})
        QVERIFY_DRAWN(ui, flag, 0.2);
    QVERIFY_DRAWN(ui, QStringLiteral("countryCheck_3"), 0.2);
    QCOMPARE(ui.missingGlyphs(), QStringList());
    ui.saveScreenshot(QStringLiteral("location-sheet-") + language);
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void HomeTest::metricTiles_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("rx");
    QTest::addColumn<QString>("tx");
    // 1536 bytes is 1536 / 1024 = 1.5 KB. The ru row expects a decimal comma and localised units.
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("1.5 KB") << QStringLiteral("0 B");
    QTest::newRow("ru") << QStringLiteral("ru") << QStringLiteral("1,5 КБ") << QStringLiteral("0 Б");
}

void HomeTest::metricTiles()
{
    QFETCH(QString, language);
    QFETCH(QString, rx);
    QFETCH(QString, tx);

    UiHarness ui(signedIn(language));
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    QVERIFY(isIdle(ui));

    // With no address given, the address tile shows the dash.
    setFigures(ui, 1536, 0);
    QCOMPARE(tileValue(ui, QStringLiteral("metricRx")), rx);
    QCOMPARE(tileValue(ui, QStringLiteral("metricTx")), tx);
    QCOMPARE(tileValue(ui, QStringLiteral("metricExternalIP")), kDash);
    // An empty address shows as blank, not as the dash.
    setFigures(ui, 0, 0, QString());
    QCOMPARE(tileValue(ui, QStringLiteral("metricExternalIP")), QString());
    // A long IPv6 address is shown whole, not shortened.
    const QString longAddress = QStringLiteral("2001:db8:85a3:1234:5678:8a2e:370:7334");
    setFigures(ui, 0, 0, longAddress);
    QCOMPARE(tileValue(ui, QStringLiteral("metricExternalIP")), longAddress);

    // An empty choice gives the dash, blanks give a blank tile, and a code gives its name in the
    // harness language.
    ui.viewModel().setSelectedCountry(QString());
    ui.settle();
    QCOMPARE(tileValue(ui, QStringLiteral("metricCountry")), kDash);
    ui.viewModel().setSelectedCountry(QStringLiteral("  "));
    ui.settle();
    QCOMPARE(tileValue(ui, QStringLiteral("metricCountry")), QString());
    ui.viewModel().setSelectedCountry(QStringLiteral("DE"));
    ui.settle();
    QCOMPARE(tileValue(ui, QStringLiteral("metricCountry")),
             language == QLatin1String("ru") ? QStringLiteral("Германия") : QStringLiteral("Germany"));

    // Three tiles share a row when they fit, else the address goes below.
    const double rowY = ui.item(QStringLiteral("metricRx"))->y();
    // At the default width, the address shares RX's row.
    QCOMPARE(ui.item(QStringLiteral("metricExternalIP"))->y(), rowY);
    // Both the window and the harness width are set. At 480 px the address drops below while TX
    // keeps RX's row.
    ui.window()->resize(480, 840);
    ui.setWidth(480);
    QVERIFY(ui.waitUntil([&] { return ui.item(QStringLiteral("metricExternalIP"))->y() > rowY; }));
    QCOMPARE(ui.item(QStringLiteral("metricTx"))->y(), rowY);
    // RX and TX share their row; the address and the country span it.
    const QRectF rxTile = sceneRect(ui, QStringLiteral("metricRx"));
    const QRectF txTile = sceneRect(ui, QStringLiteral("metricTx"));
    const QString pair = unequalWidths({rxTile, txTile});
    QVERIFY2(pair.isEmpty(), qPrintable(pair));
    // RX and TX together span the same width as the address tile and the country tile each do.
    const QRectF spanned = rxTile.united(txTile);
    const QString spans = unequalWidths({spanned, sceneRect(ui, QStringLiteral("metricExternalIP")),
                                         sceneRect(ui, QStringLiteral("metricCountry"))});
    QVERIFY2(spans.isEmpty(), qPrintable(spans));
    ui.saveScreenshot(QStringLiteral("home-narrow-") + language);
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void HomeTest::tilesShareTheirRow_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("connected");
    QTest::newRow("en idle") << QStringLiteral("en") << false;
    QTest::newRow("en connected") << QStringLiteral("en") << true;
    QTest::newRow("ru idle") << QStringLiteral("ru") << false;
    QTest::newRow("ru connected") << QStringLiteral("ru") << true;
}

// The RX, TX and address tiles share their row in equal parts whatever their
// texts say, and together span the row as the country tile does, on a wide
// window and on a small one.
void HomeTest::tilesShareTheirRow()
{
    QFETCH(QString, language);
    QFETCH(bool, connected);
    UiHarness ui(signedIn(language));
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    QVERIFY(isIdle(ui));
    // Connected rows wait for live figures and the echoed address, so the tile texts differ from
    // the idle ones.
    if (connected) {
        QVERIFY(ui.click(QStringLiteral("powerButton")));
        QVERIFY(ui.waitUntil([&] {
            return isConnected(ui) && ui.viewModel().tunnelStatus().rxBytes > 0
                   && tileValue(ui, QStringLiteral("metricExternalIP")) == QLatin1String(EndToEndRig::kEchoedAddress);
        }, std::chrono::seconds(20)));
    }

    // Two window sizes, checked in turn on one harness.
    for (const QSize size : {QSize(1280, 720), QSize(1024, 600)}) {
        ui.window()->resize(size);
        ui.setWidth(size.width());
        // Waits until a grab of the window is as wide as requested, so the layout has the new size
        // before anything is measured.
        QVERIFY(ui.waitUntil([&] { return ui.grab().width() == size.width(); }));
        ui.settle();
        const QRectF rx = sceneRect(ui, QStringLiteral("metricRx"));
        const QRectF tx = sceneRect(ui, QStringLiteral("metricTx"));
        const QRectF address = sceneRect(ui, QStringLiteral("metricExternalIP"));
        const QRectF country = sceneRect(ui, QStringLiteral("metricCountry"));
        const QString at = QStringLiteral(" at %1 px").arg(size.width());
        // The three tops must be exactly equal, meaning the three tiles sit in one row.
        QVERIFY2(rx.top() == tx.top() && tx.top() == address.top(), qPrintable(QStringLiteral("two rows") + at));
        const QString shares = unequalWidths({rx, tx, address});
        QVERIFY2(shares.isEmpty(), qPrintable(shares + at));
        // The union runs from RX's left edge to the address tile's right edge, which is the whole
        // row; it must match the country tile within 1 px.
        const QString spans = unequalWidths({rx.united(address), country});
        QVERIFY2(spans.isEmpty(), qPrintable(spans + at));
    }
    QCOMPARE(ui.takeWarnings(), QStringList());
}

// The fill follows rx / (rx + tx) worked out in double precision, never
// narrower than 10 px.
void HomeTest::ratioBar()
{
    UiHarness ui(signedIn());
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    QVERIFY(isIdle(ui));

    setFigures(ui, 0, 0);
    // With no traffic the share is 0, yet the fill keeps its 10 px minimum.
    QCOMPARE(ui.property(QStringLiteral("trafficFill"), "width").toDouble(), 10.0);
    setFigures(ui, 4096, 0);
    // Received bytes only, so the fill covers the whole track.
    QCOMPARE(fillShare(ui), 1.0);
    // 2^62 each: their sum in 64-bit integers would overflow, so an exact 0.5 shows the ratio is
    // worked out in double.
    const qint64 huge = qint64(1) << 62;
    setFigures(ui, huge, huge);
    QCOMPARE(fillShare(ui), 0.5);
    QCOMPARE(ui.takeWarnings(), QStringList());
}

// The pulse and the sweep run only while the home tab is on a visible
// window, and only once the start-up sequence turned them on.
void HomeTest::animationsPauseWhileHidden()
{
    UiHarness ui(signedIn());
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    // Start-up turns animatePulse on, and the button's animate flag then follows it together with
    // the tab and the window's visibility.
    QVERIFY(ui.rootProperty("animatePulse").toBool());
    QVERIFY(ui.property(QStringLiteral("powerButton"), "animate").toBool());

    // The home screen is hidden while another tab is open; back on the home tab, the button
    // animates again.
    QVERIFY(ui.click(QStringLiteral("tabSettings")));
    QVERIFY(!ui.isShown(QStringLiteral("homeScreen")));
    QVERIFY(ui.click(QStringLiteral("tabHome")));
    QVERIFY(ui.property(QStringLiteral("powerButton"), "animate").toBool());

    // Hiding the window stops the animation; showing it and waiting for exposure starts it again.
    ui.window()->hide();
    ui.settle();
    QVERIFY(!ui.property(QStringLiteral("powerButton"), "animate").toBool());
    ui.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(ui.window()));
    QVERIFY(ui.property(QStringLiteral("powerButton"), "animate").toBool());

    // Turning the root flag off stops the animation at once, even on a visible home tab.
    ui.setRootProperty("animatePulse", false);
    QVERIFY(!ui.property(QStringLiteral("powerButton"), "animate").toBool());
    QCOMPARE(ui.takeWarnings(), QStringList());
}

QTEST_MAIN(HomeTest)
#include "tst_home.moc"
