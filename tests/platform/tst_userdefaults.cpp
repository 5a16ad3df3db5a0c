#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

QJsonValue fromJson(const QByteArray& json)
{
    return QJsonDocument::fromJson("[" + json + "]").array().at(0);
}

int modeOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

} // namespace

class UserDefaultsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each stored JSON value read through every typed getter. An absent
    // optional is written as "-".
    void typedGettersConvert_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("asString");
        QTest::addColumn<bool>("asBool");
        QTest::addColumn<qint64>("asInteger");
        QTest::addColumn<QString>("asStringArray");

        QTest::newRow("text") << QByteArray(R"("hello")") << "hello" << false << qint64(0) << "-";
        QTest::newRow("empty text") << QByteArray(R"("")") << "" << false << qint64(0) << "-";
        QTest::newRow("text YES") << QByteArray(R"("YES")") << "YES" << true << qint64(0) << "-";
        QTest::newRow("text True") << QByteArray(R"("True")") << "True" << true << qint64(0) << "-";
        QTest::newRow("text 1") << QByteArray(R"("1")") << "1" << true << qint64(1) << "-";
        QTest::newRow("text 2") << QByteArray(R"("2")") << "2" << false << qint64(2) << "-";
        QTest::newRow("text number with blanks") << QByteArray(R"(" -42 ")") << " -42 " << false << qint64(-42) << "-";
        QTest::newRow("text fraction") << QByteArray(R"("7.9")") << "7.9" << false << qint64(7) << "-";
        QTest::newRow("text no number") << QByteArray(R"("12abc")") << "12abc" << false << qint64(0) << "-";
        QTest::newRow("whole number") << QByteArray("42") << "42" << true << qint64(42) << "-";
        QTest::newRow("zero") << QByteArray("0") << "0" << false << qint64(0) << "-";
        QTest::newRow("negative fraction") << QByteArray("-2.75") << "-2.75" << true << qint64(-2) << "-";
        QTest::newRow("big integer") << QByteArray("9007199254740993") << "9007199254740993" << true
                                     << qint64(9007199254740993LL) << "-";
        QTest::newRow("huge number") << QByteArray("1e300") << "1e+300" << true
                                     << std::numeric_limits<qint64>::max() << "-";
        QTest::newRow("true") << QByteArray("true") << "1" << true << qint64(1) << "-";
        QTest::newRow("false") << QByteArray("false") << "0" << false << qint64(0) << "-";
        QTest::newRow("text list") << QByteArray(R"(["a","b"])") << "-" << false << qint64(0) << "a|b";
        QTest::newRow("empty list") << QByteArray("[]") << "-" << false << qint64(0) << "";
        QTest::newRow("mixed list") << QByteArray(R"(["a",1])") << "-" << false << qint64(0) << "-";
        QTest::newRow("object") << QByteArray(R"({"a":1})") << "-" << false << qint64(0) << "-";
        QTest::newRow("date") << QByteArray(R"({"$date":"2026-01-02T03:04:05.678Z"})") << "-" << false << qint64(0)
                              << "-";
    }

    void typedGettersConvert()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, asString);
        QFETCH(bool, asBool);
        QFETCH(qint64, asInteger);
        QFETCH(QString, asStringArray);

        UserDefaults defaults(std::nullopt);
        defaults.set(QStringLiteral("k"), fromJson(stored));
        QCOMPARE(defaults.object(QStringLiteral("k")), std::optional<QJsonValue>(fromJson(stored)));
        QCOMPARE(defaults.string(QStringLiteral("k")).value_or(QStringLiteral("-")), asString);
        QCOMPARE(defaults.boolean(QStringLiteral("k")), asBool);
        QCOMPARE(defaults.integer(QStringLiteral("k")), asInteger);
        const auto list = defaults.stringArray(QStringLiteral("k"));
        QCOMPARE(list ? list->join(QLatin1Char('|')) : QStringLiteral("-"), asStringArray);
    }

    void absentKeysReadAsDefaults()
    {
        UserDefaults defaults(std::nullopt);
        QVERIFY(!defaults.object(QStringLiteral("none")));
        QVERIFY(!defaults.string(QStringLiteral("none")));
        QVERIFY(!defaults.boolean(QStringLiteral("none")));
        QCOMPARE(defaults.integer(QStringLiteral("none")), 0);
        QVERIFY(!defaults.date(QStringLiteral("none")));
        QVERIFY(!defaults.stringArray(QStringLiteral("none")));

        defaults.set(QStringLiteral("k"), QStringLiteral("v"));
        defaults.set(QStringLiteral("k"), QJsonValue());
        QVERIFY(!defaults.object(QStringLiteral("k")));
        defaults.set(QStringLiteral("k"), QStringLiteral("v"));
        defaults.remove(QStringLiteral("k"));
        QVERIFY(!defaults.object(QStringLiteral("k")));
    }

    // Values keep their kind across a restart; a date is not a text and a
    // date-looking text is not a date.
    void valuesSurviveARestartWithTheirKinds()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("conf/kelo-vpn/settings.json"));
        const QDateTime when = QDateTime::fromString(QStringLiteral("2026-03-04T05:06:07.089Z"), Qt::ISODateWithMs);
        {
            UserDefaults defaults(path);
            defaults.set(QStringLiteral("api_key"), QStringLiteral("secret"));
            defaults.set(QStringLiteral("last_payment_id"), qint64(12));
            defaults.set(QStringLiteral("flag"), true);
            defaults.set(QStringLiteral("device_code"), QStringLiteral("gone"));
            defaults.remove(QStringLiteral("device_code"));
            defaults.setDate(QStringLiteral("when"), when);
            defaults.set(QStringLiteral("text_date"), when.toString(Qt::ISODateWithMs));
        }
        UserDefaults reread(path);
        QCOMPARE(reread.takeLoadProblem(), std::nullopt);
        QCOMPARE(reread.string(QStringLiteral("api_key")), std::optional<QString>(QStringLiteral("secret")));
        QVERIFY(reread.object(QStringLiteral("last_payment_id"))->isDouble());
        QCOMPARE(reread.integer(QStringLiteral("last_payment_id")), 12);
        QVERIFY(reread.object(QStringLiteral("flag"))->isBool());
        QVERIFY(!reread.object(QStringLiteral("device_code")));
        QCOMPARE(reread.date(QStringLiteral("when")), std::optional<QDateTime>(when));
        QVERIFY(!reread.string(QStringLiteral("when")));
        QVERIFY(!reread.date(QStringLiteral("text_date")));

        // It holds the client key: only the owner may read the file or list
        // the directory.
        QCOMPARE(modeOf(path), 0600);
        const QString directory = QFileInfo(path).absolutePath();
        QCOMPARE(modeOf(directory), 0700);
        QCOMPARE(QDir(directory).entryList(QDir::Files), QStringList{QStringLiteral("settings.json")});
    }

    // A file that is not a JSON object is kept aside, reported once, and the
    // store starts from defaults; the next write makes a fresh file.
    void unusableFileIsMovedAsideAndReportedOnce_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("garbage") << QByteArray("{\"api_key\": \"abc\",");
        QTest::newRow("array") << QByteArray("[1,2]");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("binary") << QByteArray("\xff\xfe\x00\x01", 4);
    }

    void unusableFileIsMovedAsideAndReportedOnce()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        UserDefaults defaults(path);
        const auto problem = defaults.takeLoadProblem();
        QVERIFY(problem);
        QVERIFY2(problem->description.contains(QStringLiteral("settings.json.corrupt-")), qPrintable(problem->description));
        QCOMPARE(defaults.takeLoadProblem(), std::nullopt);
        QVERIFY(!defaults.string(QStringLiteral("api_key")));

        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("settings.json.corrupt-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(problem->keptAt, std::optional<QString>(dir.filePath(aside.first())));
        QFile kept(dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);

        defaults.set(QStringLiteral("api_key"), QStringLiteral("new"));
        UserDefaults reread(path);
        QCOMPARE(reread.takeLoadProblem(), std::nullopt);
        QCOMPARE(reread.string(QStringLiteral("api_key")), std::optional<QString>(QStringLiteral("new")));
    }

    // Files set aside again and again do not pile up: the newest three stay.
    void onlyTheNewestThreeCopiesAreKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        QStringList keptAt;
        for (int round = 0; round < 5; ++round) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("broken " + QByteArray::number(round));
            file.close();
            keptAt << UserDefaults(path).takeLoadProblem().value().keptAt.value();
        }
        QStringList aside = QDir(dir.path()).entryList({QStringLiteral("settings.json.corrupt-*")}, QDir::Files, QDir::Name);
        for (QString& name : aside)
            name = dir.filePath(name);
        QCOMPARE(aside, keptAt.mid(2));
        QFile newest(aside.last());
        QVERIFY(newest.open(QIODevice::ReadOnly));
        QCOMPARE(newest.readAll(), QByteArray("broken 4"));
    }

    void standardStoreLivesInTheAppConfigDirectory()
    {
        const QString expected = QDir(qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + "/.config"))
                                     .filePath(QStringLiteral("kelo-vpn/settings.json"));
        QCOMPARE(UserDefaults::defaultPath(), expected);
        QCOMPARE(UserDefaults::standard()->filePath(), std::optional<QString>(expected));
        QCOMPARE(UserDefaults::standard().get(), UserDefaults::standard().get());
    }
};

QTEST_GUILESS_MAIN(UserDefaultsTest)
#include "tst_userdefaults.moc"
