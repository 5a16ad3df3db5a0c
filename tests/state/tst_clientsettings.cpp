/*
 * Tests how ClientViewModel handles persisted settings. It covers defaults on a fresh install, how
 * each stored JSON value is read, which keys persistSettings writes, and how unreadable,
 * non-regular or unwritable settings files are reported. It also covers whether writes survive a
 * kill, notify signals on every property, the rules for building the API client and for
 * split-tunnel sites, and the weak status hook. The executable doubles as a writer child: main
 * runs persistForever when given the flag and a path, and killDuringWriteLosesNothing starts and
 * kills it. Helpers turn each persisted property into text, so tables of keys compare generically.
 */
#include "ClientFixture.h"
#include "ClientViewModelTestAccess.h"

#include "AppConfiguration.h"
#include "AppStrings.h"
#include "DiskFaults.h"
#include "NetworkExtensionTunnelManager.h"
#include "PreferredLanguages.h"
#include "PrivateDirectory.h"

#include <QJsonArray>
#include <QMetaProperty>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// Marker text for a missing optional value, used both in table rows and by the shown() helpers.
const QString absent = QStringLiteral("<absent>");

QString shown(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString shown(const std::optional<QString>& value)
{
    return value.value_or(absent);
}

// The return after the switch covers values outside the three enumerators, such as one cast from
// an integer.
QString shown(SplitTunnelMode mode)
{
    switch (mode) {
    case SplitTunnelMode::disabled: return QStringLiteral("disabled");
    case SplitTunnelMode::includeOnly: return QStringLiteral("includeOnly");
    case SplitTunnelMode::excludeOnly: return QStringLiteral("excludeOnly");
    }
    return QString();
}

// The persisted property behind a settings key, as text.
QString propertyFor(const ClientViewModel& client, const QString& key)
{
    if (key == u"api_url") return client.apiURL();
    if (key == u"api_key") return client.apiKey();
    if (key == u"is_email_auth") return shown(client.isEmailAuth());
    if (key == u"last_payment_id")
        return client.lastPaymentID() ? QString::number(*client.lastPaymentID()) : absent;
    if (key == u"selected_country") return client.selectedCountry();
    if (key == u"device_code") return shown(client.deviceCode());
    if (key == u"split_tunnel_enabled") return shown(client.splitTunnelEnabled());
    if (key == u"split_tunnel_mode") return shown(client.splitTunnelMode());
    if (key == u"split_tunnel_sites") return client.splitTunnelSitesText();
    if (key == u"auto_connect_last_location_on_launch") return shown(client.autoConnectLastLocationOnLaunch());
    if (key == u"launch_at_login_enabled") return shown(client.launchAtLoginEnabled());
    return QStringLiteral("<unknown key>");
}

// These are the eleven keys persistSettings writes; vpn_expected_connected and the device seed are
// not among them.
const QStringList persistedKeys{
    QStringLiteral("api_url"), QStringLiteral("api_key"), QStringLiteral("is_email_auth"),
    QStringLiteral("last_payment_id"), QStringLiteral("selected_country"), QStringLiteral("device_code"),
    QStringLiteral("split_tunnel_enabled"), QStringLiteral("split_tunnel_mode"), QStringLiteral("split_tunnel_sites"),
    QStringLiteral("auto_connect_last_location_on_launch"), QStringLiteral("launch_at_login_enabled")};

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    // An unreadable file gives a marker, so two unreadable files compare equal only by that marker
    // and never as two empty contents.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The warnings logged while it lives.
class WarningLog {
public:
    // The static pointer is set before the handler is installed, so collect always finds this log.
    // Only one WarningLog may live at a time, since all of them share s_current.
    WarningLog()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&WarningLog::collect);
    }
    ~WarningLog()
    {
        // Restores the previous handler before clearing the pointer, so no message reaches collect
        // with a null log.
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    WarningLog(const WarningLog&) = delete;
    WarningLog& operator=(const WarningLog&) = delete;

    QStringList warnings;

private:
    static void collect(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        // Only warnings are kept; other message types are dropped rather than passed on to the
        // earlier handler.
        if (type == QtWarningMsg)
            s_current->warnings << message;
    }

    inline static WarningLog* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};

const char* const persistForeverArgument = "--persist-forever";

// Writes the settings over and over into the file at path, each round with a
// new generation number in every text setting; runs until it is killed.
int persistForever(const QString& path)
{
    // A fixture whose settings live at the given path; that file is the only state shared with the
    // parent test.
    ClientFixture fixture;
    fixture.defaults = std::make_shared<UserDefaults>(path);
    ClientViewModel& client = fixture.makeViewModel();
    // Every text setting carries the same generation number in a round, so a file mixing two
    // rounds shows two different numbers.
    for (qint64 generation = 1;; ++generation) {
        const QString tag = QString::number(generation);
        client.setApiURL(QStringLiteral("https://api.example/") + tag);
        client.setApiKey(QStringLiteral("key-") + tag);
        client.setSelectedCountry(QStringLiteral("country-") + tag);
        client.setDeviceCode(QStringLiteral("device-") + tag);
        client.setSplitTunnelSitesText(QStringLiteral("site-") + tag);
        client.persistSettings();
    }
}

} // namespace

class ClientSettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")}); }

    void freshInstallStartsFromDefaults()
    {
        ClientFixture fixture;
        ClientViewModel& client = fixture.makeViewModel();
        QCOMPARE(client.apiURL(), AppConfiguration::defaultAPIBaseURL());
        QCOMPARE(client.apiKey(), QString());
        QVERIFY(!client.hasAPIKey());
        QVERIFY(!client.isEmailAuth());
        QVERIFY(client.countries().isEmpty());
        QCOMPARE(client.selectedCountry(), QString());
        QCOMPARE(client.deviceCode(), std::nullopt);
        QVERIFY(!client.splitTunnelEnabled());
        QCOMPARE(client.splitTunnelMode(), SplitTunnelMode::disabled);
        QCOMPARE(client.splitTunnelSitesText(), QString());
        QVERIFY(!client.autoConnectLastLocationOnLaunch());
        QVERIFY(!client.launchAtLoginEnabled());
        QCOMPARE(client.launchAtLoginStatusMessage(), AppStrings::text(AppStrings::Key::launchAtLoginStatusOff));
        QCOMPARE(client.tunnelStatus(), TunnelStatus());
        QCOMPARE(client.tunnelStatus().validationState, ValidationState::idle);
        QCOMPARE(client.statusText(), AppStrings::text(AppStrings::Key::disconnected));
        QCOMPARE(client.lastError(), std::nullopt);
        QCOMPARE(client.lastPaymentID(), std::nullopt);
        QVERIFY(!client.isBusy());
        // Building the object neither writes settings nor touches the tunnel.
        for (const QString& key : persistedKeys)
            QVERIFY2(!fixture.defaults->object(key), qPrintable(key));
        QVERIFY(fixture.vpn->log().isEmpty());
    }

    void readsEachStoredSetting_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("stored"); // undefined: the key is absent
        QTest::addColumn<QString>("expected");

        QTest::newRow("url absent") << "api_url" << QJsonValue(QJsonValue::Undefined)
                                    << AppConfiguration::defaultAPIBaseURL();
        QTest::newRow("url empty stays empty") << "api_url" << QJsonValue(QString()) << QString();
        // A number stored under a text key is read as its text.
        QTest::newRow("url number as text") << "api_url" << QJsonValue(42) << "42";
        // A value of the wrong kind reads as absent and falls back to the default URL.
        QTest::newRow("url list reads absent") << "api_url" << QJsonValue(QJsonArray{"x"})
                                               << AppConfiguration::defaultAPIBaseURL();
        QTest::newRow("key absent") << "api_key" << QJsonValue(QJsonValue::Undefined) << QString();
        QTest::newRow("key kept untrimmed") << "api_key" << QJsonValue(" k ") << " k ";
        QTest::newRow("email auth absent") << "is_email_auth" << QJsonValue(QJsonValue::Undefined) << "false";
        // Booleans are read leniently: the text 'yes' and the number 1 both mean true.
        QTest::newRow("email auth text yes") << "is_email_auth" << QJsonValue("yes") << "true";
        QTest::newRow("email auth number") << "is_email_auth" << QJsonValue(1) << "true";
        QTest::newRow("payment absent") << "last_payment_id" << QJsonValue(QJsonValue::Undefined) << absent;
        // Payment IDs of zero or less count as no payment, while digits stored as text are
        // accepted.
        QTest::newRow("payment 0") << "last_payment_id" << QJsonValue(0) << absent;
        QTest::newRow("payment negative") << "last_payment_id" << QJsonValue(-4) << absent;
        QTest::newRow("payment 1") << "last_payment_id" << QJsonValue(1) << "1";
        QTest::newRow("payment as text") << "last_payment_id" << QJsonValue("77") << "77";
        QTest::newRow("country absent") << "selected_country" << QJsonValue(QJsonValue::Undefined) << QString();
        QTest::newRow("country") << "selected_country" << QJsonValue("de") << "de";
        QTest::newRow("device code absent") << "device_code" << QJsonValue(QJsonValue::Undefined) << absent;
        QTest::newRow("device code") << "device_code" << QJsonValue("dev-9") << "dev-9";
        // An object where text is expected reads as no device code.
        QTest::newRow("device code object") << "device_code" << QJsonValue(QJsonObject{}) << absent;
        QTest::newRow("split on") << "split_tunnel_enabled" << QJsonValue(true) << "true";
        QTest::newRow("split text false") << "split_tunnel_enabled" << QJsonValue("false") << "false";
        QTest::newRow("mode absent") << "split_tunnel_mode" << QJsonValue(QJsonValue::Undefined) << "disabled";
        QTest::newRow("mode 1") << "split_tunnel_mode" << QJsonValue(1) << "includeOnly";
        QTest::newRow("mode 2") << "split_tunnel_mode" << QJsonValue(2) << "excludeOnly";
        // Modes outside 0..2, negative modes and values that are not numbers all read as disabled.
        QTest::newRow("mode 3") << "split_tunnel_mode" << QJsonValue(3) << "disabled";
        QTest::newRow("mode -1") << "split_tunnel_mode" << QJsonValue(-1) << "disabled";
        QTest::newRow("mode wrong kind") << "split_tunnel_mode" << QJsonValue(QJsonArray{1}) << "disabled";
        QTest::newRow("sites") << "split_tunnel_sites" << QJsonValue("a.example\nb.example") << "a.example\nb.example";
        QTest::newRow("auto connect") << "auto_connect_last_location_on_launch" << QJsonValue(true) << "true";
        QTest::newRow("launch at login") << "launch_at_login_enabled" << QJsonValue(true) << "true";
    }

    void readsEachStoredSetting()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, stored);
        QFETCH(QString, expected);
        ClientFixture fixture;
        // Rows with an undefined value leave the key out of the file entirely.
        if (!stored.isUndefined())
            fixture.defaults->set(key, stored);
        const ClientViewModel& client = fixture.makeViewModel();
        QCOMPARE(propertyFor(client, key), expected);
    }

    void launchAtLoginStatusFollowsStoredFlag()
    {
        ClientFixture fixture;
        fixture.defaults->set(QStringLiteral("launch_at_login_enabled"), true);
        QCOMPARE(fixture.makeViewModel().launchAtLoginStatusMessage(),
                 AppStrings::text(AppStrings::Key::launchAtLoginStatusOn));
    }

    void persistWritesTheElevenSettings()
    {
        ClientFixture fixture;
        // A stored mode of 3 reads as disabled, so the write below must store 0.
        fixture.defaults->set(QStringLiteral("split_tunnel_mode"), 3);
        ClientViewModel& client = fixture.makeViewModel();
        // Blanks around the URL are stored as given; only building the API client trims them.
        client.setApiURL(QStringLiteral(" https://api.example/ "));
        client.setApiKey(QStringLiteral("key-1"));
        client.setIsEmailAuth(true);
        client.setSelectedCountry(QStringLiteral("nl"));
        client.setDeviceCode(QStringLiteral("dev-2"));
        client.setSplitTunnelEnabled(true);
        client.setSplitTunnelSitesText(QStringLiteral("a.example"));
        client.setAutoConnectLastLocationOnLaunchValue(true);
        client.setLaunchAtLoginEnabledValue(true);
        client.persistSettings();

        const UserDefaults& defaults = *fixture.defaults;
        QCOMPARE(defaults.object(QStringLiteral("api_url")), QJsonValue(" https://api.example/ "));
        QCOMPARE(defaults.object(QStringLiteral("api_key")), QJsonValue("key-1"));
        QCOMPARE(defaults.object(QStringLiteral("is_email_auth")), QJsonValue(true));
        QCOMPARE(defaults.object(QStringLiteral("last_payment_id")), QJsonValue(0)); // absent is written as 0
        QCOMPARE(defaults.object(QStringLiteral("selected_country")), QJsonValue("nl"));
        QCOMPARE(defaults.object(QStringLiteral("device_code")), QJsonValue("dev-2"));
        QCOMPARE(defaults.object(QStringLiteral("split_tunnel_enabled")), QJsonValue(true));
        QCOMPARE(defaults.object(QStringLiteral("split_tunnel_mode")), QJsonValue(0)); // 3 read as disabled
        QCOMPARE(defaults.object(QStringLiteral("split_tunnel_sites")), QJsonValue("a.example"));
        QCOMPARE(defaults.object(QStringLiteral("auto_connect_last_location_on_launch")), QJsonValue(true));
        QCOMPARE(defaults.object(QStringLiteral("launch_at_login_enabled")), QJsonValue(true));
        // vpn_expected_connected is not part of this write.
        QVERIFY(!defaults.object(QStringLiteral("vpn_expected_connected")));

        // A new launch reads back what was written.
        client.setSplitTunnelMode(SplitTunnelMode::excludeOnly);
        client.persistSettings();
        const ClientViewModel& reread = fixture.makeViewModel();
        // A second view model reading the same file must match the first one property by property.
        for (const QString& key : persistedKeys)
            QVERIFY2(propertyFor(reread, key) == propertyFor(fixture.viewModel(), key), qPrintable(key));
        QCOMPARE(reread.splitTunnelMode(), SplitTunnelMode::excludeOnly);
        QCOMPARE(reread.apiURL(), QStringLiteral(" https://api.example/ "));
    }

    // A truncated settings file signs the user out, and the banner says so
    // once, in the user's language, naming where the unreadable copy went;
    // the notification queue's file is reported the same way.
    void unreadableFilesAreReportedOnceAtStart_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("settingsText");
        QTest::addColumn<QString>("remindersText");
        QTest::newRow("English") << "en-US" << "Your settings could not be read and were reset. The unreadable copy was kept at "
                                 << "Scheduled reminders could not be read and were reset. The unreadable copy was kept at /aside/n";
        QTest::newRow("Russian") << "ru-RU" << "Не удалось прочитать настройки, они сброшены. Нечитаемая копия сохранена: "
                                 << "Не удалось прочитать запланированные напоминания, они сброшены. Нечитаемая копия сохранена: /aside/n";
    }

    void unreadableFilesAreReportedOnceAtStart()
    {
        QFETCH(QString, language);
        QFETCH(QString, settingsText);
        QFETCH(QString, remindersText);
        // The language is switched for this row so that the banner's text is in that language.
        PreferredLanguages::setOverride(QStringList{language});
        QTemporaryDir home;
        const QString path = home.filePath(QStringLiteral("settings.json"));
        {
            UserDefaults written(path);
            written.set(QStringLiteral("api_key"), QStringLiteral("secret-key"));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Cutting off the last five bytes leaves JSON that no longer parses.
        QVERIFY(file.resize(file.size() - 5));
        file.close();

        ClientFixture fixture;
        fixture.defaults = std::make_shared<UserDefaults>(path);
        PrivateJsonFile::LoadProblem remindersProblem;
        remindersProblem.description = QStringLiteral("broken");
        remindersProblem.keptAt = QStringLiteral("/aside/n");
        fixture.notifications->setLoadProblem(remindersProblem);
        // Opening the truncated file moves it aside under a settings.json.corrupt-* name, and
        // exactly one such copy must exist.
        const QStringList aside = QDir(home.path()).entryList({QStringLiteral("settings.json.corrupt-*")});
        QCOMPARE(aside.size(), 1);
        const ClientViewModel& client = fixture.makeViewModel();
        // The settings and reminder problems are joined by a newline into one banner, settings
        // first. The key is gone because the file was reset.
        QCOMPARE(client.lastError(), settingsText + home.filePath(aside.first()) + u'\n' + remindersText);
        QVERIFY(!client.hasAPIKey());

        // A second start over the file, now reset, reports nothing, so the problem is told only
        // once.
        fixture.defaults = std::make_shared<UserDefaults>(path);
        QCOMPARE(fixture.makeViewModel().lastError(), std::nullopt);
        PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")});
    }

    // A settings path that is a named pipe holds up neither the start nor
    // anything after: the banner says once why the settings could not be
    // read, and the pipe stays as it is.
    void settingsPathThatIsNoFileIsToldOnceAtStart()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("kelo-vpn"));
        // The folder is prepared as a private directory first, and preparing it must return no
        // error.
        QCOMPARE(preparePrivateDirectory(folder), std::nullopt);
        const QString path = folder + QStringLiteral("/settings.json");
        // A named pipe stands where the settings file would be; blockedAReader below checks that
        // no reader got stuck on it.
        const NamedPipe pipe(path);
        QVERIFY(pipe.isCreated());

        ClientFixture fixture;
        fixture.defaults = std::make_shared<UserDefaults>(path);
        ClientViewModel& client = fixture.makeViewModel();
        const QString notice =
            QStringLiteral("Your settings could not be read: %1 (Not a regular file). Nothing there is changed while "
                           "the app runs.")
                .arg(path);
        QCOMPARE(client.lastError(), notice);
        client.setSelectedCountry(QStringLiteral("NL"));
        // A save after the start leaves the same notice in place and does not replace the pipe.
        client.persistSettings();
        QCoreApplication::processEvents();
        QCOMPARE(client.lastError(), notice);
        QVERIFY(!pipe.blockedAReader());
        // The folder holds only the pipe afterwards: no temporary or backup file is left behind.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("settings.json")});
    }

    // A settings save that cannot be completed keeps the file as it was and
    // is told in the banner with the system's reason. It is logged before the
    // save returns: at quit no event loop is left to show a banner.
    void failedSaveIsToldAndLoggedAtOnce()
    {
        QTemporaryDir home;
        const QString path = home.filePath(QStringLiteral("kelo-vpn/settings.json"));
        ClientFixture fixture;
        fixture.defaults = std::make_shared<UserDefaults>(path);
        ClientViewModel& client = fixture.makeViewModel();
        // The device identity, worked out off the UI thread, stores its seed
        // in the settings; no write but the test's may come after this.
        QTRY_VERIFY(fixture.defaults->string(QStringLiteral("stable_hwid_seed")));
        // One full save first, so the file exists with complete contents to compare against later.
        client.persistSettings();
        const QByteArray before = contentsOf(path);
        // The expected reason is the system's text for EFBIG, the error a write past a file size
        // limit fails with.
        const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));

        QStringList logged;
        {
            const WarningLog log;
            // A 16-byte size limit makes the save fail while it is in scope. The warning is read
            // inside the block, so it must be logged before persistSettings returns.
            const FileSizeLimit limit(16);
            client.setSelectedCountry(QStringLiteral("NL"));
            client.persistSettings();
            logged = log.warnings;
        }
        QCOMPARE(logged, QStringList{QStringLiteral("The settings could not be saved: %1 (%2).").arg(path, reason)});
        // The banner may arrive later through the event loop, hence the retrying compare.
        QTRY_COMPARE(client.lastError(),
                     QStringLiteral("Your settings could not be saved: %1 (%2). Changes last only until the app quits.")
                         .arg(path, reason));
        // The failed save leaves the file byte for byte as it was.
        QCOMPARE(contentsOf(path), before);
    }

    // A process killed at any moment of a write leaves a readable file whose
    // settings all come from one and the same write.
    void killDuringWriteLosesNothing()
    {
        QTemporaryDir home;
        const QString path = home.filePath(QStringLiteral("kelo-vpn/settings.json"));
        const QStringList texts{"api_url", "api_key", "selected_country", "device_code", "split_tunnel_sites"};
        // Runs 25 rounds, each killing the writer at a random moment 0.5 to 20 ms after the file
        // first exists.
        for (int round = 0; round < 25; ++round) {
            QProcess writer;
            writer.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(persistForeverArgument), path});
            QVERIFY(writer.waitForStarted());
            QTRY_VERIFY(QFileInfo::exists(path));
            QThread::usleep(QRandomGenerator::global()->bounded(500, 20'000));
            ::kill(pid_t(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished());

            UserDefaults reread(path);
            // The file must load with no problem, so a kill mid-write never leaves a partial file
            // behind.
            QCOMPARE(reread.takeLoadProblem(), std::nullopt);
            QSet<QString> generations;
            for (const QString& key : texts) {
                const QString value = reread.string(key).value_or(QStringLiteral("<absent>"));
                generations << value.mid(value.lastIndexOf(QRegularExpression(QStringLiteral("[-/]"))) + 1);
            }
            // All five settings must share one generation; a mix would mean the file combined two
            // writes.
            QVERIFY2(generations.size() == 1, qPrintable(QStringList(generations.values()).join(u',')));
        }
    }

    void persistRemovesAbsentDeviceCode()
    {
        ClientFixture fixture;
        fixture.defaults->set(QStringLiteral("device_code"), QStringLiteral("old"));
        ClientViewModel& client = fixture.makeViewModel();
        // An absent device code removes the key rather than storing an empty value.
        client.setDeviceCode(std::nullopt);
        client.persistSettings();
        QCOMPARE(fixture.defaults->object(QStringLiteral("device_code")), std::nullopt);
        QCOMPARE(fixture.makeViewModel().deviceCode(), std::nullopt);
    }

    // Every property write announces itself, also when the value is equal.
    void everyWriteEmitsEvenWhenEqual()
    {
        ClientFixture fixture;
        ClientViewModel& client = fixture.makeViewModel();
        const QMetaObject* meta = client.metaObject();
        int checked = 0;
        // Starting at propertyOffset limits the loop to properties ClientViewModel declares,
        // leaving out the QObject ones.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (!property.isWritable())
                continue;
            QSignalSpy spy(&client, property.notifySignal());
            // Writing back the current value must still emit exactly one notify signal.
            QVERIFY2(property.write(&client, property.read(&client)), property.name());
            QVERIFY2(spy.count() == 1, property.name());
            ++checked;
        }
        // The count must equal the number of writable properties ClientViewModel declares, so
        // adding or losing one changes it.
        QCOMPARE(checked, 27);
    }

    void makeClientRules_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("built");
        QTest::addColumn<QString>("expectedURL");

        QTest::newRow("plain") << "https://api.example" << "k" << true << "https://api.example";
        // The URL is trimmed of spaces and line breaks before it is parsed.
        QTest::newRow("url with blanks around") << "  https://api.example/v1 \n" << "k" << true
                                                << "https://api.example/v1";
        QTest::newRow("empty url") << QString() << "k" << false << QString();
        QTest::newRow("blank url") << " \n " << "k" << false << QString();
        // An unclosed IPv6 bracket does not parse, so no client is built.
        QTest::newRow("url that does not parse") << "https://[::1" << "k" << false << QString();
        QTest::newRow("empty key") << "https://api.example" << QString() << false << QString();
        // A key of only blanks still builds a client; only an empty key is rejected.
        QTest::newRow("blank key still builds") << "https://api.example" << "   " << true << "https://api.example";
    }

    void makeClientRules()
    {
        QFETCH(QString, url);
        QFETCH(QString, key);
        QFETCH(bool, built);
        QFETCH(QString, expectedURL);
        ClientFixture fixture;
        fixture.defaults->set(QStringLiteral("api_url"), url);
        fixture.defaults->set(QStringLiteral("api_key"), key);
        const ClientViewModel& client = fixture.makeViewModel();
        const auto apiClient = ClientViewModelTestAccess::makeClient(client);
        QCOMPARE(bool(apiClient), built);
        if (apiClient) {
            QCOMPARE(apiClient->baseURL(), QUrl(expectedURL));
            QCOMPARE(apiClient->apiKey(), key); // sent as stored, untrimmed
        }
    }

    void hasAPIKeyIgnoresBlanks_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty") << QString() << false;
        // hasAPIKey ignores whitespace, unlike building the client, which accepts a blank key.
        QTest::newRow("spaces") << "   " << false;
        QTest::newRow("line breaks and tabs") << "\n\t\r\n" << false;
        QTest::newRow("key") << "k" << true;
        QTest::newRow("key with blanks") << " k \n" << true;
    }

    void hasAPIKeyIgnoresBlanks()
    {
        QFETCH(QString, key);
        QFETCH(bool, expected);
        ClientFixture fixture;
        ClientViewModel& client = fixture.makeViewModel();
        client.setApiKey(key);
        QCOMPARE(client.hasAPIKey(), expected);
    }

    void splitTunnelSites_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<SplitTunnelMode>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<SplitTunnelMode>("expectedMode");
        QTest::addColumn<QStringList>("expectedSites");

        // Sites are split on commas and line breaks and trimmed, and empty entries are dropped;
        // duplicates stay.
        QTest::newRow("comma, blank lines, double comma, CRLF")
            << true << SplitTunnelMode::includeOnly << " one ,\n\n two ,, one \r\n" << SplitTunnelMode::includeOnly
            << QStringList{"one", "two", "one"};
        // CR, vertical tab, form feed, NEL and the Unicode line and paragraph separators each
        // split entries.
        QTest::newRow("every line-break character")
            << true << SplitTunnelMode::excludeOnly
            << QStringLiteral("a\rb\vc\fd") + QChar(0x85) + "e" + QChar(0x2028) + "f" + QChar(0x2029) + "g"
            << SplitTunnelMode::excludeOnly << QStringList{"a", "b", "c", "d", "e", "f", "g"};
        QTest::newRow("case, duplicates and inner blanks kept")
            << true << SplitTunnelMode::includeOnly << "\tExample.COM ,example.com,a b"
            << SplitTunnelMode::includeOnly << QStringList{"Example.COM", "example.com", "a b"};
        // Turning split tunnelling off overrides the mode and drops every site.
        QTest::newRow("disabled ignores mode and text")
            << false << SplitTunnelMode::excludeOnly << "a.example" << SplitTunnelMode::disabled << QStringList{};
        QTest::newRow("enabled with empty text")
            << true << SplitTunnelMode::excludeOnly << QString() << SplitTunnelMode::excludeOnly << QStringList{};
        QTest::newRow("enabled with blank text")
            << true << SplitTunnelMode::includeOnly << " \n , \r\n" << SplitTunnelMode::includeOnly << QStringList{};
        // Turning it on with a disabled mode keeps the mode disabled but still lists the sites.
        QTest::newRow("enabled keeps disabled mode")
            << true << SplitTunnelMode::disabled << "a.example" << SplitTunnelMode::disabled
            << QStringList{"a.example"};
    }

    void splitTunnelSites()
    {
        QFETCH(bool, enabled);
        QFETCH(SplitTunnelMode, mode);
        QFETCH(QString, text);
        QFETCH(SplitTunnelMode, expectedMode);
        QFETCH(QStringList, expectedSites);
        ClientFixture fixture;
        ClientViewModel& client = fixture.makeViewModel();
        client.setSplitTunnelEnabled(enabled);
        client.setSplitTunnelMode(mode);
        client.setSplitTunnelSitesText(text);
        const SplitTunnelSettings settings = ClientViewModelTestAccess::splitTunnelSettings(client);
        QCOMPARE(settings.mode, expectedMode);
        QCOMPARE(settings.sites, expectedSites);
    }

    // The status hook holds the object weakly: a notification delivered after
    // the object is gone, or one still queued when it goes, does nothing.
    void statusNotificationAfterTheObjectIsGoneDoesNothing()
    {
        ClientFixture fixture;
        fixture.signIn();
        ClientViewModel& client = fixture.makeViewModel();
        // The hook is copied out, so it can still be called after the view model is gone.
        const auto hook = client.tunnelManager().statusDidChange;
        QVERIFY(hook);

        // While the object lives, a notification leads to a status poll.
        hook(vpn::Status::connected);
        // A delivered notification makes the view model poll, which shows up as a loadAll call on
        // the fake VPN layer.
        QVERIFY(fixture.advanceUntil([&] { return fixture.vpn->log().contains(QStringLiteral("loadAll")); }));
        fixture.destroyViewModel();
        fixture.vpn->clearLog();

        fixture.makeViewModel();
        // A second view model's hook is called and the object destroyed before the event loop
        // runs, so the queued delivery must find it gone.
        const auto queuedHook = fixture.viewModel().tunnelManager().statusDidChange;
        queuedHook(vpn::Status::connected);
        fixture.destroyViewModel();
        // Hooks of both destroyed objects are called; none of these calls may reach the VPN layer.
        hook(vpn::Status::disconnected);
        queuedHook(vpn::Status::connected);
        QCoreApplication::processEvents();
        QTest::qWait(10);
        QVERIFY(fixture.vpn->log().isEmpty());
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Started by killDuringWriteLosesNothing with the flag and a path, the process runs the writer
    // loop instead of the tests.
    if (argc == 3 && qstrcmp(argv[1], persistForeverArgument) == 0)
        return persistForever(QString::fromLocal8Bit(argv[2]));
    ClientSettingsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_clientsettings.moc"
