/*
 * Builds a client state object on shared fakes and drives it from tests. Each new view model gets
 * the fixture's fakes through dependencies(); makeViewModel destroys any earlier one first, and
 * the destructor tears down the last one. advanceUntil is the loop that all waiting goes through:
 * it processes events and moves the virtual clock only while something sleeps on it, and run and
 * bringUp are built on it. serveConnectableAccount scripts the loopback backend so that bringUp
 * can load options, start a session and bring the fake tunnel up.
 */
#include "ClientFixture.h"

#include "AppConfiguration.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>
#include <QThreadPool>

namespace {

// Wraps a ready value in a task that has already finished, so the public-IP lookup answers without
// waiting.
QCoro::Task<std::optional<QString>> answer(std::optional<QString> address)
{
    co_return address;
}

} // namespace

ClientFixture::ClientFixture()
{
    notifications->setAuthorizationStatus(NotificationAuthorizationStatus::authorized);
}

ClientFixture::~ClientFixture()
{
    destroyViewModel();
}

ClientDependencies ClientFixture::dependencies()
{
    ClientDependencies dependencies;
    dependencies.defaults = defaults;
    dependencies.http = http;
    dependencies.secrets = secrets;
    dependencies.vpnPreferences = vpn;
    dependencies.notifications = notifications;
    dependencies.loginItem = loginItem;
    dependencies.clock = clock;
    // The lambda captures the fixture, which is why the destructor destroys the view model before
    // the fixture's members go away.
    dependencies.externalIP = [this](CancelTokenPtr) {
        // With answers {A, B}, lookups 0, 1 and 2 take indexes 0, 1 and 1. An empty list gives
        // index -1, and value() then returns an empty optional.
        const int index = std::min<int>(externalIPLookups, externalIPAnswers.size() - 1);
        ++externalIPLookups;
        return answer(externalIPAnswers.value(index));
    };
    return dependencies;
}

ClientViewModel& ClientFixture::makeViewModel()
{
    destroyViewModel();
    m_viewModel = std::make_unique<ClientViewModel>(dependencies());
    return *m_viewModel;
}

void ClientFixture::destroyViewModel()
{
    m_viewModel.reset();
    // Lets events left queued by the destroyed object run before anything else happens.
    QCoreApplication::processEvents();
    // The device identity is worked out on a worker that stores its seed in
    // the settings file: it is done before the test may remove their folder.
    QThreadPool::globalInstance()->waitForDone();
}

void ClientFixture::signIn(const QString& key)
{
    // Only the stored settings change; a view model sees them when makeViewModel builds it.
    defaults->set(QStringLiteral("api_url"), backend.baseUrl().toString());
    defaults->set(QStringLiteral("api_key"), key);
}

namespace {
// settingsWritten stays false until something overwrites split_tunnel_sites with another value.
const QString unwrittenMarker = QStringLiteral("<settings not written>");
}

void ClientFixture::markSettingsUnwritten()
{
    defaults->set(QStringLiteral("split_tunnel_sites"), unwrittenMarker);
}

bool ClientFixture::settingsWritten() const
{
    return defaults->string(QStringLiteral("split_tunnel_sites")) != unwrittenMarker;
}

bool ClientFixture::advanceUntil(const std::function<bool()>& condition, std::chrono::milliseconds step,
                                 std::chrono::milliseconds realLimit)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // A condition that already holds returns true at once. Otherwise each turn processes events
    // for up to 5 ms, checks again, then either advances virtual time by one step (100 ms by
    // default) or waits 1 ms of real time.
    while (!condition()) {
        if (elapsed.elapsed() > realLimit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // This second check keeps the clock from moving on after events alone have met the
        // condition.
        if (condition())
            break;
        if (clock->pendingSleepCount() > 0)
            clock->advance(step);
        else
            QThread::msleep(1);
    }
    return true;
}

QByteArray ClientFixture::tunnelConfigurationText()
{
    // Served as the "ini" of the started session's configuration.
    return "[Interface]\n"
           "Address = 10.8.0.2/32\n"
           "PrivateKey = cHSpcnG7ZN7cWXqxNq6mALAof3YkNP7dlFubSNAhOZV=\n"
           "DNS = 1.1.1.1, 1.0.0.1\n"
           "Jc = 4\n"
           "[Peer]\n"
           "PublicKey = cHVibGljLWtleS1mb3ItdGVzdHMtb25seS0wMDAwMDA=\n"
           "AllowedIPs = 0.0.0.0/0, ::/0\n"
           "Endpoint = 203.0.113.10:51820\n";
}

void ClientFixture::serveConnectableAccount()
{
    // The session path answers by its "include" query: the country list or the
    // configuration of the started session.
    backend.setHandler([](const FakeBackend::Request& request) {
        // Targets are matched exactly, query order included. The device_code matches the one that
        // /api/client/start returns, and any other request to this handler gets the 404 reply.
        if (request.target == "/api/client/session?include=options&protocol=awg")
            return FakeBackend::Reply::json(QJsonObject{
                {"ok", true},
                {"options", QJsonArray{QJsonObject{{"country", "nl"}, {"protocols", QJsonArray{"awg"}}}}}});
        if (request.target == "/api/client/session?include=config&protocol=awg&device_code=dev-1")
            return FakeBackend::Reply::json(QJsonObject{
                {"ok", true},
                {"config", QJsonObject{{"ok", true}, {"ini", QString::fromUtf8(tunnelConfigurationText())}}}});
        return FakeBackend::Reply::json(QJsonObject{{"ok", false}, {"error", "not_found"}}, 404);
    });
    backend.setReply("/api/client/start",
                     FakeBackend::Reply::json(QJsonObject{{"ok", true}, {"session", QJsonObject{{"device_code", "dev-1"}}}}));
    backend.setReply("/api/client/stop", FakeBackend::Reply::json(QJsonObject{{"ok", true}}));
    backend.setReply("/api/client/account",
                     FakeBackend::Reply::json(QJsonObject{{"ok", true},
                                                          {"balance", 0},
                                                          {"device_cap", 3},
                                                          {"used_devices", 1},
                                                          {"free_devices", 2},
                                                          {"can_force_free", true},
                                                          {"subscription_days_left", 20}}));
}

FakeSessionStatePtr ClientFixture::bringUp(ClientViewModel& client)
{
    // The options load first so that connect has a country. Connect is captured rather than run
    // because it finishes only after this function reports the tunnel connected.
    run(client.refreshOptions());
    auto outcome = std::make_shared<TaskOutcome<void>>();
    captureOutcome(client.connect(), outcome);
    FakeSessionStatePtr session;
    const bool starting = advanceUntil([&] {
        // The session is picked up the first time the fake VPN layer holds an identifier.
        if (!session && !vpn->identifiers().isEmpty())
            session = vpn->session(vpn->identifiers().first());
        // Stops waiting when connect ends early or when the tunnel reaches connecting.
        return outcome->done || (session && session->status() == vpn::Status::connecting);
    });
    if (!starting || !session)
        return nullptr;
    // Plays the tunnel's part: reporting connected is what lets connect finish.
    session->setStatus(vpn::Status::connected);
    // Returns null on a timeout, on a failed connect, or when the view model does not show the
    // tunnel as connected.
    if (!advanceUntil([&] { return outcome->done; }) || outcome->error || !client.tunnelStatus().connected)
        return nullptr;
    return session;
}
