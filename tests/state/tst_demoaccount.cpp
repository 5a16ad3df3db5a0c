// The local demo's account must agree with itself, since it is the first
// thing a newcomer sees: the summary's device counts follow the device list
// through sessions and releases, every listed name passes the rename rule,
// and a paid cycle extends the plan by the days its offer names.
#include "ClientViewModelTestAccess.h"

#include "APIClient.h"
#include "AwaitTask.h"
#include "DemoAccount.h"
#include "FakeBackend.h"

#include <QTest>

namespace {

// Passed with every device-aware call, so all requests in a test describe the same machine.
const QString kHardwareID = QStringLiteral("hw-demo");

// Points the client at the fake backend's URL, signs it with the demo key and shares the
// process-wide HTTP transport. Call it after installing the demo handler.
APIClient demoClient(const FakeBackend& backend)
{
    return APIClient(backend.baseUrl(), QString::fromLatin1(DemoAccount::kDemoKey), HttpTransport::shared());
}

// Takes the expiry from a fresh summary fetched with no device code or hardware identifier. An
// absent or unparsable expiry yields an invalid QDateTime.
QDateTime planExpiry(const APIClient& client)
{
    const auto summary = awaitTask(client.fetchAccountSummary(std::nullopt, std::nullopt));
    return QDateTime::fromString(summary.planExpiresAt.value_or(QString()), Qt::ISODate);
}

} // namespace

class DemoAccountTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Walks one device through connect, disconnect and release, checking after every step that the
    // summary's counts agree with the device list.
    void summaryFollowsTheDeviceList()
    {
        FakeBackend backend;
        backend.setHandler(DemoAccount::handler());
        const APIClient client = demoClient(backend);
        // Stays empty until startSession returns a code. The lambda captures it by reference, so
        // later checks send that code.
        std::optional<QString> deviceCode;

        const auto checkConsistent = [&](const char* step) {
            const auto summary = awaitTask(client.fetchAccountSummary(deviceCode, kHardwareID));
            const auto devices = awaitTask(client.fetchDevices(deviceCode, kHardwareID)).devices;
            // Only active entries count as held slots. For example, two active devices under a cap
            // of five must give used 2 and free 3.
            const qint64 holding = std::count_if(devices.begin(), devices.end(),
                                                 [](const ClientDeviceItem& device) { return device.active; });
            QVERIFY2(summary.usedDevices == holding, step);
            QVERIFY2(summary.freeDevices == summary.deviceCap - holding, step);
            for (const ClientDeviceItem& device : devices)
                QVERIFY2(ClientViewModelTestAccess::isValidDeviceName(device.name), qPrintable(device.name));
            // A listed entry marked current with the summary's code must exist exactly when the
            // summary names a current device.
            const bool listsThisDevice = std::any_of(devices.begin(), devices.end(), [&](const ClientDeviceItem& d) {
                return d.isCurrent && d.deviceCode == summary.currentDeviceCode;
            });
            QVERIFY2(listsThisDevice == summary.currentDeviceCode.has_value(), step);
        };

        checkConsistent("new account");
        deviceCode = awaitTask(client.startSession(QStringLiteral("de"), QStringLiteral("awg"), kHardwareID)).deviceCode;
        checkConsistent("connected");
        QVERIFY(awaitTask(client.stopSession(*deviceCode, kHardwareID)));
        checkConsistent("disconnected");
        // A disconnected device keeps its slot: it is still counted.
        QCOMPARE(awaitTask(client.fetchAccountSummary(deviceCode, kHardwareID)).usedDevices, 2);
        // Releasing by device code alone frees the slot, so used drops from 2 to 1.
        QVERIFY(awaitTask(client.forceFreeKey(deviceCode, std::nullopt)));
        checkConsistent("released");
        QCOMPARE(awaitTask(client.fetchAccountSummary(deviceCode, kHardwareID)).usedDevices, 1);
    }

    // Each row names a plan and cycle that the demo catalog must offer; otherwise the find steps
    // below fail.
    void paidCycleAddsItsDays_data()
    {
        QTest::addColumn<QString>("planCode");
        QTest::addColumn<qint64>("months");
        QTest::newRow("basic, 1 month") << "basic" << qint64(1);
        QTest::newRow("basic, 12 months") << "basic" << qint64(12);
        QTest::newRow("pro upgrade, 6 months") << "pro" << qint64(6);
    }
    void paidCycleAddsItsDays()
    {
        QFETCH(QString, planCode);
        QFETCH(qint64, months);
        FakeBackend backend;
        backend.setHandler(DemoAccount::handler());
        const APIClient client = demoClient(backend);
        const auto plans = awaitTask(client.fetchClientPlans(QStringLiteral("en")));
        const auto plan = std::find_if(plans.begin(), plans.end(), [&](const ClientPlanItem& p) { return p.code == planCode; });
        QVERIFY(plan != plans.end());
        const auto offer = std::find_if(plan->offerOptions.begin(), plan->offerOptions.end(),
                                        [&](const ClientPlanOffer& o) { return o.cycleMonths == months; });
        QVERIFY(offer != plan->offerOptions.end());
        // Expiry is read before checkout, so the difference isolates the days this payment adds.
        const QDateTime before = planExpiry(client);

        const auto checkout = awaitTask(client.createClientPlanCheckout(planCode, QStringLiteral("en"), months));
        // Pending on the first check, paid on the second.
        awaitTask(client.checkClientPayment(*checkout.paymentID));
        QCOMPARE(awaitTask(client.checkClientPayment(*checkout.paymentID)).status, std::optional<QString>("paid"));
        // The expiry moves by exactly the offer's days; for 12 months that is 12 × 30 = 360.
        QCOMPARE(before.daysTo(planExpiry(client)), offer->cycleDays);
        QCOMPARE(offer->cycleDays, months * 30);
        // A later check of the same payment adds nothing more.
        awaitTask(client.checkClientPayment(*checkout.paymentID));
        // The repeated paid check leaves the extension at the offer's days, not twice that.
        QCOMPARE(before.daysTo(planExpiry(client)), offer->cycleDays);
    }
};

QTEST_GUILESS_MAIN(DemoAccountTest)
#include "tst_demoaccount.moc"
