/*
 * Runs one full connect of the client view model against the fixture's fake backend and fake VPN
 * layer, for an account that can connect. The test signs in, refreshes options and starts
 * connect() as a detached coroutine. It steps virtual time until the fake tunnel reports
 * connecting, then marks it connected and steps until the coroutine returns, before checking the
 * published status.
 */
#include "ClientFixture.h"

#include "AppStrings.h"
#include "PreferredLanguages.h"

#include <QTest>

using namespace std::chrono_literals;

class ClientSmokeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")}); }

    void connectsAndPublishesConnected()
    {
        ClientFixture fixture;
        fixture.signIn();
        fixture.serveConnectableAccount();
        ClientViewModel& client = fixture.makeViewModel();
        fixture.run(client.refreshOptions());
        QCOMPARE(client.selectedCountry(), QStringLiteral("nl"));

        auto outcome = std::make_shared<bool>(false);
        // Arguments are passed as parameters, not captures, so they live in the coroutine frame
        // after the temporary lambda is destroyed.
        [](ClientViewModel* c, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await c->connect();
            *done = true;
        }(&client, outcome);
        QVERIFY(fixture.advanceUntil([&] { return !fixture.vpn->identifiers().isEmpty()
                                                 && fixture.vpn->session(fixture.vpn->identifiers().first())->status()
                                                        == vpn::Status::connecting; }));
        // Connect is waiting on this status; flipping it lets the wait succeed.
        fixture.vpn->session(fixture.vpn->identifiers().first())->setStatus(vpn::Status::connected);
        QVERIFY(fixture.advanceUntil([&] { return *outcome; }));
        QVERIFY(client.tunnelStatus().connected);
        QCOMPARE(client.statusText(), AppStrings::text(AppStrings::Key::connected));
        QCOMPARE(client.deviceCode(), std::optional<QString>(QStringLiteral("dev-1")));
        QCOMPARE(client.tunnelStatus().externalIP, std::optional<QString>(QStringLiteral("203.0.113.7")));
        QVERIFY(fixture.defaults->boolean(QStringLiteral("vpn_expected_connected")));
        QVERIFY(!client.isBusy());
    }
};

QTEST_GUILESS_MAIN(ClientSmokeTest)
#include "tst_clientsmoke.moc"
