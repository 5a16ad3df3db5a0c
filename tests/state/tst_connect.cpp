#include "ClientFixture.h"
#include "ClientViewModelTestAccess.h"

#include "AppConfiguration.h"
#include "AppStrings.h"
#include "NetworkExtensionTunnelManager.h"
#include "PreferredLanguages.h"
#include "UserFacingError.h"
#include "WireGuardConfigAdapter.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using Access = ClientViewModelTestAccess;

namespace {

const QString expectedKey = QStringLiteral("vpn_expected_connected");
const QByteArray configTarget = "/api/client/session?include=config&protocol=awg&device_code=dev-1";

QString text(AppStrings::Key key)
{
    return AppStrings::text(key);
}

QString parserText(const QString& ini)
{
    try {
        WireGuardConfigAdapter::payload(ini, SplitTunnelSettings::disabled());
    } catch (const std::exception& error) {
        return userFacingErrorMessage(error);
    }
    return QStringLiteral("<parsed>");
}

FakeBackend::Reply configReply(std::optional<QString> ini)
{
    QJsonObject config{{"ok", true}};
    if (ini)
        config.insert(QStringLiteral("ini"), *ini);
    return FakeBackend::Reply::json(QJsonObject{{"ok", true}, {"config", config}});
}

// Ways a connect can go wrong, each set up by ConnectRig::inject().
enum class Fault {
    sessionRefused,
    configFetchFails,
    iniAbsent,
    iniEmpty,
    iniBlank,
    iniGarbage,
    saveFails,
    startFails,
    disconnectedAfterStart,
    staysConnecting,
};

// Where a connect is when the app abandons it.
enum class Phase {
    sessionStart,  // the session start request is under way
    pause,         // the pause after the session start
    configRequest, // the configuration request is under way (it never answers)
    tunnelStart,   // the tunnel start is under way; the tunnel then comes up
    tunnelWait,    // the wait for a tunnel that stays connecting
};

enum class TunnelEffect {
    untouched,  // no call to the VPN layer at all
    notStopped, // the workflow neither stops nor removes anything
    removed,    // stopped and its configurations removed
};

// A signed-in client with a country chosen, an earlier device code and the
// tunnel expected up, against a backend that serves a connectable account.
// Status notifications are switched off, so no poll loop competes with the
// connect's own wait unless the connect starts one.
struct ConnectRig {
    ClientFixture fixture;
    ClientViewModel* client = nullptr;

    explicit ConnectRig(bool statusNotifications = false)
    {
        fixture.signIn();
        fixture.serveConnectableAccount();
        fixture.defaults->set(QStringLiteral("selected_country"), QStringLiteral("nl"));
        fixture.defaults->set(QStringLiteral("device_code"), QStringLiteral("old-code"));
        fixture.defaults->set(expectedKey, true);
        client = &fixture.makeViewModel();
        if (!statusNotifications)
            client->tunnelManager().statusDidChange = nullptr;
    }

    // Replaces the configuration reply of the session.
    void serveConfig(FakeBackend::Reply reply)
    {
        fixture.backend.setHandler([reply](const FakeBackend::Request& request) {
            if (request.target == configTarget)
                return reply;
            return FakeBackend::Reply::json(QJsonObject{{"ok", false}, {"error", "unexpected"}}, 400);
        });
    }

    void inject(Fault fault)
    {
        switch (fault) {
        case Fault::sessionRefused:
            fixture.backend.setReply("/api/client/start",
                                     FakeBackend::Reply::json(QJsonObject{{"ok", false}, {"error", "no_free_keys"}}));
            break;
        case Fault::configFetchFails: serveConfig(FakeBackend::Reply::text("", 503)); break;
        case Fault::iniAbsent: serveConfig(configReply(std::nullopt)); break;
        case Fault::iniEmpty: serveConfig(configReply(QString())); break;
        case Fault::iniBlank: serveConfig(configReply(QStringLiteral("   "))); break;
        case Fault::iniGarbage: serveConfig(configReply(QStringLiteral("[Interface]\nAddress = x\n"))); break;
        case Fault::saveFails: fixture.vpn->failNext(FakePreferences::Operation::save, QStringLiteral("Store is read-only")); break;
        case Fault::startFails: {
            const QUuid id = fixture.vpn->addTunnelConfiguration(AppConfiguration::tunnelBundleIdentifier());
            fixture.vpn->clearLog();
            fixture.vpn->session(id)->setStartFailure(QStringLiteral("Start refused by the system"));
            break;
        }
        case Fault::disconnectedAfterStart: fixture.vpn->setStatusAfterStart(vpn::Status::disconnected); break;
        case Fault::staysConnecting: break;
        }
    }

    // Fine steps of virtual time, so that the wait's queries keep their pace.
    void connect() { fixture.run(client->connect(), 10ms); }

    QList<FakeBackend::Request> requestsTo(const QByteArray& path) const
    {
        QList<FakeBackend::Request> found;
        for (const FakeBackend::Request& request : fixture.backend.requests()) {
            if (request.path() == path)
                found << request;
        }
        return found;
    }

    // The VPN calls after the last start request.
    QStringList afterStart() const
    {
        const QStringList log = fixture.vpn->log();
        qsizetype start = -1;
        for (qsizetype i = 0; i < log.size(); ++i) {
            if (log[i].startsWith(u"start "))
                start = i;
        }
        return start < 0 ? QStringList{} : log.mid(start + 1);
    }
};

// What the settings held each time lastError changed.
struct ErrorProbe {
    QStringList seen;

    ErrorProbe(ConnectRig& rig)
    {
        QObject::connect(rig.client, &ClientViewModel::lastErrorChanged, rig.client, [this, &rig] {
            seen << QStringLiteral("error=%1 device=%2 expected=%3")
                        .arg(rig.client->lastError().value_or(QStringLiteral("-")),
                             rig.fixture.defaults->string(QStringLiteral("device_code")).value_or(QStringLiteral("-")))
                        .arg(rig.fixture.defaults->boolean(expectedKey));
        });
    }
};

TunnelStatus failureRecord(const QString& detail)
{
    TunnelStatus failed;
    failed.validationState = ValidationState::failed;
    failed.detail = detail;
    return failed;
}

} // namespace

class ConnectTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")}); }

    // The guards change only the error text and call nothing.
    void guards_data()
    {
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no country") << "" << "loopback" << "k" << text(AppStrings::Key::selectCountry);
        QTest::newRow("empty key") << "nl" << "loopback" << "" << text(AppStrings::Key::enterApiCredentials);
        QTest::newRow("url does not parse") << "nl" << "http://[::1" << "k" << text(AppStrings::Key::enterApiCredentials);
    }

    void guards()
    {
        QFETCH(QString, country);
        QFETCH(QString, url);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        ClientFixture fixture;
        fixture.serveConnectableAccount();
        fixture.defaults->set(QStringLiteral("api_url"), url == u"loopback" ? fixture.backend.baseUrl().toString() : url);
        fixture.defaults->set(QStringLiteral("api_key"), key);
        fixture.defaults->set(QStringLiteral("selected_country"), country);
        ClientViewModel& client = fixture.makeViewModel();
        // One spy per observable property: only the error text may change.
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        const QMetaObject* meta = client.metaObject();
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            if (meta->property(i).isWritable())
                spies.push_back(std::make_unique<QSignalSpy>(&client, meta->property(i).notifySignal()));
        }
        fixture.run(client.connect());
        QCOMPARE(client.lastError(), expected);
        for (const auto& spy : spies) {
            const bool isError = spy->signal() == QByteArray("lastErrorChanged()");
            QVERIFY2(spy->count() == (isError ? 1 : 0), spy->signal().constData());
        }
        QCOMPARE(fixture.backend.requestCount(), 0);
        QVERIFY(fixture.vpn->log().isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("sessionStopped");
        QTest::addColumn<TunnelEffect>("tunnel");

        QTest::newRow("session refused") << Fault::sessionRefused << text(AppStrings::Key::noFreeKeys) << false
                                         << TunnelEffect::untouched;
        QTest::newRow("configuration fetch fails") << Fault::configFetchFails
                                                   << text(AppStrings::Key::networkServerUnavailable) << true
                                                   << TunnelEffect::untouched;
        QTest::newRow("ini absent") << Fault::iniAbsent << text(AppStrings::Key::emptyConfig) << true
                                    << TunnelEffect::untouched;
        QTest::newRow("ini empty") << Fault::iniEmpty << text(AppStrings::Key::emptyConfig) << true
                                   << TunnelEffect::untouched;
        // Blanks pass the emptiness test and reach the parser.
        QTest::newRow("ini blank") << Fault::iniBlank << parserText(QStringLiteral("   ")) << true
                                   << TunnelEffect::untouched;
        QTest::newRow("ini garbage") << Fault::iniGarbage << parserText(QStringLiteral("[Interface]\nAddress = x\n"))
                                     << true << TunnelEffect::untouched;
        QTest::newRow("configuration save fails") << Fault::saveFails << "Store is read-only" << true
                                                  << TunnelEffect::notStopped;
        QTest::newRow("tunnel start fails") << Fault::startFails << "Start refused by the system" << true
                                            << TunnelEffect::notStopped;
        QTest::newRow("disconnected after start") << Fault::disconnectedAfterStart
                                                  << text(AppStrings::Key::connectionGeneric) << true
                                                  << TunnelEffect::removed;
        QTest::newRow("stays connecting") << Fault::staysConnecting << text(AppStrings::Key::handshakeTimeout) << true
                                          << TunnelEffect::removed;
    }

    void failures()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, expected);
        QFETCH(bool, sessionStopped);
        QFETCH(TunnelEffect, tunnel);
        QVERIFY(expected != QStringLiteral("<parsed>"));
        ConnectRig rig;
        rig.inject(fault);
        ErrorProbe probe(rig);
        QList<bool> busy;
        QObject::connect(rig.client, &ClientViewModel::isBusyChanged, rig.client, [&] { busy << rig.client->isBusy(); });
        rig.connect();

        QCOMPARE(rig.client->lastError(), expected);
        QCOMPARE(rig.client->statusText(), text(AppStrings::Key::connectionFailed));
        QCOMPARE(rig.client->tunnelStatus(), failureRecord(expected));
        QCOMPARE(rig.client->deviceCode(), std::nullopt);
        QCOMPARE(busy, (QList<bool>{true, false}));
        QCOMPARE(Access::connectingStartedAt(*rig.client), std::nullopt);
        QVERIFY(!Access::connectRecoveryTriggered(*rig.client));
        QVERIFY(!Access::statusPollRunning(*rig.client));
        // The settings were written before the error was shown: device code
        // gone (also the earlier one) and the tunnel no longer expected.
        QCOMPARE(probe.seen, (QStringList{"error=- device=old-code expected=1",
                                          QStringLiteral("error=%1 device=- expected=0").arg(expected)}));

        const auto stops = rig.requestsTo("/api/client/stop");
        QCOMPARE(stops.size(), sessionStopped ? 1 : 0);
        if (sessionStopped)
            QCOMPARE(stops[0].jsonBody().value(QStringLiteral("device_code")).toString(), QStringLiteral("dev-1"));
        QCOMPARE(rig.requestsTo("/api/client/start").size(), 1);

        const QStringList vpnLog = rig.fixture.vpn->log();
        const bool stoppedOrRemoved = std::any_of(vpnLog.cbegin(), vpnLog.cend(), [](const QString& entry) {
            return entry.startsWith(u"stop ") || entry.startsWith(u"remove ");
        });
        switch (tunnel) {
        case TunnelEffect::untouched:
            QCOMPARE(vpnLog, QStringList{});
            break;
        case TunnelEffect::notStopped:
            QVERIFY2(!stoppedOrRemoved, qPrintable(vpnLog.join(u'|')));
            break;
        case TunnelEffect::removed:
            QCOMPARE(rig.fixture.vpn->identifiers(), QList<QUuid>{});
            QCOMPARE(rig.afterStart().mid(rig.afterStart().size() - 3),
                     (QStringList{"loadAll", "stop 1", "remove 1"}));
            break;
        }
    }

    // The wait queries at once and then about once a second; a tunnel up at
    // the first query needs no pause, and a tunnel stuck connecting is given
    // 25 s of queries.
    void waitQueries()
    {
        ConnectRig upAtOnce;
        upAtOnce.fixture.vpn->setStatusAfterStart(vpn::Status::connected);
        upAtOnce.connect();
        QCOMPARE(upAtOnce.client->lastError(), std::nullopt);
        QVERIFY(upAtOnce.client->tunnelStatus().connected);

        ConnectRig reasserting;
        reasserting.fixture.vpn->setStatusAfterStart(vpn::Status::reasserting);
        QStringList queriesAtSuccess;
        QObject::connect(reasserting.client, &ClientViewModel::tunnelStatusChanged, reasserting.client, [&] {
            if (reasserting.client->tunnelStatus().connected && queriesAtSuccess.isEmpty())
                queriesAtSuccess = reasserting.afterStart();
        });
        reasserting.connect();
        QCOMPARE(queriesAtSuccess, QStringList{"loadAll"});

        ConnectRig stuck;
        stuck.connect();
        const qsizetype queries = stuck.afterStart().count(QStringLiteral("loadAll")) - 1; // less the recovery's
        QVERIFY2(queries >= 24 && queries <= 25, qPrintable(QString::number(queries)));
    }

    // Besides its once-a-second query the wait looks again as soon as the
    // provider reports a change: the connect ends when the tunnel comes up,
    // not at the next query.
    void waitEndsWhenTheProviderReportsUp()
    {
        ConnectRig rig(true);
        auto outcome = std::make_shared<TaskOutcome<void>>();
        captureOutcome(rig.client->connect(), outcome);
        QVERIFY(rig.fixture.advanceUntil([&] { return rig.afterStart().contains(QStringLiteral("loadAll")); }, 10ms));
        rig.fixture.clock->advance(100ms);
        const QDateTime reported = rig.fixture.clock->now();
        rig.fixture.vpn->session(rig.fixture.vpn->identifiers().first())->setStatus(vpn::Status::connected);
        QVERIFY(rig.fixture.advanceUntil([&] { return Access::connectedAt(*rig.client).has_value(); }, 10ms));
        const qint64 lateMs = reported.msecsTo(*Access::connectedAt(*rig.client));
        QVERIFY2(lateMs <= 20, qPrintable(QString::number(lateMs)));
    }

    // Success publishes the tunnel, keeps the session, starts the poll, and
    // stays busy until the address and the summary are refreshed.
    void success()
    {
        ConnectRig rig;
        rig.fixture.vpn->setStatusAfterStart(vpn::Status::connected);
        rig.fixture.markSettingsUnwritten();
        QStringList busyEnds;
        QObject::connect(rig.client, &ClientViewModel::isBusyChanged, rig.client, [&] {
            busyEnds << QStringLiteral("busy=%1 lookups=%2 summary=%3")
                            .arg(rig.client->isBusy())
                            .arg(rig.fixture.externalIPLookups)
                            .arg(rig.client->accountSummary().has_value());
        });
        rig.connect();

        QCOMPARE(busyEnds, (QStringList{"busy=1 lookups=0 summary=0", "busy=0 lookups=1 summary=1"}));
        QCOMPARE(rig.client->deviceCode(), QStringLiteral("dev-1"));
        QCOMPARE(rig.fixture.defaults->string(QStringLiteral("device_code")), QStringLiteral("dev-1"));
        QVERIFY(rig.fixture.settingsWritten());
        QVERIFY(rig.fixture.defaults->boolean(expectedKey));
        QVERIFY(rig.client->tunnelStatus().connected);
        QVERIFY(rig.client->tunnelStatus().vpnActive);
        QCOMPARE(rig.client->tunnelStatus().externalIP, QStringLiteral("203.0.113.7"));
        QCOMPARE(rig.client->statusText(), text(AppStrings::Key::connected));
        QCOMPARE(rig.client->lastError(), std::nullopt);
        QVERIFY(Access::connectedAt(*rig.client).has_value());
        QCOMPARE(Access::connectingStartedAt(*rig.client), std::nullopt);
        QVERIFY(Access::lastPolledConnected(*rig.client));
        QVERIFY(!Access::userInitiatedDisconnect(*rig.client));
        QVERIFY(Access::statusPollRunning(*rig.client));
        QCOMPARE(rig.requestsTo("/api/client/stop").size(), 0);
        const auto starts = rig.requestsTo("/api/client/start");
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts[0].jsonBody().value(QStringLiteral("country")).toString(), QStringLiteral("nl"));
        QCOMPARE(starts[0].jsonBody().value(QStringLiteral("protocol")).toString(), QStringLiteral("awg"));
        // The configuration is fetched only after the 3 s pause.
        QCOMPARE(rig.requestsTo("/api/client/session").size(), 1);
    }

    // The start marks the attempt before anything is asked of the backend.
    void startOfAttempt()
    {
        ConnectRig rig;
        Access::userInitiatedDisconnect(*rig.client) = true;
        Access::connectRecoveryTriggered(*rig.client) = true;
        rig.client->setLastError(QStringLiteral("old"));
        auto outcome = std::make_shared<TaskOutcome<void>>();
        captureOutcome(rig.client->connect(), outcome);
        QVERIFY(rig.client->isBusy());
        QVERIFY(!Access::userInitiatedDisconnect(*rig.client));
        QVERIFY(!Access::connectRecoveryTriggered(*rig.client));
        QCOMPARE(Access::connectingStartedAt(*rig.client), rig.fixture.clock->now());
        QCOMPARE(rig.client->statusText(), text(AppStrings::Key::connecting));
        TunnelStatus starting;
        starting.validationState = ValidationState::connecting;
        QCOMPARE(rig.client->tunnelStatus(), starting);
        QCOMPARE(rig.client->lastError(), std::nullopt);
        rig.fixture.vpn->setStatusAfterStart(vpn::Status::connected);
        QVERIFY(rig.fixture.advanceUntil([&] { return outcome->done; }));
    }

    // With status notifications, the start's "connecting" starts the status
    // poll during the attempt; the attempt's own failure is published last
    // and the poll keeps running after it.
    void pollStartedDuringFailedAttemptKeepsRunning()
    {
        ConnectRig rig(true);
        rig.connect();
        // The running poll may already have published its own view of the
        // tunnel right after the failure; only the failure text must stay.
        QCOMPARE(rig.client->lastError(), text(AppStrings::Key::handshakeTimeout));
        QVERIFY(Access::statusPollRunning(*rig.client));
        rig.fixture.clock->advance(5s);
        QVERIFY(rig.fixture.advanceUntil(
            [&] { return rig.client->tunnelStatus().validationState == ValidationState::disconnected; }));
        QCOMPARE(rig.client->lastError(), text(AppStrings::Key::handshakeTimeout));
    }

    // A second connect while one runs (from the tray or a key press) returns
    // at once: one backend session, and the first attempt ends connected.
    void secondConnectWhileOneRunsDoesNothing()
    {
        ConnectRig rig;
        rig.fixture.vpn->setStatusAfterStart(vpn::Status::connected);
        auto first = std::make_shared<TaskOutcome<void>>();
        captureOutcome(rig.client->connect(), first);
        QSignalSpy busy(rig.client, &ClientViewModel::isBusyChanged);
        QSignalSpy phase(rig.client, &ClientViewModel::tunnelStatusChanged);
        auto second = std::make_shared<TaskOutcome<void>>();
        captureOutcome(rig.client->connect(), second);
        QVERIFY(second->done);
        QCOMPARE(busy.count(), 0);
        QCOMPARE(phase.count(), 0);

        QVERIFY(rig.fixture.advanceUntil([&] { return first->done; }, 10ms));
        QCOMPARE(rig.requestsTo("/api/client/start").size(), 1);
        QCOMPARE(rig.requestsTo("/api/client/stop").size(), 0);
        QVERIFY(rig.client->tunnelStatus().connected);
        QCOMPARE(rig.client->lastError(), std::nullopt);

        // Once it has ended, the next connect runs again.
        rig.connect();
        QCOMPARE(rig.requestsTo("/api/client/start").size(), 2);
    }

    // A poll that a status notification starts during the attempt reads the
    // tunnel still connecting; when its figures arrive only after the
    // attempt has shown the tunnel connected, it publishes nothing.
    void pollHeldAcrossSuccessfulConnectStaysQuiet()
    {
        ConnectRig rig(true);
        auto outcome = std::make_shared<TaskOutcome<void>>();
        captureOutcome(rig.client->connect(), outcome);
        FakeSessionStatePtr session;
        QVERIFY(rig.fixture.advanceUntil([&] {
            if (!session && !rig.fixture.vpn->identifiers().isEmpty()) {
                session = rig.fixture.vpn->session(rig.fixture.vpn->identifiers().first());
                session->holdReplies();
            }
            return session && session->heldReplyCount() >= 1;
        }, 10ms));
        session->setStatus(vpn::Status::connected);
        QVERIFY(rig.fixture.advanceUntil([&] { return outcome->done; }, 10ms));
        QCOMPARE(rig.client->tunnelStatus().validationState, ValidationState::connected);

        QList<ValidationState> published;
        QObject::connect(rig.client, &ClientViewModel::tunnelStatusChanged, rig.client,
                         [&] { published << rig.client->tunnelStatus().validationState; });
        session->releaseHeldReplies(QByteArray(R"({"ok":true,"rx_bytes":1,"tx_bytes":1,"last_handshake_time_sec":5})"));
        rig.fixture.clock->advance(1s);
        QVERIFY(rig.fixture.advanceUntil([&] { return session->heldReplyCount() == 0 && !published.isEmpty(); }));
        QVERIFY2(!published.contains(ValidationState::connecting), qPrintable(QString::number(published.size())));
        QCOMPARE(rig.client->statusText(), text(AppStrings::Key::connected));
    }

    // The object may go away while a connect waits for the tunnel; the
    // steps still under way then end without touching it.
    void destroyedWhileWaiting()
    {
        ConnectRig rig;
        auto outcome = std::make_shared<TaskOutcome<void>>();
        captureOutcome(rig.client->connect(), outcome);
        QVERIFY(rig.fixture.advanceUntil([&] { return rig.afterStart().size() >= 2; }, 10ms));
        rig.fixture.destroyViewModel();
        rig.client = nullptr;
        for (int second = 0; second < 60 && !outcome->done; ++second)
            rig.fixture.clock->advance(1s);
        QVERIFY(outcome->done);
        QVERIFY(!outcome->error);
    }

    // The 40 s limit on the tunnel steps. A save or start under way when it
    // runs out still ends, the steps after it run until the wait's first
    // pause, and then the attempt fails with the time-limit text. Because the
    // tunnel may have come up meanwhile, it is taken down once the steps have
    // ended, before the failure is shown.
    void timeLimit_data()
    {
        QTest::addColumn<int>("saveSeconds");
        QTest::addColumn<int>("startSeconds");
        QTest::addColumn<vpn::Status>("afterStart");
        QTest::addColumn<int>("fewestQueries");
        QTest::addColumn<int>("mostQueries");
        QTest::addColumn<int>("minimumSeconds"); // from the start of the attempt to the failure

        QTest::newRow("save outlasts the limit") << 45 << 0 << vpn::Status::connecting << 1 << 1 << 48;
        QTest::newRow("save outlasts the limit, tunnel comes up") << 45 << 0 << vpn::Status::connected << 1 << 1 << 48;
        QTest::newRow("start outlasts the limit") << 0 << 45 << vpn::Status::connecting << 1 << 1 << 48;
        QTest::newRow("wait outlasts the limit") << 20 << 0 << vpn::Status::connecting << 19 << 21 << 43;
    }

    void timeLimit()
    {
        QFETCH(int, saveSeconds);
        QFETCH(int, startSeconds);
        QFETCH(vpn::Status, afterStart);
        QFETCH(int, fewestQueries);
        QFETCH(int, mostQueries);
        QFETCH(int, minimumSeconds);
        ConnectRig rig;
        rig.fixture.vpn->setSaveDelay(rig.fixture.clock, std::chrono::seconds(saveSeconds));
        rig.fixture.vpn->setStartDelay(rig.fixture.clock, std::chrono::seconds(startSeconds));
        rig.fixture.vpn->setStatusAfterStart(afterStart);
        const QDateTime begin = rig.fixture.clock->now();
        QDateTime failedAt;
        QObject::connect(rig.client, &ClientViewModel::lastErrorChanged, rig.client, [&] {
            if (rig.client->lastError())
                failedAt = rig.fixture.clock->now();
        });
        rig.connect();

        const QString timeout = text(AppStrings::Key::networkTimeout);
        QCOMPARE(rig.client->lastError(), timeout);
        QCOMPARE(rig.client->tunnelStatus(), failureRecord(timeout));
        QVERIFY2(begin.secsTo(failedAt) >= minimumSeconds, qPrintable(QString::number(begin.secsTo(failedAt))));
        QVERIFY(begin.secsTo(failedAt) < minimumSeconds + 3);
        QCOMPARE(rig.requestsTo("/api/client/stop").size(), 1);
        // The start request was sent, the wait queried, and only then was the
        // tunnel stopped and its configuration removed.
        const QStringList calls = rig.afterStart();
        QCOMPARE(calls.mid(calls.size() - 3), (QStringList{"loadAll", "stop 1", "remove 1"}));
        const QStringList queries = calls.mid(0, calls.size() - 3);
        QCOMPARE(queries, QStringList(queries.size(), QStringLiteral("loadAll")));
        QVERIFY2(queries.size() >= fewestQueries && queries.size() <= mostQueries, qPrintable(calls.join(u'|')));
        QCOMPARE(rig.fixture.vpn->identifiers(), QList<QUuid>{});
        QVERIFY(!rig.fixture.defaults->boolean(expectedKey));
    }

    // An app that quits abandons its connect, which then ends as a failure
    // does, wherever it was: the session it started is stopped, a tunnel it
    // launched is taken down (even one that came up meanwhile), and the
    // settings forget the attempt. Its pause, request and wait end at once;
    // only a tunnel start already under way is awaited.
    void abandon_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("tunnelLaunched");
        QTest::newRow("session starting") << Phase::sessionStart << false;
        QTest::newRow("pause") << Phase::pause << false;
        QTest::newRow("configuration request") << Phase::configRequest << false;
        QTest::newRow("tunnel starting, then up") << Phase::tunnelStart << true;
        QTest::newRow("tunnel wait") << Phase::tunnelWait << true;
    }

    void abandon()
    {
        QFETCH(Phase, phase);
        QFETCH(bool, tunnelLaunched);
        ConnectRig rig;
        const auto tunnelStartDelay = 10s;
        FakeBackend::Reply slowStart = FakeBackend::Reply::json(
            QJsonObject{{"ok", true}, {"session", QJsonObject{{"device_code", "dev-1"}}}});
        slowStart.delay = 300ms;
        std::function<bool()> reached;
        switch (phase) {
        case Phase::sessionStart:
            rig.fixture.backend.setReply("/api/client/start", slowStart);
            reached = [&] { return !rig.requestsTo("/api/client/start").isEmpty(); };
            break;
        case Phase::pause:
            reached = [&] { return rig.fixture.clock->pendingSleepCount() > 0; };
            break;
        case Phase::configRequest:
            rig.serveConfig(FakeBackend::Reply::withAction(FakeBackend::Action::hang));
            reached = [&] { return !rig.requestsTo("/api/client/session").isEmpty(); };
            break;
        case Phase::tunnelStart:
            rig.fixture.vpn->setStartDelay(rig.fixture.clock, tunnelStartDelay);
            rig.fixture.vpn->setStatusAfterStart(vpn::Status::connected);
            reached = [&] { return rig.fixture.vpn->log().contains(QStringLiteral("start 1")); };
            break;
        case Phase::tunnelWait:
            reached = [&] { return rig.afterStart().contains(QStringLiteral("loadAll")); };
            break;
        }
        QSignalSpy settled(rig.client, &ClientViewModel::connectSettled);
        auto outcome = std::make_shared<TaskOutcome<void>>();
        captureOutcome(rig.client->connect(), outcome);
        QVERIFY(rig.fixture.advanceUntil(reached, 10ms));
        QVERIFY(rig.client->isConnectUnderWay());

        rig.client->abandonConnect();
        if (phase == Phase::tunnelStart)
            rig.fixture.clock->advance(tunnelStartDelay);
        // Without time passing on the client's clock.
        QVERIFY(QTest::qWaitFor([&] { return outcome->done; }, 5000));
        QVERIFY(!outcome->error);
        QCOMPARE(settled.count(), 1);
        QVERIFY(!rig.client->isConnectUnderWay());
        QVERIFY(!rig.client->isBusy());
        QCOMPARE(rig.client->tunnelStatus().validationState, ValidationState::failed);
        QCOMPARE(rig.client->deviceCode(), std::nullopt);
        QCOMPARE(rig.fixture.defaults->string(QStringLiteral("device_code")), std::nullopt);
        QVERIFY(!rig.fixture.defaults->boolean(expectedKey));
        const auto stops = rig.requestsTo("/api/client/stop");
        QCOMPARE(stops.size(), 1);
        QCOMPARE(stops[0].jsonBody().value(QStringLiteral("device_code")).toString(), QStringLiteral("dev-1"));
        if (tunnelLaunched) {
            const QStringList calls = rig.afterStart();
            QCOMPARE(calls.mid(calls.size() - 3), (QStringList{"loadAll", "stop 1", "remove 1"}));
            QCOMPARE(rig.fixture.vpn->identifiers(), QList<QUuid>{});
        } else {
            QCOMPARE(rig.fixture.vpn->log(), QStringList{});
        }

        // Nothing is under way any more: abandoning again changes nothing.
        rig.client->abandonConnect();
        QCOMPARE(settled.count(), 1);
    }

    // Abandoning does not wait for the step in flight: the session is
    // stopped and the provider of a tunnel start told to stop at once, while
    // the step runs on. A connect that has not ended when its quitter can
    // wait no longer is cut short: a session start still unanswered is
    // aborted, the provider ended as a process, and the failure shown then.
    void cutShort_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::newRow("session start never answers") << Phase::sessionStart;
        QTest::newRow("tunnel start never ends") << Phase::tunnelStart;
    }

    void cutShort()
    {
        QFETCH(Phase, phase);
        const bool sessionStarted = phase == Phase::tunnelStart;
        ConnectRig rig;
        std::function<bool()> reached;
        if (sessionStarted) {
            rig.fixture.vpn->setStartDelay(rig.fixture.clock, 1h);
            reached = [&] { return rig.fixture.vpn->log().contains(QStringLiteral("start 1")); };
        } else {
            rig.fixture.backend.setReply("/api/client/start", FakeBackend::Reply::withAction(FakeBackend::Action::hang));
            reached = [&] { return !rig.requestsTo("/api/client/start").isEmpty(); };
        }
        QSignalSpy settled(rig.client, &ClientViewModel::connectSettled);
        auto outcome = std::make_shared<TaskOutcome<void>>();
        captureOutcome(rig.client->connect(), outcome);
        QVERIFY(rig.fixture.advanceUntil(reached, 10ms));

        // Without time passing on the client's clock.
        rig.client->abandonConnect();
        if (sessionStarted) {
            QVERIFY(QTest::qWaitFor([&] { return rig.requestsTo("/api/client/stop").size() == 1; }, 5000));
            QCOMPARE(rig.afterStart(), QStringList{"stop 1"});
        } else {
            QTest::qWait(100);
            QCOMPARE(rig.requestsTo("/api/client/stop").size(), 0);
        }
        QVERIFY(rig.client->isConnectUnderWay());
        QCOMPARE(settled.count(), 0);
        QVERIFY(rig.client->isBusy());

        rig.client->cutConnectShort();
        QCOMPARE(settled.count(), 1);
        QVERIFY(!rig.client->isConnectUnderWay());
        QVERIFY(!rig.client->isBusy());
        QCOMPARE(rig.client->tunnelStatus(), failureRecord(userFacingErrorMessage(CancellationError())));
        QCOMPARE(rig.fixture.defaults->string(QStringLiteral("device_code")), std::nullopt);
        QVERIFY(!rig.fixture.defaults->boolean(expectedKey));
        QCOMPARE(rig.afterStart().contains(QStringLiteral("terminate 1")), sessionStarted);

        // The cut step fails, and the connect ends without showing anything
        // again or stopping the session twice.
        QVERIFY(QTest::qWaitFor([&] { return outcome->done; }, 5000));
        QVERIFY(!outcome->error);
        QCOMPARE(settled.count(), 1);
        QCOMPARE(rig.requestsTo("/api/client/stop").size(), sessionStarted ? 1 : 0);
        QCOMPARE(rig.fixture.vpn->identifiers(), QList<QUuid>{});
    }
};

QTEST_GUILESS_MAIN(ConnectTest)
#include "tst_connect.moc"
