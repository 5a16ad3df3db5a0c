// A file is replaced whole or not at all: a write that fails part-way (a
// full disk, a file-size limit) leaves the old file as it was and nothing
// beside it.
#include "DiskFaults.h"
#include "WholeFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Each data row names a fault, which picks one of the two branches below that make the write fail,
// and the text that the returned error must contain.
class WholeFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void failedWriteLeavesTheOldFile_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("file-size limit") << QStringLiteral("limit") << QByteArray("File too large");
        QTest::newRow("full disk") << QStringLiteral("disk") << QByteArray("No space left on device");
    }
    void failedWriteLeavesTheOldFile()
    {
        QFETCH(QString, fault);
        QFETCH(QByteArray, reason);
        QTemporaryDir folder;
        SmallDisk disk;
        // Only the disk case needs the mounted file system; the size-limit case runs in a
        // temporary folder and never skips.
        if (fault == QLatin1String("disk") && !disk.isMounted())
            QSKIP("a small file system of the test's own needs CAP_SYS_ADMIN");
        const QString directory = fault == QLatin1String("disk") ? disk.path() : folder.path();
        const QString path = directory + QStringLiteral("/entry");
        const QByteArray old("the old content\n");
        // The first write must succeed, so that an old file exists before the failing one.
        QCOMPARE(writeFileWhole(path, old), std::nullopt);

        std::optional<QString> problem;
        // At 64 KiB this is far beyond the 1024-byte limit of the limit branch, so the write
        // crosses it part-way through.
        const QByteArray larger(64 * 1024, 'x');
        if (fault == QLatin1String("disk")) {
            QVERIFY(disk.fill());
            problem = writeFileWhole(path, larger);
        } else {
            // The object lives only in this block, so what it sets up covers just the failing
            // write and not the reads after it.
            const FileSizeLimit limit(1024);
            problem = writeFileWhole(path, larger);
        }
        QVERIFY(problem);
        QVERIFY2(problem->contains(QString::fromLatin1(reason)), qPrintable(*problem));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), old);
        // Hidden files are listed too and filtered by "entry", so any leftover file whose name
        // contains "entry" would show up; only the target itself may remain.
        QCOMPARE(QDir(directory).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("entry")),
                 QStringList{QStringLiteral("entry")});
    }

    void writtenFileHasItsModeFromTheStart()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("entry"));
        const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
        QCOMPARE(writeFileWhole(path, "content", mode), std::nullopt);
        // The current-user bits are masked out because Qt reports them next to the owner bits,
        // which would break an exact comparison.
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), mode);
        // A path under a folder that does not exist must come back with an error.
        QCOMPARE(writeFileWhole(folder.filePath(QStringLiteral("missing/entry")), "content").has_value(), true);
    }
};

QTEST_GUILESS_MAIN(WholeFileTest)
#include "tst_wholefile.moc"
