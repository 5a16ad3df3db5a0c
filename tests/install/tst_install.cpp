#include "DemoAccount.h"
#include "FakeBackend.h"
#include "ProviderRegistry.h"
#include "support/PrivatePath.h"
#include "UserDefaults.h"
#include "VpnError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/stat.h>

// `cmake --install` of this build into fresh prefixes, checked as a desktop
// and the client read what was installed, and a run of the installed program.
namespace {

const QString kProgram = QStringLiteral(KELO_INSTALL_BINDIR "/kelo-vpn");
const QString kProvider = QStringLiteral(KELO_INSTALL_LIBEXECDIR "/kelo-vpn/kelo-tunnel-provider");
const QString kMenuEntry = QStringLiteral(KELO_INSTALL_DATADIR "/applications/kelo-vpn.desktop");
const QString kRegistryEntry = QStringLiteral(KELO_INSTALL_DATADIR "/kelo-vpn/providers/" KELO_TUNNEL_BUNDLE_ID ".json");
const QString kStandInComponent = QStringLiteral("stand-in-provider");

// Runs a program to its end; its exit code, or -1 when it did not end
// normally. Its output is kept in `output`.
int runToEnd(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = process.readAll();
    return process.exitCode();
}

bool install(const QString& prefix, const QString& component = {})
{
    QStringList arguments{QStringLiteral("--install"), QStringLiteral(KELO_BUILD_DIR), QStringLiteral("--prefix"), prefix};
    if (!component.isEmpty())
        arguments << QStringLiteral("--component") << component;
    return runToEnd(QStringLiteral(CMAKE_COMMAND), arguments) == 0;
}

bool isInstalledProgram(const QString& path)
{
    const QFileInfo info(path);
    return info.isAbsolute() && info.isFile() && info.isExecutable();
}

// The value of a key of the [Desktop Entry] group, as written.
std::optional<QString> desktopValue(const QString& path, const QString& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool inGroup = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('[')))
            inGroup = line == QLatin1String("[Desktop Entry]");
        else if (inGroup && line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return std::nullopt;
}

// The program an Exec value starts, read by the Desktop Entry rules: first
// the string escapes (\s \n \t \r \\), then the Exec quoting (inside double
// quotes a backslash escapes " ` $ and \), then "%%" stands for "%".
std::optional<QString> programOfExec(const QString& raw)
{
    QString value;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != QLatin1Char('\\') || i + 1 == raw.size()) {
            value += raw[i];
            continue;
        }
        const QChar next = raw[++i];
        // Pairs of an escape letter and what it stands for.
        const QString plain = QStringLiteral("s n\nt\tr\r\\\\");
        const qsizetype at = plain.indexOf(next);
        if (at >= 0 && at % 2 == 0)
            value += plain[at + 1];
        else
            value += QLatin1Char('\\') + QString(next);
    }
    QString argument;
    if (!value.startsWith(QLatin1Char('"'))) {
        argument = value.section(QLatin1Char(' '), 0, 0);
    } else {
        qsizetype i = 1;
        for (; i < value.size() && value[i] != QLatin1Char('"'); ++i) {
            if (value[i] == QLatin1Char('\\') && i + 1 < value.size())
                ++i;
            argument += value[i];
        }
        if (i == value.size())
            return std::nullopt;
    }
    QString program;
    for (qsizetype i = 0; i < argument.size(); ++i) {
        if (argument[i] == QLatin1Char('%')) {
            if (i + 1 == argument.size() || argument[i + 1] != QLatin1Char('%'))
                return std::nullopt;
            ++i;
        }
        program += argument[i];
    }
    return program;
}

// The program the client finds registered for its provider, "none", or why
// the entry is refused: a refusal fails a comparison with its reason shown
// instead of ending the test program.
QString registeredProvider()
{
    try {
        const auto found = vpn::ProviderRegistry::find(QStringLiteral(KELO_TUNNEL_BUNDLE_ID));
        return found ? found->executable : QStringLiteral("none");
    } catch (const vpn::VpnError& error) {
        return QStringLiteral("refused: ") + error.description();
    }
}

QStringList filesNamed(const QString& root, const QString& name)
{
    QStringList found;
    QDirIterator it(root, {name}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

} // namespace

class InstallTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // What a desktop looks for is there and names where it really is; the
    // stand-in provider, which carries no packets, is left out unless asked.
    void defaultInstallHoldsTheAppAndNoStandIn()
    {
        const QString prefix = m_dir.filePath(QStringLiteral("default"));
        QVERIFY(install(prefix));
        QVERIFY(isInstalledProgram(prefix + QLatin1Char('/') + kProgram));
        const QString menuEntry = prefix + QLatin1Char('/') + kMenuEntry;
        QCOMPARE(desktopValue(menuEntry, QStringLiteral("Icon")), std::optional<QString>("kelo-vpn"));
        QVERIFY(QFile::exists(prefix + QStringLiteral("/" KELO_INSTALL_DATADIR "/icons/hicolor/scalable/apps/kelo-vpn.svg")));
        QCOMPARE(programOfExec(desktopValue(menuEntry, QStringLiteral("Exec")).value_or(QString())),
                 std::optional(prefix + QLatin1Char('/') + kProgram));

        if (KELO_STAND_IN_INSTALLED_BY_DEFAULT)
            QSKIP("this build was configured to install the stand-in provider");
        QCOMPARE(filesNamed(prefix, QStringLiteral("kelo-tunnel-provider")), QStringList());
        QVERIFY(!QFileInfo::exists(QFileInfo(prefix + QLatin1Char('/') + kRegistryEntry).absolutePath()));
        QDir(prefix).removeRecursively();
    }

    // Blanks, "%" and quotes in the prefix survive into a menu entry that
    // validates and starts the installed program, and into a registry entry
    // that the client reads back to the installed provider.
    void prefixWithReservedCharacters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("space") << "Kelo VPN";
        QTest::newRow("percent") << "100%done %f";
        QTest::newRow("quote") << "say \"hi\" $HOME `x`";
    }
    void prefixWithReservedCharacters()
    {
        QFETCH(QString, name);
        const QString prefix = m_dir.filePath(name);
        QVERIFY(install(prefix));
        QVERIFY(install(prefix, kStandInComponent));
        const auto cleanUp = qScopeGuard([&] { QDir(prefix).removeRecursively(); });

        const QString menuEntry = prefix + QLatin1Char('/') + kMenuEntry;
        QByteArray complaints;
        QCOMPARE(runToEnd(QStringLiteral("desktop-file-validate"), {menuEntry}, &complaints), 0);
        QVERIFY2(complaints.trimmed().isEmpty(), complaints.constData());
        const auto program = programOfExec(desktopValue(menuEntry, QStringLiteral("Exec")).value_or(QString()));
        QCOMPARE(program, std::optional(prefix + QLatin1Char('/') + kProgram));
        QVERIFY(isInstalledProgram(*program));

        QFile entryFile(prefix + QLatin1Char('/') + kRegistryEntry);
        QVERIFY(entryFile.open(QIODevice::ReadOnly));
        QJsonParseError error;
        const QJsonObject entry = QJsonDocument::fromJson(entryFile.readAll(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(entry.value(QStringLiteral("executable")).toString(), prefix + QLatin1Char('/') + kProvider);
        QVERIFY(QFileInfo(entry.value(QStringLiteral("scenario")).toString()).isFile());

        qputenv("XDG_DATA_DIRS", QFile::encodeName(prefix + QStringLiteral("/" KELO_INSTALL_DATADIR)));
        QCOMPARE(registeredProvider(), prefix + QLatin1Char('/') + kProvider);
    }

    // An install made under a umask of 002, as a root shell on some
    // systems has, leaves nothing anyone but its owner can change: the
    // client of every other user would refuse a provider under a folder
    // that root's group may write to.
    void installIsClosedToOthersWhateverTheUmask()
    {
        const QString prefix = m_dir.filePath(QStringLiteral("umask 002"));
        const mode_t previous = ::umask(002);
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        QVERIFY(install(prefix));
        QVERIFY(install(prefix, kStandInComponent));
        const auto cleanUp = qScopeGuard([&] { QDir(prefix).removeRecursively(); });

        QStringList installed{prefix};
        QDirIterator it(prefix, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            installed << it.next();
        QStringList writable;
        for (const QString& path : std::as_const(installed)) {
            struct stat status {};
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &status), 0);
            if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
                writable << QStringLiteral("%1 %2").arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')).arg(path);
        }
        QCOMPARE(writable, QStringList());
        QVERIFY(QFileInfo::exists(prefix + QLatin1Char('/') + kRegistryEntry));
    }

    // A desktop entry cannot name a path with a control character in it:
    // such a prefix is refused with the reason, and no entry is written.
    void prefixWithControlCharacterIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("line end") << "Kelo\nVPN";
        QTest::newRow("tab") << "Kelo\tVPN";
        QTest::newRow("escape") << "Kelo\x1b[31mVPN";
        QTest::newRow("delete") << "Kelo\x7fVPN";
    }
    void prefixWithControlCharacterIsRefused()
    {
        QFETCH(QString, name);
        const QString output = m_dir.filePath(QStringLiteral("refused.desktop"));
        QByteArray said;
        QCOMPARE(runToEnd(QStringLiteral(KELO_INSTALL_ENTRIES),
                          {QStringLiteral("menu-entry"), m_dir.filePath(name), QStringLiteral(KELO_MENU_ENTRY_TEMPLATE),
                           kProgram, output},
                          &said),
                 1);
        QVERIFY2(said.contains("installation prefix holds a control character"), said.constData());
        QVERIFY(!QFile::exists(output));
    }

    // The entries name paths as UTF-8 text: a prefix whose bytes are not
    // UTF-8 is refused, shown with its bytes escaped, and nothing is written.
    void prefixNotUtf8IsRefused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("bytes"); // as printf(1) writes them
        QTest::addColumn<QString>("shown");
        QTest::newRow("lone byte") << "menu-entry" << "Kelo\\377VPN" << "Kelo\\xffVPN";
        QTest::newRow("sequence cut short") << "menu-entry" << "Kelo\\303" << "Kelo\\xc3";
        QTest::newRow("overlong form") << "menu-entry" << "Kelo\\300\\257VPN" << "Kelo\\xc0\\xafVPN";
        QTest::newRow("surrogate half") << "menu-entry" << "Kelo\\355\\240\\200VPN" << "Kelo\\xed\\xa0\\x80VPN";
        QTest::newRow("provider entry") << "provider-entry" << "Kelo\\377VPN" << "Kelo\\xffVPN";
    }
    void prefixNotUtf8IsRefused()
    {
        QFETCH(QString, command);
        QFETCH(QString, bytes);
        QFETCH(QString, shown);
        const QString output = m_dir.filePath(QStringLiteral("refused.entry"));
        const QStringList files = command == QLatin1String("menu-entry")
            ? QStringList{QStringLiteral(KELO_MENU_ENTRY_TEMPLATE), kProgram}
            : QStringList{kProvider, QStringLiteral("scenario.json")};
        // The shell hands the bytes over as they are; a QString argument
        // could only carry UTF-8.
        QByteArray said;
        QCOMPARE(runToEnd(QStringLiteral("/bin/sh"),
                          QStringList{QStringLiteral("-c"),
                                      QStringLiteral(R"sh(exec "$0" "$1" "$2/$(printf "$3")" "$4" "$5" "$6")sh"),
                                      QStringLiteral(KELO_INSTALL_ENTRIES), command, m_dir.path(), bytes}
                              + files + QStringList{output},
                          &said),
                 1);
        const QString expected = QStringLiteral("the installation prefix is not valid UTF-8, so no installed entry "
                                                "can name it: \"%1/%2\"")
                                     .arg(m_dir.path(), shown);
        QVERIFY2(QString::fromUtf8(said).contains(expected), said.constData());
        QVERIFY(!QFile::exists(output));
    }

    // The installed program, signed in and set to connect at launch, on a
    // system where no provider is installed: its connect runs to the
    // failure path (the backend sees the session start, then its stop), the
    // tunnel is never saved as up and no provider process is started.
    void installedRunWithoutProviderFailsItsConnect()
    {
        if (KELO_STAND_IN_INSTALLED_BY_DEFAULT)
            QSKIP("this build was configured to install the stand-in provider");
        const QString prefix = m_dir.filePath(QStringLiteral("run prefix"));
        QVERIFY(install(prefix));
        FakeBackend backend;
        backend.setHandler(DemoAccount::handler());

        const QDir state(m_dir.filePath(QStringLiteral("state")));
        for (const char* sub : {"home", "config/kelo-vpn", "data", "cache", "run"})
            QVERIFY(makePrivatePath(state.filePath(QLatin1String(sub))));
        const QString settingsPath = state.filePath(QStringLiteral("config/kelo-vpn/settings.json"));
        {
            UserDefaults settings(settingsPath);
            settings.set(QStringLiteral("api_url"), backend.baseUrl().toString());
            settings.set(QStringLiteral("api_key"), QString::fromLatin1(DemoAccount::kDemoKey));
            settings.set(QStringLiteral("selected_country"), QStringLiteral("de"));
            settings.set(QStringLiteral("auto_connect_last_location_on_launch"), true);
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), state.filePath(QStringLiteral("home")));
        for (const auto& [variable, sub] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
                                            std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_RUNTIME_DIR", "run"}})
            environment.insert(QLatin1String(variable), state.filePath(QLatin1String(sub)));
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), prefix + QStringLiteral("/" KELO_INSTALL_DATADIR));
        // No session bus: the keychain fails at once and the settings copy of
        // the key serves, and no keyring daemon of the user is started.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/kelo-no-bus"));
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(prefix + QLatin1Char('/') + kProgram, QStringList());
        const auto stop = qScopeGuard([&] {
            app.kill();
            app.waitForFinished();
        });

        const auto paths = [&] {
            QByteArrayList seen;
            for (const FakeBackend::Request& request : backend.requests())
                seen << request.path();
            return seen;
        };
        QTRY_VERIFY_WITH_TIMEOUT(paths().contains("/api/client/stop") || app.state() == QProcess::NotRunning, 60'000);
        QCOMPARE(app.state(), QProcess::Running);
        const QByteArrayList seen = paths();
        const qsizetype start = seen.indexOf("/api/client/start");
        QVERIFY(start >= 0 && start < seen.indexOf("/api/client/stop"));
        QTRY_COMPARE(UserDefaults(settingsPath).object(QStringLiteral("vpn_expected_connected")),
                     std::optional(QJsonValue(false)));
        QCOMPARE(QDir(state.filePath(QStringLiteral("run/kelo-vpn"))).entryList({QStringLiteral("*.pid")}), QStringList());
    }
};

QTEST_GUILESS_MAIN(InstallTest)
#include "tst_install.moc"
