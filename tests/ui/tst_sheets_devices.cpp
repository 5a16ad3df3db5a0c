// The devices sheet and its rename dialog on the real window and client,
// against the loopback backend.
#include "AppStrings.h"
#include "ClientViewModel.h"
#include "tst_sheets_support.h"

#include <QJsonArray>
#include <QTest>

using namespace std::chrono_literals;

namespace {

using Reply = FakeBackend::Reply;
using namespace sheets;

// Built as "dc-free-", sixteen characters repeated eight times, then "-end", which gives 140
// characters. That is long enough that the card's code label cannot fit on one line, so the
// elision check has something to cut. The code also becomes part of the object name "deviceCard_"
// + longCode.
const QString longCode = QStringLiteral("dc-free-") + QString(QStringLiteral("0123456789abcdef")).repeated(8) + QStringLiteral("-end");

// Builds one entry shaped like an item of the devices reply. The status text follows active
// ("active" or "free"), so the two fields cannot disagree. For lastSeen, std::nullopt leaves the
// key out entirely, while an empty QString sends the key with an empty value.
QJsonObject device(const QString& code, const QString& name, bool active, bool isCurrent,
                   std::optional<QString> lastSeen)
{
    QJsonObject item{{QStringLiteral("device_code"), code}, {QStringLiteral("name"), name},
                     {QStringLiteral("active"), active},    {QStringLiteral("status"), active ? "active" : "free"},
                     {QStringLiteral("is_current"), isCurrent}};
    // Only a present optional adds "last_seen_at"; an empty string still counts as present here.
    if (lastSeen)
        item.insert(QStringLiteral("last_seen_at"), *lastSeen);
    return item;
}

// Wraps the list as {"ok":true,"devices":[...]}. A nonzero delay holds the reply back, so the
// sheet's loading state can be checked before the list lands.
Reply devicesReply(QJsonArray devices, std::chrono::milliseconds delay = 0ms)
{
    Reply reply = Reply::json(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("devices"), devices}});
    reply.delay = delay;
    return reply;
}

// This machine (active), another active device seen at an empty time, and a
// free slot with a long code and no last-seen time.
QJsonArray threeDevices()
{
    // The sheet must keep this order. Only the first entry has is_current set, so only it may be
    // labelled "This device". The second sends an empty last-seen value and the third sends none,
    // and both must hide the last-seen line.
    return {device(QStringLiteral("dc-this"), QStringLiteral("MacBook"), true, true, QStringLiteral("2026-12-12 10:00")),
            device(QStringLiteral("dc-other"), QStringLiteral("Laptop"), true, false, QString()),
            device(longCode, QStringLiteral("Old PC"), false, false, std::nullopt)};
}

// A bare {"ok":true} for force_free and rename. Its delay keeps the client busy for that long, so
// the busy lock can be observed.
Reply ok(std::chrono::milliseconds delay = 0ms)
{
    Reply reply = Reply::json(QJsonObject{{QStringLiteral("ok"), true}});
    reply.delay = delay;
    return reply;
}

} // namespace

// Each slot builds and starts its own UiHarness, so no backend replies, request log or window
// state carry over from one slot to the next.
class DevicesSheetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadsOnEveryOpeningAndShowsItsStates();
    void cardsShowKindStatusAndReleaseRule();
    void releaseActsAtOnceUnderTheBusyLock();
    void releasingThisMachineWhileConnectedDisconnectsFirst();
    void renameDialogPassesWhatWasTyped();
    void tabReachesEveryCardOfALongList();

private:
    // Opens the sheet and waits for the item, then for a frame, so that the
    // cards stand where they are drawn before anything is clicked.
    bool openSheet(UiHarness& ui, const QString& waitFor)
    {
        ui.setRootProperty("showDevicesSheet", true);
        // The wait's result is kept and returned only after the grab. The frame is therefore
        // rendered even when the wait timed out, and the caller's QVERIFY reports the timeout.
        const bool shown = ui.waitUntil([&] { return ui.isShown(waitFor); });
        ui.grab();
        return shown;
    }
    QQuickItem* inCard(UiHarness& ui, const QString& code, const QString& objectName)
    {
        // Finds the card by its object name "deviceCard_" plus the device code, then searches
        // under it for objectName. Callers dereference the result directly.
        return descendant(ui.item(QStringLiteral("deviceCard_") + code), objectName);
    }
    // Clicks an item of a card once the last change has been laid out.
    bool clickIn(UiHarness& ui, const QString& code, const QString& objectName)
    {
        ui.grab();
        // The grab comes first because a click lands by position. Without the grab, a card moved
        // by the last change could still report its old place.
        return ui.click(inCard(ui, code, objectName));
    }
};

void DevicesSheetTest::loadsOnEveryOpeningAndShowsItsStates()
{
    UiHarness ui(signedIn());
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    FakeBackend& backend = ui.backend();
    const QByteArray devicesPath("/api/client/devices");

    // Loading: a spinner until the list arrives.
    backend.setReply(devicesPath, devicesReply(threeDevices(), 1500ms));
    // Counts the requests already made, startup included, so that each later check can require
    // exactly one new request per opening.
    const qsizetype before = requestsTo(backend, devicesPath).size();
    // The sheet is opened by hand rather than through openSheet, because the spinner must be seen
    // within the 1500 ms delay, before any waiting or grabbing.
    ui.setRootProperty("showDevicesSheet", true);
    QVERIFY(ui.isShown(QStringLiteral("devicesSheet")));
    QVERIFY(ui.isShown(QStringLiteral("devicesLoading")));
    QVERIFY(!ui.isShown(QStringLiteral("deviceCard_dc-this")));
    // Waits for any card of the list; dc-this was checked absent just before, so the list is known
    // to arrive after the spinner.
    QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("deviceCard_dc-other")); }));
    QVERIFY(!ui.isShown(QStringLiteral("devicesLoading")));
    // One opening leads to one devices request, and not a second one.
    QCOMPARE(requestsTo(backend, devicesPath).size(), before + 1);

    // The cards stand in the order received.
    ui.grab();
    // mapToScene({}) maps each card's top-left corner into scene coordinates. This makes the three
    // Y values comparable even if the cards sit under different parents.
    const auto sceneY = [&](const QString& objectName) { return ui.item(objectName)->mapToScene({}).y(); };
    const qreal thisY = sceneY(QStringLiteral("deviceCard_dc-this"));
    const qreal otherY = sceneY(QStringLiteral("deviceCard_dc-other"));
    const qreal freeY = sceneY(QStringLiteral("deviceCard_") + longCode);
    // On failure the message prints the three Y values, for example "10 90 170", in card order.
    QVERIFY2(thisY < otherY && otherY < freeY, qPrintable(QStringLiteral("%1 %2 %3").arg(thisY).arg(otherY).arg(freeY)));
    QCOMPARE(ui.accessibilityProblems(), QStringList());
    QCOMPARE(ui.missingGlyphs(), QStringList());

    // Ready closes; the next opening loads again, and an empty list says so.
    QVERIFY(ui.click(QStringLiteral("devicesReadyButton")));
    // Ready clears the root property itself rather than only hiding the sheet, and the sheet's
    // disappearance is then awaited from that property.
    QCOMPARE(ui.rootProperty("showDevicesSheet").toBool(), false);
    QVERIFY(ui.waitUntil([&] { return !ui.isShown(QStringLiteral("devicesSheet")); }));
    backend.setReply(devicesPath, devicesReply({}));
    QVERIFY(openSheet(ui, QStringLiteral("devicesEmpty")));
    QCOMPARE(ui.text(QStringLiteral("devicesEmpty")), QStringLiteral("No devices found"));
    // before + 2: the second opening asks again even though a list had been loaded earlier.
    QCOMPARE(requestsTo(backend, devicesPath).size(), before + 2);

    // A failed load shows as an empty list, without an error text.
    ui.setRootProperty("showDevicesSheet", false);
    // An HTTP 500 whose body also says ok is false. The error text in the body must not reach the
    // screen.
    backend.setReply(devicesPath, Reply::json(QByteArray(R"({"ok":false,"error":"boom"})"), 500));
    // The empty text may still be shown from the previous load. The request count is therefore
    // awaited next, to prove that this opening's load really ran, and the short pause gives the
    // failure time to be handled before the checks.
    QVERIFY(openSheet(ui, QStringLiteral("devicesEmpty")));
    QVERIFY(ui.waitUntil([&] { return requestsTo(backend, devicesPath).size() == before + 3; }));
    QTest::qWait(200);
    QVERIFY(ui.isShown(QStringLiteral("devicesEmpty")));
    QVERIFY(!ui.isShown(QStringLiteral("errorBanner")));
    // Any QML warning collected during the test makes this fail.
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void DevicesSheetTest::cardsShowKindStatusAndReleaseRule()
{
    UiHarness ui(signedIn());
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    // The reply is set after startup; the list is fetched when the sheet opens, not at start.
    ui.backend().setReply("/api/client/devices", devicesReply(threeDevices()));
    QVERIFY(openSheet(ui, QStringLiteral("deviceCard_dc-other")));

    // One row of expectations per card, checked in the loop below.
    struct Expected {
        QString code;
        QString kind;
        QString status;
        bool lastSeenShown;
        bool releaseEnabled;
    };
    // The current device reads "This device" and the other active one "Other device". The free
    // slot reads "Key is free" and is the only one whose release is disabled. Last-seen shows only
    // for dc-this, which is the only card with a non-empty time.
    const QList<Expected> cards{
        {QStringLiteral("dc-this"), QStringLiteral("This device"), QStringLiteral("Active"), true, true},
        {QStringLiteral("dc-other"), QStringLiteral("Other device"), QStringLiteral("Active"), false, true},
        {longCode, QStringLiteral("Key is free"), QStringLiteral("Key is free to use"), false, false},
    };
    for (const Expected& expected : cards) {
        const QString card = QStringLiteral("deviceCard_") + expected.code;
        QVERIFY2(ui.isShown(card), qPrintable(card));
        QCOMPARE(inCard(ui, expected.code, QStringLiteral("deviceKind"))->property("text").toString(), expected.kind);
        QCOMPARE(inCard(ui, expected.code, QStringLiteral("deviceStatus"))->property("text").toString(), expected.status);
        QCOMPARE(inCard(ui, expected.code, QStringLiteral("deviceLastSeen"))->isVisible(), expected.lastSeenShown);
        QQuickItem* release = inCard(ui, expected.code, QStringLiteral("releaseButton"));
        QCOMPARE(release->isEnabled(), expected.releaseEnabled);
        // The disabled release is dimmed to exactly 0.55 opacity, and the enabled one stays at
        // 1.0.
        QCOMPARE(release->opacity(), expected.releaseEnabled ? 1.0 : 0.55);
        // Rename stays enabled on every card, the free slot included.
        QVERIFY(inCard(ui, expected.code, QStringLiteral("renameButton"))->isEnabled());
    }
    QCOMPARE(inCard(ui, QStringLiteral("dc-this"), QStringLiteral("deviceLastSeen"))->property("text").toString(),
             QStringLiteral("2026-12-12 10:00"));

    // A long code keeps one line and loses its middle.
    QQuickItem* code = inCard(ui, longCode, QStringLiteral("deviceCode"));
    // The label reports itself as truncated and uses middle elision, so both ends of the
    // 140-character code stay visible on one line.
    QVERIFY(code->property("truncated").toBool());
    QCOMPARE(code->property("elide").toInt(), int(Qt::ElideMiddle));

    // Release of a free slot is refused by the button itself.
    QVERIFY(clickIn(ui, longCode, QStringLiteral("releaseButton")));
    QTest::qWait(200);
    QVERIFY(requestsTo(ui.backend(), "/api/client/key/force_free").isEmpty());
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void DevicesSheetTest::releaseActsAtOnceUnderTheBusyLock()
{
    UiHarness ui(signedIn());
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    FakeBackend& backend = ui.backend();
    backend.setReply("/api/client/devices", devicesReply(threeDevices()));
    // The 1500 ms delay keeps the client busy long enough to check the lock on the sheet.
    backend.setReply("/api/client/key/force_free", ok(1500ms));
    QVERIFY(openSheet(ui, QStringLiteral("deviceCard_dc-other")));
    // The log is emptied so that the indexes below count from the click on.
    backend.clearRequests();

    QVERIFY(clickIn(ui, QStringLiteral("dc-other"), QStringLiteral("releaseButton")));
    // No confirmation step, and the sheet ignores input while it runs.
    QVERIFY(ui.viewModel().isBusy());
    QCOMPARE(ui.object(QStringLiteral("devicesSheet"))->property("enabled").toBool(), false);
    QVERIFY(ui.waitUntil([&] { return !requestsTo(backend, "/api/client/key/force_free").isEmpty(); }));
    // The request body names the card's device_code.
    QCOMPARE(requestsTo(backend, "/api/client/key/force_free").first().jsonBody().value("device_code").toString(),
             QStringLiteral("dc-other"));

    QVERIFY(ui.waitUntil([&] { return !ui.viewModel().isBusy(); }));
    QCOMPARE(ui.object(QStringLiteral("devicesSheet"))->property("enabled").toBool(), true);
    // After force_free, both the account and the device list must be asked for again. indexOf on
    // the slice starting at force_free must be above 0, which means strictly later. For example,
    // in the log [force_free, account, devices] the slice gives 1 and 2.
    const QList<FakeBackend::Request> log = backend.requests();
    const qsizetype freed = indexOf(log, "/api/client/key/force_free");
    QVERIFY(freed >= 0);
    QVERIFY(indexOf(log.mid(freed), "/api/client/account") > 0);
    QVERIFY(indexOf(log.mid(freed), "/api/client/devices") > 0);
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void DevicesSheetTest::releasingThisMachineWhileConnectedDisconnectsFirst()
{
    UiHarness ui(signedIn());
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    ClientViewModel& client = ui.viewModel();
    // A selected country must exist before connect is run, and the tunnel is then expected to be
    // connected.
    QVERIFY(!client.selectedCountry().isEmpty());
    ui.rig().run(client.connect());
    QVERIFY(client.tunnelStatus().connected);
    // An absent code becomes an empty string, so the next check fails instead of dereferencing an
    // empty optional.
    const QString code = client.deviceCode().value_or(QString());
    QVERIFY(!code.isEmpty());

    // The demo account lists the session's slot as this machine's.
    QVERIFY(openSheet(ui, QStringLiteral("deviceCard_") + code));
    QCOMPARE(inCard(ui, code, QStringLiteral("deviceKind"))->property("text").toString(), QStringLiteral("This device"));
    ui.backend().clearRequests();
    QVERIFY(clickIn(ui, code, QStringLiteral("releaseButton")));
    // The longer 20 s timeout covers the disconnect, which has to finish before force_free is
    // sent.
    QVERIFY(ui.waitUntil([&] { return !requestsTo(ui.backend(), "/api/client/key/force_free").isEmpty(); }, 20s));
    QVERIFY(ui.waitUntil([&] { return !client.isBusy(); }));

    const QList<FakeBackend::Request> log = ui.backend().requests();
    // Both requests must be logged, and stop must come before force_free. If force_free were
    // missing, its index of -1 would fail the comparison.
    const qsizetype stopped = indexOf(log, "/api/client/stop");
    QVERIFY(stopped >= 0);
    QVERIFY(stopped < indexOf(log, "/api/client/key/force_free"));
    QVERIFY(!client.tunnelStatus().connected);
    // Releasing this machine's own slot also clears the client's device code.
    QCOMPARE(client.deviceCode(), std::nullopt);
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void DevicesSheetTest::renameDialogPassesWhatWasTyped()
{
    UiHarness ui(signedIn());
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    FakeBackend& backend = ui.backend();
    backend.setReply("/api/client/devices", devicesReply(threeDevices()));
    backend.setReply("/api/client/key/rename", ok());
    QVERIFY(openSheet(ui, QStringLiteral("deviceCard_dc-other")));
    // && short-circuits: if the click fails, there is no wait for the dialog, and the lambda
    // returns false.
    const auto openDialog = [&] {
        return clickIn(ui, QStringLiteral("dc-other"), QStringLiteral("renameButton"))
            && ui.waitUntil([&] { return ui.isShown(QStringLiteral("renameDialog")); });
    };
    // Ctrl+A selects the whole text and Backspace deletes it. This only works while the rename
    // field has active focus, which is checked when the dialog first opens.
    const auto clearField = [&] {
        ui.pressKey(Qt::Key_A, Qt::ControlModifier);
        ui.pressKey(Qt::Key_Backspace);
    };

    // Prefilled with the name, the code as its message.
    QVERIFY(openDialog());
    // The dialog's state lives in root properties: renameDeviceCode here and renameDeviceName
    // below.
    QCOMPARE(ui.rootProperty("renameDeviceCode").toString(), QStringLiteral("dc-other"));
    QCOMPARE(ui.text(QStringLiteral("renameField")), QStringLiteral("Laptop"));
    QCOMPARE(ui.text(QStringLiteral("renameMessage")), QStringLiteral("dc-other"));
    QCOMPARE(ui.text(QStringLiteral("renameTitle")), QStringLiteral("Rename device"));
    QVERIFY(ui.property(QStringLiteral("renameField"), "activeFocus").toBool());
    QCOMPARE(ui.accessibilityProblems(), QStringList());
    QCOMPARE(ui.missingGlyphs(), QStringList());

    // Its own modality: the sheet behind takes no clicks.
    QVERIFY(ui.click(QStringLiteral("devicesReadyButton")));
    QVERIFY(ui.isShown(QStringLiteral("renameDialog")));
    QCOMPARE(ui.rootProperty("showDevicesSheet").toBool(), true);

    // Its own busy lock: a release started meanwhile locks it too.
    backend.setReply("/api/client/key/force_free", ok(1500ms));
    // The release is started on the view model directly, because the sheet behind cannot be
    // clicked while the dialog is up. settle lets the bindings follow isBusy.
    ui.viewModel().releaseDevice(QStringLiteral("dc-this"));
    ui.settle();
    QVERIFY(ui.viewModel().isBusy());
    QCOMPARE(ui.object(QStringLiteral("renameDialog"))->property("enabled").toBool(), false);
    QVERIFY(ui.waitUntil([&] { return !ui.viewModel().isBusy(); }));
    QCOMPARE(ui.object(QStringLiteral("renameDialog"))->property("enabled").toBool(), true);

    // Cancel closes it and sends nothing.
    QVERIFY(ui.click(QStringLiteral("renameCancel")));
    QVERIFY(ui.waitUntil([&] { return !ui.isShown(QStringLiteral("renameDialog")); }));
    QCOMPARE(ui.rootProperty("showRenameDeviceAlert").toBool(), false);
    QVERIFY(ui.isShown(QStringLiteral("devicesSheet")));

    // An empty name: the invalid-name text, nothing sent.
    QVERIFY(openDialog());
    clearField();
    // The root property follows the field as it is edited, so clearing the field empties it.
    QCOMPARE(ui.rootProperty("renameDeviceName").toString(), QString());
    // Saving an empty name closes the dialog and raises the invalid-name banner instead of sending
    // anything.
    QVERIFY(ui.click(QStringLiteral("renameSave")));
    QVERIFY(ui.waitUntil([&] { return !ui.isShown(QStringLiteral("renameDialog")); }));
    const QString invalidName = QStringLiteral("Name must be 1-15 chars, no spaces, letters/cyrillic/digits only.");
    QVERIFY(ui.waitUntil([&] { return ui.bannersShown().contains(invalidName); }));
    QVERIFY(requestsTo(backend, "/api/client/key/rename").isEmpty());

    // A good name: the dialog hands it over as typed; the client trims it.
    QVERIFY(openDialog());
    clearField();
    // The spaces are still in renameDeviceName, yet the request body carries "Laptop2". The
    // trimming therefore happens in the client, after the dialog.
    ui.typeText(QStringLiteral(" Laptop2 "));
    QCOMPARE(ui.rootProperty("renameDeviceName").toString(), QStringLiteral(" Laptop2 "));
    QVERIFY(ui.click(QStringLiteral("renameSave")));
    QVERIFY(ui.waitUntil([&] { return !requestsTo(backend, "/api/client/key/rename").isEmpty(); }));
    const QJsonObject body = requestsTo(backend, "/api/client/key/rename").first().jsonBody();
    QCOMPARE(body.value("device_code").toString(), QStringLiteral("dc-other"));
    QCOMPARE(body.value("name").toString(), QStringLiteral("Laptop2"));
    QVERIFY(!ui.isShown(QStringLiteral("renameDialog")));
    // The code of the last rename stays in the root property after the dialog closes.
    QCOMPARE(ui.rootProperty("renameDeviceCode").toString(), QStringLiteral("dc-other"));

    // Escape closes the dialog and leaves the sheet open.
    QVERIFY(ui.waitUntil([&] { return !ui.viewModel().isBusy(); }));
    QVERIFY(openDialog());
    ui.pressKey(Qt::Key_Escape);
    QVERIFY(ui.waitUntil([&] { return !ui.isShown(QStringLiteral("renameDialog")); }));
    QCOMPARE(ui.rootProperty("showRenameDeviceAlert").toBool(), false);
    QVERIFY(ui.isShown(QStringLiteral("devicesSheet")));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

// Cards are made only while on screen; Tab must still reach the last one.
void DevicesSheetTest::tabReachesEveryCardOfALongList()
{
    UiHarness ui(signedIn());
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    // Forty cards cannot all fit on screen, so the later ones exist only once the list scrolls to
    // them.
    constexpr int count = 40;
    QJsonArray devices;
    for (int i = 0; i < count; ++i)
        devices.append(device(QStringLiteral("dc-%1").arg(i), QStringLiteral("Device%1").arg(i), true, false,
                              QStringLiteral("2026-12-12 10:00")));
    ui.backend().setReply("/api/client/devices", devicesReply(devices));
    QVERIFY(openSheet(ui, QStringLiteral("deviceCard_dc-0")));

    const QString last = QStringLiteral("deviceCard_dc-%1").arg(count - 1);
    // Walks from the item holding active focus up through its parents. Focus lands on a control
    // inside a card, not on the card itself, so a match at any level counts. Here the card sought
    // is deviceCard_dc-39.
    const auto focusIsInLastCard = [&] {
        for (QQuickItem* item = ui.window()->activeFocusItem(); item; item = item->parentItem()) {
            if (item->objectName() == last)
                return true;
        }
        return false;
    };
    // The loop stops as soon as focus reaches the last card. Otherwise it gives up after 320
    // presses, which allows eight focus stops per card.
    for (int presses = 0; presses < 8 * count && !focusIsInLastCard(); ++presses)
        ui.pressKey(Qt::Key_Tab);
    QVERIFY(focusIsInLastCard());
    QCOMPARE(ui.takeWarnings(), QStringList());
}

// QTEST_MAIN supplies main(). The .moc include is needed because a Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(DevicesSheetTest)
#include "tst_sheets_devices.moc"
