/*
 * Exercises the JSON-backed settings store UserDefaults with Qt Test. It covers how each typed
 * getter converts every JSON kind, how absent keys read, round trips through a file with its
 * permissions, unusable, inaccessible and non-regular files, writes that fail under injected
 * faults, heap growth under repeated writes, and where the standard store lives. The helpers in
 * the anonymous namespace read heap use, file modes, contents and lstat identity so that
 * assertions can compare before and after. initTestCase records whether permission bits bind this
 * process, and the tests that depend on them skip otherwise.
 */
#include "PrivateDirectory.h"
#include "UserDefaults.h"
#include "support/DiskFaults.h"
#include "support/FileModes.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <malloc.h>
#include <sys/stat.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature) && __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
// Set under AddressSanitizer, whether the compiler signals it through __SANITIZE_ADDRESS__ or
// through __has_feature. Allocations then go through the sanitizer's allocator, so heapInUse must
// ask it rather than glibc.
#define KELO_ASAN 1
#endif

namespace {

// Bytes of heap the program holds right now.
qint64 heapInUse()
{
#ifdef KELO_ASAN
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    // uordblks is glibc's count of bytes in allocated chunks. Only differences between two calls
    // are used, so its absolute value does not matter.
    return qint64(mallinfo2().uordblks);
#endif
}

QJsonValue fromJson(const QByteArray& json)
{
    // Wrapping the text in an array lets a bare scalar such as 42 or "hello" parse as a document.
    // Text that fails to parse gives an empty array, and at(0) then yields an undefined value.
    return QJsonDocument::fromJson("[" + json + "]").array().at(0);
}

int modeOf(const QString& path)
{
    struct stat status {};
    // Masking with 0777 keeps only the permission bits and drops the file type and the setuid,
    // setgid and sticky bits. stat follows links, and any failure, such as a missing path, gives
    // -1.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    // The marker text puts a visible value in a failed comparison instead of an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool setMode(const QString& path, int mode)
{
    // Reports success as a bool so that callers can wrap it in QVERIFY.
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// What tells whether the thing at a path (a link itself, not its target) was
// replaced or written: its inode, kind, size and time of change.
QString identityOf(const QString& path)
{
    struct stat status {};
    // lstat describes a symbolic link itself, so replacing the link's target does not change the
    // result, while replacing the link does.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("<missing>");
    // The mode is printed in octal with its type bits, and the modification time carries
    // nanoseconds, so a rewrite within the same second still changes the string.
    return QStringLiteral("%1 %2 %3 %4.%5")
        .arg(status.st_ino)
        .arg(status.st_mode, 0, 8)
        .arg(status.st_size)
        .arg(status.st_mtim.tv_sec)
        .arg(status.st_mtim.tv_nsec);
}

} // namespace

// Every slot is a separate Qt Test case, and each *_data slot feeds rows into the slot of the same
// name without the suffix.
class UserDefaultsTest : public QObject {
    Q_OBJECT

    bool m_fileModesApply = false;

private Q_SLOTS:
    void initTestCase()
    {
        // The result decides whether the tests that block access through chmod run at all. Without
        // it they would pass or fail for reasons unrelated to the store.
        m_fileModesApply = makeFileModesApply();
    }

    // Each stored JSON value read through every typed getter. An absent
    // optional is written as "-".
    void typedGettersConvert_data()
    {
        // The store, then one expected result per getter. asString and asStringArray use "-" for
        // an absent optional, so that a present but empty value ("" or an empty list) stays
        // distinguishable from it.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("asString");
        QTest::addColumn<bool>("asBool");
        QTest::addColumn<qint64>("asInteger");
        QTest::addColumn<QString>("asStringArray");

        QTest::newRow("text") << QByteArray(R"("hello")") << "hello" << false << qint64(0) << "-";
        QTest::newRow("empty text") << QByteArray(R"("")") << "" << false << qint64(0) << "-";
        // Among the texts, only "YES", "True" and "1" read as true; "2" reads false even though it
        // reads as the integer 2.
        QTest::newRow("text YES") << QByteArray(R"("YES")") << "YES" << true << qint64(0) << "-";
        QTest::newRow("text True") << QByteArray(R"("True")") << "True" << true << qint64(0) << "-";
        QTest::newRow("text 1") << QByteArray(R"("1")") << "1" << true << qint64(1) << "-";
        QTest::newRow("text 2") << QByteArray(R"("2")") << "2" << false << qint64(2) << "-";
        // Reading an integer from text ignores surrounding blanks (" -42 " gives -42), cuts a
        // fraction ("7.9" gives 7), and gives 0 when trailing characters follow the number
        // ("12abc").
        QTest::newRow("text number with blanks") << QByteArray(R"(" -42 ")") << " -42 " << false << qint64(-42) << "-";
        QTest::newRow("text fraction") << QByteArray(R"("7.9")") << "7.9" << false << qint64(7) << "-";
        QTest::newRow("text no number") << QByteArray(R"("12abc")") << "12abc" << false << qint64(0) << "-";
        QTest::newRow("whole number") << QByteArray("42") << "42" << true << qint64(42) << "-";
        QTest::newRow("zero") << QByteArray("0") << "0" << false << qint64(0) << "-";
        // A number reads as true whenever it is non-zero, and its integer form truncates toward
        // zero: -2.75 gives -2, not -3.
        QTest::newRow("negative fraction") << QByteArray("-2.75") << "-2.75" << true << qint64(-2) << "-";
        // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so this row checks
        // that whole numbers keep every digit through both the text and integer getters.
        QTest::newRow("big integer") << QByteArray("9007199254740993") << "9007199254740993" << true
                                     << qint64(9007199254740993LL) << "-";
        // 1e300 is beyond qint64, so the integer getter saturates at its maximum, and the text
        // getter prints the number in exponent form.
        QTest::newRow("huge number") << QByteArray("1e300") << "1e+300" << true
                                     << std::numeric_limits<qint64>::max() << "-";
        // Booleans read as the texts "1" and "0" and as the integers 1 and 0.
        QTest::newRow("true") << QByteArray("true") << "1" << true << qint64(1) << "-";
        QTest::newRow("false") << QByteArray("false") << "0" << false << qint64(0) << "-";
        // Only an array made entirely of texts reads as a string list; one number among them makes
        // the whole value absent.
        QTest::newRow("text list") << QByteArray(R"(["a","b"])") << "-" << false << qint64(0) << "a|b";
        QTest::newRow("empty list") << QByteArray("[]") << "-" << false << qint64(0) << "";
        QTest::newRow("mixed list") << QByteArray(R"(["a",1])") << "-" << false << qint64(0) << "-";
        QTest::newRow("object") << QByteArray(R"({"a":1})") << "-" << false << qint64(0) << "-";
        // A date is kept as an object with a "$date" member, so no scalar getter reads it.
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

        // The store has no file path, so these getters work only on values set in memory.
        UserDefaults defaults(std::nullopt);
        defaults.set(QStringLiteral("k"), fromJson(stored));
        // object() must hand back exactly what was set before any getter converts it.
        QCOMPARE(defaults.object(QStringLiteral("k")), std::optional<QJsonValue>(fromJson(stored)));
        QCOMPARE(defaults.string(QStringLiteral("k")).value_or(QStringLiteral("-")), asString);
        QCOMPARE(defaults.boolean(QStringLiteral("k")), asBool);
        QCOMPARE(defaults.integer(QStringLiteral("k")), asInteger);
        const auto list = defaults.stringArray(QStringLiteral("k"));
        QCOMPARE(list ? list->join(QLatin1Char('|')) : QStringLiteral("-"), asStringArray);
    }

    // On an absent key, integer() gives 0, boolean() gives false, and every other getter gives
    // nothing.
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
        // Setting a null JSON value removes the key, just as remove() does below.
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
        // Two directory levels below the temporary folder do not exist yet, so the store has to
        // create them.
        const QString path = dir.filePath(QStringLiteral("conf/kelo-vpn/settings.json"));
        const QDateTime when = QDateTime::fromString(QStringLiteral("2026-03-04T05:06:07.089Z"), Qt::ISODateWithMs);
        {
            // The inner block ends this store before a second store opens the same path, as a
            // restart would.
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
        // An integer comes back as a JSON number, not as text.
        QVERIFY(reread.object(QStringLiteral("last_payment_id"))->isDouble());
        QCOMPARE(reread.integer(QStringLiteral("last_payment_id")), 12);
        QVERIFY(reread.object(QStringLiteral("flag"))->isBool());
        QVERIFY(!reread.object(QStringLiteral("device_code")));
        QCOMPARE(reread.date(QStringLiteral("when")), std::optional<QDateTime>(when));
        // A date cannot be read as text, and the ISO text under text_date cannot be read as a
        // date.
        QVERIFY(!reread.string(QStringLiteral("when")));
        QVERIFY(!reread.date(QStringLiteral("text_date")));

        // It holds the client key: only the owner may read the file or list
        // the directory.
        QCOMPARE(modeOf(path), 0600);
        const QString directory = QFileInfo(path).absolutePath();
        QCOMPARE(modeOf(directory), 0700);
        // Only the settings file remains, so no temporary or backup file is left after the writes.
        QCOMPARE(QDir(directory).entryList(QDir::Files), QStringList{QStringLiteral("settings.json")});
    }

    // A file that is not a JSON object is kept aside, reported once, and the
    // store starts from defaults; the next write makes a fresh file.
    void unusableFileIsMovedAsideAndReportedOnce_data()
    {
        QTest::addColumn<QByteArray>("content");
        // A truncated object, a valid JSON array that is not an object, an empty file, and four
        // raw bytes that are not JSON.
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
        // The description names the aside copy, whose name adds a suffix to
        // "settings.json.corrupt-".
        QVERIFY2(problem->description.contains(QStringLiteral("settings.json.corrupt-")), qPrintable(problem->description));
        // takeLoadProblem hands the problem over once and is empty afterwards.
        QCOMPARE(defaults.takeLoadProblem(), std::nullopt);
        QVERIFY(!defaults.string(QStringLiteral("api_key")));

        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("settings.json.corrupt-*")});
        QCOMPARE(aside.size(), 1);
        // keptAt is the full path of the one aside copy, and its bytes equal the original content.
        QCOMPARE(problem->keptAt, std::optional<QString>(dir.filePath(aside.first())));
        QFile kept(dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);

        // The first write after a load problem writes a fresh file in place of the set-aside one,
        // so a second store loads it cleanly.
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
        // Each round writes different broken content and opens a store on it, so every round sets
        // one more copy aside. value() makes the round fail loudly if no problem or no kept path
        // is reported.
        for (int round = 0; round < 5; ++round) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("broken " + QByteArray::number(round));
            file.close();
            keptAt << UserDefaults(path).takeLoadProblem().value().keptAt.value();
        }
        // Sorting by name must match creation order. After five rounds only rounds 2, 3 and 4
        // remain, which is keptAt.mid(2).
        QStringList aside = QDir(dir.path()).entryList({QStringLiteral("settings.json.corrupt-*")}, QDir::Files, QDir::Name);
        for (QString& name : aside)
            name = dir.filePath(name);
        QCOMPARE(aside, keptAt.mid(2));
        QFile newest(aside.last());
        QVERIFY(newest.open(QIODevice::ReadOnly));
        QCOMPARE(newest.readAll(), QByteArray("broken 4"));
    }

    // A folder or file this user may not read is left exactly as it is and
    // reported, naming it; one that can be read but not written is read and
    // reported. Nothing is moved aside or written over in either case, and
    // the writes that fail meanwhile are not reported again.
    void inaccessibleFilesAreReportedAndLeftAlone_data()
    {
        QTest::addColumn<bool>("blockFolder");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("readable");
        // With mode 0600 the folder can be listed but, lacking the execute bit, not entered, so
        // the file inside is out of reach.
        QTest::newRow("folder cannot be searched") << true << 0000 << false;
        QTest::newRow("folder can be listed, not searched") << true << 0600 << false;
        QTest::newRow("file cannot be read") << false << 0000 << false;
        // Mode 0500 lets the file be read but no entry be created in the folder, so only writing
        // fails.
        QTest::newRow("folder is read-only") << true << 0500 << true;
        QTest::newRow("file is read-only") << false << 0400 << true;
    }

    void inaccessibleFilesAreReportedAndLeftAlone()
    {
        if (!m_fileModesApply)
            QSKIP("File modes do not bind this process: it runs as root and cannot drop CAP_DAC_OVERRIDE.");
        QFETCH(bool, blockFolder);
        QFETCH(int, mode);
        QFETCH(bool, readable);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("kelo-vpn"));
        const QString path = folder + QStringLiteral("/settings.json");
        // A temporary store writes the file while access is still open, before any mode changes.
        UserDefaults(path).set(QStringLiteral("api_key"), QStringLiteral("secret"));
        const QByteArray before = contentsOf(path);
        const QString blocked = blockFolder ? folder : path;
        const int modeBefore = modeOf(blocked);
        QVERIFY(setMode(blocked, mode));
        // The guard restores the mode if a check returns early, so that QTemporaryDir can still
        // delete the tree.
        auto restore = qScopeGuard([&] { setMode(blocked, modeBefore); });

        int laterReports = 0;
        {
            UserDefaults defaults(path);
            defaults.setSaveProblemHandler([&](const PrivateJsonFile::AccessProblem&) { ++laterReports; });
            const auto problem = defaults.takeLoadProblem();
            QVERIFY(problem);
            // Cases that can read expect an unwritable report; the others expect an unreadable
            // report. Both must name the blocked path.
            const auto access = readable ? problem->unwritable : problem->unreadable;
            QVERIFY2(access, qPrintable(problem->description));
            QCOMPARE(access->path, blocked);
            // The reason is the system's text for EACCES, in the local encoding.
            QCOMPARE(access->reason, QString::fromLocal8Bit(std::strerror(EACCES)));
            QCOMPARE(problem->keptAt, std::nullopt);
            // The stored key is visible only when the file could be read.
            QCOMPARE(defaults.string(QStringLiteral("api_key")).has_value(), readable);
            // These writes fail as well, but the load problem already reported the blocked path,
            // so the handler must not be called.
            defaults.set(QStringLiteral("api_key"), QStringLiteral("changed"));
            defaults.update(QJsonObject{{QStringLiteral("other"), true}});
        }
        QCOMPARE(laterReports, 0);

        restore.dismiss();
        // The mode is restored explicitly, with the guard dismissed, so that a failed chmod shows
        // up in QVERIFY.
        QVERIFY(setMode(blocked, modeBefore));
        QCOMPARE(contentsOf(path), before);
        // Hidden is included so that a dot-named temporary file would show up too.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("settings.json")});
    }

    // A write that fails while the app runs is reported once, naming the
    // place; writes work again once the folder does.
    void writeThatFailsLaterIsReportedOnce()
    {
        if (!m_fileModesApply)
            QSKIP("File modes do not bind this process: it runs as root and cannot drop CAP_DAC_OVERRIDE.");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("kelo-vpn"));
        const QString path = folder + QStringLiteral("/settings.json");
        UserDefaults defaults(path);
        // The folder does not exist yet, which is not a load problem; the first write creates it.
        QCOMPARE(defaults.takeLoadProblem(), std::nullopt);
        defaults.set(QStringLiteral("api_key"), QStringLiteral("first"));

        // A read-only folder blocks the write, which can no longer create its file there.
        QVERIFY(setMode(folder, 0500));
        auto restore = qScopeGuard([&] { setMode(folder, 0700); });
        // This write fails while no handler is set, and its failure is kept until a handler is
        // set.
        defaults.set(QStringLiteral("api_key"), QStringLiteral("second"));
        QList<PrivateJsonFile::AccessProblem> reported;
        // A failure before anyone listens is handed over when someone does.
        defaults.setSaveProblemHandler([&](const PrivateJsonFile::AccessProblem& problem) { reported << problem; });
        // A second failure while the folder is still blocked adds nothing, so the list holds one
        // problem that names the folder.
        defaults.set(QStringLiteral("api_key"), QStringLiteral("third"));
        const PrivateJsonFile::AccessProblem expected{folder, QString::fromLocal8Bit(std::strerror(EACCES))};
        QCOMPARE(reported, QList<PrivateJsonFile::AccessProblem>{expected});
        // The value in memory follows every set even when the file could not be written.
        QCOMPARE(defaults.string(QStringLiteral("api_key")), std::optional<QString>(QStringLiteral("third")));

        restore.dismiss();
        QVERIFY(setMode(folder, 0700));
        // Once writes work again they raise no report; a fresh store then reads "fourth" from
        // disk.
        defaults.set(QStringLiteral("api_key"), QStringLiteral("fourth"));
        QCOMPARE(reported.size(), 1);
        QCOMPARE(UserDefaults(path).string(QStringLiteral("api_key")), std::optional<QString>(QStringLiteral("fourth")));
    }

    // A write that cannot be completed (a size limit, a full disk) or whose
    // content the store could not read back leaves the previous file byte
    // for byte, leaves no temporary file behind and is reported once with
    // the system's reason; the next start reads the previous settings.
    void failedWriteLeavesThePreviousFile_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("file size limit") << "size limit" << QString::fromLocal8Bit(std::strerror(EFBIG));
        QTest::newRow("full disk") << "full disk" << QString::fromLocal8Bit(std::strerror(ENOSPC));
        // A text of kLargestFile characters, plus its quotes and the other keys, makes the file
        // exceed kLargestFile.
        QTest::newRow("content over the limit") << "large content" << "Larger than 4 MiB";
    }

    void failedWriteLeavesThePreviousFile()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // SmallDisk is only made for the full-disk case; that case skips when no tmpfs can be
        // mounted.
        std::optional<SmallDisk> disk;
        if (fault == u"full disk") {
            disk.emplace();
            if (!disk->isMounted())
                QSKIP("No tmpfs can be mounted here: that needs CAP_SYS_ADMIN.");
        }
        const QString folder = (disk ? disk->path() : dir.path()) + QStringLiteral("/kelo-vpn");
        const QString path = folder + QStringLiteral("/settings.json");
        UserDefaults defaults(path);
        defaults.set(QStringLiteral("api_key"), QStringLiteral("secret"));
        const QByteArray before = contentsOf(path);
        QList<PrivateJsonFile::AccessProblem> reported;
        defaults.setSaveProblemHandler([&](const PrivateJsonFile::AccessProblem& problem) { reported << problem; });

        QJsonObject changes{{QStringLiteral("api_key"), QStringLiteral("changed")},
                            {QStringLiteral("selected_country"), QStringLiteral("NL")}};
        if (fault == u"large content")
            changes.insert(QStringLiteral("split_tunnel_sites"), QString(PrivateJsonFile::kLargestFile, u'a'));
        {
            // The limit lives only in this block, so it is gone before the checks and the reread
            // below.
            std::optional<FileSizeLimit> limit;
            if (fault == u"size limit")
                limit.emplace(16);
            if (disk)
                QVERIFY(disk->fill());
            // Two writes fail here, yet only one report is expected.
            defaults.update(changes);
            defaults.set(QStringLiteral("other"), true);
        }

        QCOMPARE(contentsOf(path), before);
        // Unlike a blocked folder, these failures name the file itself, together with the reason
        // for the row.
        QCOMPARE(reported, (QList<PrivateJsonFile::AccessProblem>{{path, reason}}));
        QCOMPARE(defaults.string(QStringLiteral("api_key")), std::optional<QString>(QStringLiteral("changed")));
        // Hidden is included so that a dot-named temporary file left by the failed write would
        // fail this check.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("settings.json")});
        UserDefaults reread(path);
        QCOMPARE(reread.takeLoadProblem(), std::nullopt);
        // The new store reads the last complete file, so the changed key is back to its earlier
        // value.
        QCOMPARE(reread.string(QStringLiteral("api_key")), std::optional<QString>(QStringLiteral("secret")));
    }

    // A settings path that is no regular file, or a file far larger than
    // settings are, is reported once and left exactly as it is: never read
    // whole, never waited on, never moved aside and never written in the run.
    void pathThatIsNoSettingsFileIsLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("named pipe") << "named pipe" << "Not a regular file";
        QTest::newRow("socket") << "socket" << "Not a regular file";
        QTest::newRow("folder") << "folder" << "Not a regular file";
        QTest::newRow("link to a device") << "link to a device" << "Not a regular file";
        QTest::newRow("file over the limit") << "large file" << "Larger than 4 MiB";
    }

    void pathThatIsNoSettingsFileIsLeftAlone()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("kelo-vpn"));
        // Success is reported as no problem. The private folder has to exist so that the odd entry
        // can be placed at the settings path.
        QCOMPARE(preparePrivateDirectory(folder), std::nullopt);
        const QString path = folder + QStringLiteral("/settings.json");
        std::optional<NamedPipe> pipe;
        // The server is declared outside the branches so that the socket stays listening until the
        // test ends.
        QLocalServer socket;
        if (kind == u"named pipe") {
            pipe.emplace(path);
            QVERIFY(pipe->isCreated());
        } else if (kind == u"socket") {
            QVERIFY(socket.listen(path));
        } else if (kind == u"folder") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == u"link to a device") {
            // Reading /dev/zero never ends, so following the link and reading it whole would hang.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // One byte over the limit is the smallest size the size check must refuse.
            QVERIFY(file.resize(PrivateJsonFile::kLargestFile + 1));
        }
        const QString before = identityOf(path);

        int laterReports = 0;
        {
            UserDefaults defaults(path);
            defaults.setSaveProblemHandler([&](const PrivateJsonFile::AccessProblem&) { ++laterReports; });
            const auto problem = defaults.takeLoadProblem();
            QVERIFY(problem);
            // The problem names the path and reason and keeps no copy aside, because nothing was
            // moved.
            QCOMPARE(problem->unreadable, (std::optional<PrivateJsonFile::AccessProblem>({path, reason})));
            QCOMPARE(problem->keptAt, std::nullopt);
            QCOMPARE(defaults.takeLoadProblem(), std::nullopt);
            // This write is dropped without a save report, since the path was already reported at
            // load.
            defaults.set(QStringLiteral("api_key"), QStringLiteral("new"));
        }
        QCOMPARE(laterReports, 0);
        // The check applies only to the named-pipe row.
        QVERIFY(!pipe || !pipe->blockedAReader());
        // The same inode, mode, size and modification time show that the entry was neither
        // replaced nor written.
        QCOMPARE(identityOf(path), before);
        // AllEntries, Hidden and System list sockets, pipes and dot files too, so any sibling the
        // store made would show.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("settings.json")});
    }

    // Every connect and disconnect writes the same keys again (a new session
    // code, then none); the store must not grow with them.
    void repeatedWritesOfTheSameKeysKeepItsSize()
    {
        UserDefaults defaults(std::nullopt);
        // A fixed start keeps every stored date the same length from round to round.
        const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
        const auto writeRound = [&](int round) {
            // Odd rounds are connected and even rounds disconnected, so the keys alternate between
            // two shapes.
            const bool connected = round % 2 != 0;
            // Texts of one length: a longer number would need a larger
            // allocation once, which is not growth.
            const QString number = QStringLiteral("%1").arg(round, 6, 10, QLatin1Char('0'));
            // When disconnected the session is null, which removes device_code, so every round
            // removes and re-adds that key.
            const QJsonValue session = connected ? QJsonValue(QStringLiteral("dc-") + number) : QJsonValue();
            defaults.update(QJsonObject{{QStringLiteral("api_url"), QStringLiteral("http://127.0.0.1:4444")},
                                        {QStringLiteral("api_key"), QStringLiteral("key-one")},
                                        {QStringLiteral("selected_country"), connected ? "Germany" : "Netherlands"},
                                        {QStringLiteral("split_tunnel_sites"), number},
                                        {QStringLiteral("last_payment_id"), round},
                                        {QStringLiteral("split_tunnel_enabled"), connected},
                                        {QStringLiteral("device_code"), session}});
            defaults.set(QStringLiteral("vpn_expected_connected"), connected);
            defaults.setDate(QStringLiteral("plan_expiry_last_scheduled_date"), start.addSecs(round));
        };
        // A thousand warm-up rounds let the store's buffers reach their steady size before the
        // baseline is taken.
        for (int round = 0; round < 1000; ++round)
            writeRound(round);
        const qint64 before = heapInUse();
        for (int round = 0; round < 100'000; ++round)
            writeRound(round);
        const qint64 growth = heapInUse() - before;
        // Under 4096 bytes over 100,000 rounds is far below one byte per round, so per-write
        // growth would fail the check.
        QVERIFY2(growth < 4096, qPrintable(QStringLiteral("%1 bytes more after 100,000 rounds").arg(growth)));
        // The last round is 99999, which is odd, so it was connected, and its number pads to six
        // digits: "099999".
        QCOMPARE(defaults.string(QStringLiteral("split_tunnel_sites")), std::optional<QString>(QStringLiteral("099999")));
        QCOMPARE(defaults.string(QStringLiteral("device_code")), std::optional<QString>(QStringLiteral("dc-099999")));
    }

    void standardStoreLivesInTheAppConfigDirectory()
    {
        // Follows XDG_CONFIG_HOME, or ~/.config when the variable is unset.
        const QString expected = QDir(qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + "/.config"))
                                     .filePath(QStringLiteral("kelo-vpn/settings.json"));
        QCOMPARE(UserDefaults::defaultPath(), expected);
        QCOMPARE(UserDefaults::standard()->filePath(), std::optional<QString>(expected));
        // Two calls to standard() must return the same object.
        QCOMPARE(UserDefaults::standard().get(), UserDefaults::standard().get());
    }
};

// Runs the test class under a QCoreApplication. The .moc include is needed because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_GUILESS_MAIN(UserDefaultsTest)
#include "tst_userdefaults.moc"
