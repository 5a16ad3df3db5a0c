// What the kernel and the dynamic loader run for a provider program: the
// walk takes only what the kernel would run, and checks the loader an ELF
// program names and the libraries the loader would take from the folders
// the program names. The programs and libraries are built by the test with
// the project's compiler.
#include "ElfLinks.h"
#include "RegistryFixture.h"

#include <QProcess>
#include <QScopeGuard>

#include <cstdio>
#include <functional>

#include <elf.h>
#include <grp.h>

using namespace vpn;

// Lets the malformed-ELF rows carry, as a data column, a function that edits the program's bytes.
Q_DECLARE_METATYPE(std::function<void(QByteArray&)>)

namespace {

// The uid and gid given to files and folders in the foreign rows, and the user the helper process
// becomes.
constexpr uid_t kOtherUser = 65534;
// The switch main looks for to run findAsAnotherUser instead of the tests.
constexpr const char* kFindAsAnotherUser = "--find-as-another-user";

// A compiler run for one file of `built`.
struct Build {
    // Name of the file made in the build folder; the source is fed to the compiler on its standard
    // input, and the flags follow the fixed arguments.
    QString output;
    QByteArray source;
    QStringList flags;
};

// The folders a test lays out under the test folder besides the fixture's.
const QStringList kLayoutFolders{QStringLiteral("loader"), QStringLiteral("libs"), QStringLiteral("deps"),
                                 QStringLiteral("elsewhere")};

// Removes `to` first, since QFile::copy does not overwrite an existing file; false if the copy or
// the chmod fails. The chmod after the copy gives the exact mode whatever the umask.
bool copyWithMode(const QString& from, const QString& to, mode_t mode)
{
    QFile::remove(to);
    return QFile::copy(from, to) && ::chmod(QFile::encodeName(to).constData(), mode) == 0;
}

// Gives an empty array when the file cannot be opened, which the malformed-ELF test treats as too
// short for an ELF header and skips.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncate drops any longer old content; true only when every byte was written and flushed and the
// mode was set.
bool writeFile(const QString& path, const QByteArray& content, mode_t mode)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size()
        && file.flush() && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

// Builds small programs and libraries with the test compiler once, then for each row lays them out
// under the fixture's test folder, registers one as the provider, and compares found() with the
// program's path or with an expected refusal.
class ProviderProgramTest : public RegistryFixture {
    Q_OBJECT

    // Where the built programs and libraries are kept for the whole test.
    QString m_built;
    // The loader the system's programs name.
    QString m_systemLoader;

    QString built(const QString& name) const { return m_built + QLatin1Char('/') + name; }

    // Runs the builds in `builds` side by side; says what failed, if any.
    QString build(const QList<Build>& builds)
    {
        // Every compiler is started before any is waited for, so a round's builds run side by
        // side; the processes are held by pointer because QProcess can be neither copied nor
        // moved.
        std::vector<std::unique_ptr<QProcess>> compilers;
        for (const Build& each : builds) {
            auto& compiler = compilers.emplace_back(std::make_unique<QProcess>());
            compiler->setProcessChannelMode(QProcess::MergedChannels);
            // "-x c++ -" has the compiler read C++ source from standard input, and -L points the
            // linker at the build folder so -l flags find libraries made in earlier rounds.
            compiler->start(QStringLiteral(KELO_TEST_COMPILER),
                            QStringList{QStringLiteral("-x"), QStringLiteral("c++"), QStringLiteral("-"),
                                        QStringLiteral("-o"), built(each.output), QStringLiteral("-L") + m_built}
                                + each.flags);
            compiler->write(each.source);
            // Closing the write channel gives the compiler the end of its input; without it the
            // compiler would keep reading and the wait below would time out.
            compiler->closeWriteChannel();
        }
        QString failed;
        for (const auto& compiler : compilers) {
            const bool finished = compiler->waitForFinished(60'000);
            // A build fails when it did not finish within 60 seconds, crashed or exited non-zero;
            // the message gives its command line and merged output.
            if (!finished || compiler->exitStatus() != QProcess::NormalExit || compiler->exitCode() != 0)
                failed += compiler->program() + QLatin1Char(' ') + compiler->arguments().join(QLatin1Char(' '))
                    + QLatin1Char('\n') + QString::fromLocal8Bit(compiler->readAll());
        }
        return failed;
    }

    // Copies the built `name` to `relative` under the test folder, making
    // its folders, with `mode`.
    void place(const QString& name, const QString& relative, mode_t mode)
    {
        // Makes the target's parent folder, named relative to the test folder, before copying into
        // it.
        const QFileInfo target(path(relative));
        folder(QDir(m_dir.path()).relativeFilePath(target.absolutePath()));
        QVERIFY(copyWithMode(built(name), target.filePath(), mode));
    }

    // The program `name` registered as the provider, from "bin/provider".
    QString registerProgram(const QString& name)
    {
        // The program is copied to bin/provider with mode 0755 and an entry naming that path is
        // written under data; the returned path is what found() gives when the provider is
        // accepted.
        place(name, QStringLiteral("bin/provider"), 0755);
        writeEntry(path(QStringLiteral("data")), entryNaming(path(QStringLiteral("bin/provider"))));
        return path(QStringLiteral("bin/provider"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        useTestHome();
        m_built = folder(QStringLiteral("built"));
        // With --enable-new-dtags, -rpath records a DT_RUNPATH entry; the rPath flags below use
        // --disable-new-dtags to record a DT_RPATH instead.
        const auto runPath = [](const QString& folder) {
            return QStringList{QStringLiteral("-Wl,--enable-new-dtags"), QStringLiteral("-Wl,-rpath,") + folder};
        };
        const QString libs = path(QStringLiteral("libs"));
        const QByteArray emptyMain = "int main() { return 0; }\n";
        const QByteArray mainUsingProbe = "int kelo_probe(); int main() { return kelo_probe(); }\n";
        const QByteArray mainUsingMore = "int kelo_more(); int main() { return kelo_more(); }\n";
        const QByteArray libraryUsingProbe = "int kelo_probe(); int kelo_more() { return kelo_probe(); }\n";
        // Needs the C++ library, which needs libm.so.6; the program itself
        // does not, as it uses nothing of it.
        const QByteArray mainUsingCxx = "#include <stdexcept>\n"
                                        "int main() { try { throw std::runtime_error(\"kelo\"); } catch (...) {} }\n";
        // --as-needed leaves out of the program's needed list any library it uses nothing of, so
        // libm.so.6 comes in only through the C++ library.
        const QStringList asNeeded{QStringLiteral("-Wl,--as-needed")};
        const QStringList rPath{QStringLiteral("-Wl,--disable-new-dtags"), QStringLiteral("-Wl,-rpath,") + libs};
        const QStringList shared{QStringLiteral("-shared"), QStringLiteral("-fPIC")};
        // Resolved through -L to libkelo-probe.so in the build folder, made in the first round.
        const QStringList usingProbe{QStringLiteral("-lkelo-probe")};
        // Where the linker finds what a library it links against needs.
        const QStringList linkTime{QStringLiteral("-Wl,-rpath-link,") + m_built};
        // Each round links against what the rounds before it built.
        const QList<QList<Build>> rounds{
            {{QStringLiteral("plain"), emptyMain, {}},
             {QStringLiteral("libkelo-probe.so"), "int kelo_probe() { return 1; }\n", shared},
             {QStringLiteral("own-loader"), emptyMain,
              {QStringLiteral("-Wl,--dynamic-linker=") + path(QStringLiteral("loader/ld.so"))}},
             {QStringLiteral("unexpandable"), emptyMain, runPath(QStringLiteral("$LIB/kelo"))},
             {QStringLiteral("rpath-cxx"), mainUsingCxx, asNeeded + rPath},
             {QStringLiteral("runpath-cxx"), mainUsingCxx, asNeeded + runPath(libs)},
             {QStringLiteral("kelo-libm"), "int kelo_m() { return 2; }\n",
              shared + QStringList{QStringLiteral("-Wl,-soname,libm.so.6")}}},
            {{QStringLiteral("runpath"), mainUsingProbe, runPath(libs) + usingProbe},
             {QStringLiteral("origin"), mainUsingProbe, runPath(QStringLiteral("$ORIGIN/../libs")) + usingProbe},
             {QStringLiteral("libkelo-nested.so"), libraryUsingProbe,
              shared + usingProbe + runPath(path(QStringLiteral("deps")))},
             {QStringLiteral("libkelo-plain.so"), libraryUsingProbe, shared + usingProbe}},
            {{QStringLiteral("nested"), mainUsingMore,
              runPath(libs) + QStringList{QStringLiteral("-lkelo-nested")} + linkTime},
             {QStringLiteral("rpath"), mainUsingMore, rPath + QStringList{QStringLiteral("-lkelo-plain")} + linkTime}}};
        // Rounds run in order, each only after the one before succeeded: round two links against
        // libkelo-probe.so, and round three against libkelo-nested.so and libkelo-plain.so from
        // round two. own-loader names loader/ld.so in the test folder as its loader, origin
        // reaches libs through $ORIGIN/../libs from bin/provider, and kelo-libm carries the soname
        // libm.so.6 so a copy named libm.so.6 takes that library's place.
        for (const QList<Build>& round : rounds) {
            const QString failed = build(round);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
        }
        // The PT_INTERP of the plain program names the loader the system's programs use; its
        // canonical path resolves any links so the file itself can be copied for the own-loader
        // rows.
        QFile plain(built(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::ReadOnly));
        const ElfLinks links = readElfLinks(plain);
        QVERIFY(links.interpreter);
        m_systemLoader = QFileInfo(QFile::decodeName(*links.interpreter)).canonicalFilePath();
        QVERIFY(!m_systemLoader.isEmpty());
    }
    // Each test gets the fixture's data directories anew.
    void init() { useTestDataDirectories(); }
    void cleanup()
    {
        // Removing the layout folders as well gives every row a fresh layout.
        removeTestFolders();
        for (const QString& name : kLayoutFolders)
            QDir(path(name)).removeRecursively();
    }

    // An ELF program runs with the loader its PT_INTERP names, and that
    // loader maps the libraries it needs from the folders of its RUNPATH
    // (or RPATH, which the libraries that program maps search as well):
    // each of them counts as the program does. A row builds the layout of
    // its program, changes one node of it, and finds the provider refused
    // for that node, or accepted.
    void loaderAndLibrariesAreChecked_data()
    {
        // A row names the built program, the node it changes relative to the test folder, the kind
        // of change, and the expected refusal, in which {changed} and {test} stand for absolute
        // paths; an empty refusal means the provider must be accepted.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("changed");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("refusal");
        const QString foreign = QStringLiteral("belongs to another user");
        const QString changeable = QStringLiteral("can be changed by other users");
        QTest::newRow("the system's loader") << "plain" << "" << "" << "";
        QTest::newRow("loader of this user's own") << "own-loader" << "" << "" << "";
        QTest::newRow("loader in another user's folder")
            << "own-loader" << "loader" << "foreign"
            << "the folder {changed} on the path of its program's loader {changed}/ld.so " + foreign;
        QTest::newRow("loader others can change") << "own-loader" << "loader/ld.so" << "open to all"
                                                  << "its program's loader {changed} " + changeable;
        QTest::newRow("loader this user may not run") << "own-loader" << "loader/ld.so" << "not executable"
                                                      << "its program's loader {changed} cannot be run by this user";
        QTest::newRow("loader that is a script") << "own-loader" << "loader/ld.so" << "script"
                                                 << "its program's loader {changed} is not an ELF file";
        QTest::newRow("RUNPATH into the user's own private folder")
            << "runpath" << "libs" << "group-writable, private group" << "";
        QTest::newRow("RUNPATH into another user's folder") << "runpath" << "libs" << "foreign"
                                                            << "its program's library folder {changed} " + foreign;
        QTest::newRow("RUNPATH library of another user") << "runpath" << "libs/libkelo-probe.so" << "foreign"
                                                         << "its program's library {changed} " + foreign;
        QTest::newRow("RUNPATH library others can change") << "runpath" << "libs/libkelo-probe.so" << "open to all"
                                                           << "its program's library {changed} " + changeable;
        // Others may add entries to a sticky folder open to all, so the expected text names the
        // glibc-hwcaps subfolder under libs, which is absent and could be made by another user.
        QTest::newRow("RUNPATH into a sticky folder others may add to")
            << "runpath" << "libs" << "sticky, open to all"
            << "the folder {changed} on the path of its program's library folder {changed}/glibc-hwcaps does not "
               "hold glibc-hwcaps, and "
                + changeable;
        // With libs removed and the test folder sticky and open to all, libs itself could be made
        // by another user, so the refusal names the test folder.
        QTest::newRow("RUNPATH into a missing folder of a sticky folder others may add to")
            << "runpath" << "" << "libs missing, test folder sticky and open to all"
            << "the folder {test} on the path of its program's library folder {test}/libs does not hold libs, and "
                + changeable;
        QTest::newRow("library in a capability subfolder others can change")
            << "runpath" << "libs/glibc-hwcaps/x86-64-v2/libkelo-probe.so" << "open to all"
            << "its program's library {changed} " + changeable;
        QTest::newRow("$ORIGIN into this user's folder") << "origin" << "" << "" << "";
        QTest::newRow("$ORIGIN into a folder others can change")
            << "origin" << "libs" << "open to all" << "its program's library folder {changed} " + changeable;
        QTest::newRow("library's own RUNPATH") << "nested" << "" << "" << "";
        QTest::newRow("library's own RUNPATH into a folder others can change")
            << "nested" << "deps" << "open to all" << "its program's library folder {changed} " + changeable;
        QTest::newRow("RPATH searched for a library's library") << "rpath" << "libs/libkelo-probe.so" << "open to all"
                                                                 << "its program's library {changed} " + changeable;
        // The check does not expand $LIB, so the program is refused rather than a folder guessed
        // for it.
        QTest::newRow("folder the check cannot expand")
            << "unexpandable" << "" << "" << "names the library folder \"$LIB/kelo\", which the check cannot expand";
    }

    void loaderAndLibrariesAreChecked()
    {
        QFETCH(QString, program);
        QFETCH(QString, changed);
        QFETCH(QString, change);
        QFETCH(QString, refusal);
        // Rows naming a private group describe this user's group as private, under which the row
        // expects a group-writable folder to be accepted.
        const bool privateGroup = change.contains(QLatin1String("private"));
        const DescribedAccounts accounts = accountsWith(privateGroup ? QStringLiteral("private") : QString());
        const QString executable = registerProgram(program);
        // own-loader's PT_INTERP names loader/ld.so, so the system's loader is copied there for
        // every own-loader row.
        if (program == QLatin1String("own-loader")) {
            folder(QStringLiteral("loader"));
            QVERIFY(copyWithMode(m_systemLoader, path(QStringLiteral("loader/ld.so")), 0755));
        }
        const QString probe = QStringLiteral("libs/libkelo-probe.so");
        // Each program's libraries go where its search folders point: runpath and origin need
        // probe in libs, nested needs libkelo-nested.so in libs and probe in deps from that
        // library's own RUNPATH, and rpath needs libkelo-plain.so with probe in libs.
        const QMap<QString, QStringList> libraries{
            {QStringLiteral("runpath"), {probe}},
            {QStringLiteral("origin"), {probe}},
            {QStringLiteral("nested"),
             {QStringLiteral("libs/libkelo-nested.so"), QStringLiteral("deps/libkelo-probe.so")}},
            {QStringLiteral("rpath"), {QStringLiteral("libs/libkelo-plain.so"), probe}}};
        for (const QString& library : libraries.value(program))
            place(QFileInfo(library).fileName(), library, 0644);
        // Before any change the layout must be accepted, so a later refusal comes from the change
        // alone.
        if (!change.isEmpty())
            QCOMPARE(found(accounts), executable);

        const QString target = path(changed);
        // A node not laid out yet, such as a library in a capability subfolder, is filled with a
        // copy of the built file of the same name.
        if (!changed.isEmpty() && !QFileInfo::exists(target))
            place(QFileInfo(target).fileName(), changed, 0644);
        if (change == QLatin1String("foreign")) {
            // Handing a node to another user needs root, so the row is skipped otherwise.
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            QCOMPARE(::chown(QFile::encodeName(target).constData(), kOtherUser, kOtherUser), 0);
        } else if (change == QLatin1String("open to all")) {
            addMode(target, S_IWOTH);
        } else if (change == QLatin1String("sticky, open to all")) {
            // 01777 adds the sticky bit to a folder everyone may write.
            QCOMPARE(::chmod(QFile::encodeName(target).constData(), 01777), 0);
        } else if (change == QLatin1String("group-writable, private group")) {
            addMode(target, S_IWGRP);
        } else if (change == QLatin1String("not executable")) {
            QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0644), 0);
        } else if (change == QLatin1String("script")) {
            // The loader is replaced by a runnable shell script, which the row expects to be
            // refused as not ELF.
            QVERIFY(writeFile(target, "#!/bin/sh\n", 0755));
        } else if (change.startsWith(QLatin1String("libs missing"))) {
            // libs is removed and the test folder made sticky and open to all, so another user
            // could create libs there.
            QVERIFY(QDir(path(QStringLiteral("libs"))).removeRecursively());
            QCOMPARE(::chmod(QFile::encodeName(m_dir.path()).constData(), 01777), 0);
        }
        // Puts the test folder back to 0700 on every exit once the changes are in place, so it is
        // not left open.
        const auto closeTestFolder = qScopeGuard([&] { ::chmod(QFile::encodeName(m_dir.path()).constData(), 0700); });

        const QString result = found(accounts);
        if (refusal.isEmpty()) {
            QCOMPARE(result, executable);
            return;
        }
        // With the test folder at /t and changed "libs", "{changed}" becomes /t/libs; a refusal
        // must begin with "refused: " and contain the expanded text.
        const QString expected = QString(refusal).replace(QStringLiteral("{changed}"), target)
                                     .replace(QStringLiteral("{test}"), m_dir.path());
        QVERIFY2(result.startsWith(QStringLiteral("refused: ")) && result.contains(expected),
                 qPrintable(result + QStringLiteral("\nexpected: ") + expected));
    }

    // The loader looks in the folders of a program's RPATH (when it has no
    // RUNPATH) for what every library it maps needs, the system's among
    // them: a libm.so.6 there is taken for the C++ library even where the
    // program does not need it. A row puts libm.so.6 in the program's
    // library folder, or a capability subfolder of it, as this user's own
    // copy or as a link to one under "elsewhere", changes that folder, and
    // finds the provider refused for it, or accepted.
    void inheritedRpathLibrariesAreChecked_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("libm");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("refusal");
        // The expected text names the link's target folder as lying on the path of the library at
        // `libm`, so the refusal follows the link to where it points.
        const QString onPath =
            QStringLiteral("the folder {elsewhere} on the path of its program's library {test}/{libm} ");
        QTest::newRow("RPATH, this user's own copy") << "rpath-cxx" << "libs/libm.so.6" << "" << "";
        QTest::newRow("RPATH, link into another user's folder")
            << "rpath-cxx" << "libs/libm.so.6" << "foreign" << onPath + "belongs to another user";
        QTest::newRow("RPATH, link into a folder others can change")
            << "rpath-cxx" << "libs/libm.so.6" << "open to all" << onPath + "can be changed by other users";
        QTest::newRow("RPATH, link in a capability subfolder into a folder others can change")
            << "rpath-cxx" << "libs/glibc-hwcaps/x86-64-v3/libm.so.6" << "open to all"
            << onPath + "can be changed by other users";
        // The row expects this program, linked with a RUNPATH, to be accepted although the folder
        // behind its libm.so.6 link is open to all.
        QTest::newRow("RUNPATH, link into a folder others can change")
            << "runpath-cxx" << "libs/libm.so.6" << "open to all" << "";
    }

    void inheritedRpathLibrariesAreChecked()
    {
        QFETCH(QString, program);
        QFETCH(QString, libm);
        QFETCH(QString, change);
        QFETCH(QString, refusal);
        QFile built(this->built(program));
        QVERIFY(built.open(QIODevice::ReadOnly));
        const QByteArrayList needed = readElfLinks(built).needed;
        // The rows test something only if libm.so.6 comes in through the C++ library, so a build
        // that needs it directly, or lacks the C++ library, fails here with the needed list.
        QVERIFY2(needed.contains("libstdc++.so.6") && !needed.contains("libm.so.6"), needed.join(' ').constData());
        const DescribedAccounts accounts = accountsWith(QString());
        const QString executable = registerProgram(program);
        const QString elsewhere = path(QStringLiteral("elsewhere"));
        // Without a change, this user's own copy sits at `libm`; with one, the real file goes
        // under elsewhere and `libm` becomes a link to it, so the change to elsewhere reaches the
        // library only through the link.
        if (change.isEmpty()) {
            place(QStringLiteral("kelo-libm"), libm, 0644);
        } else {
            place(QStringLiteral("kelo-libm"), QStringLiteral("elsewhere/libm.so.6"), 0644);
            // Makes the link's parent, such as libs/glibc-hwcaps/x86-64-v3, before the link.
            folder(QFileInfo(libm).path());
            QVERIFY(QFile::link(elsewhere + QStringLiteral("/libm.so.6"), path(libm)));
        }
        // The change is applied to the folder the link points into, not to the link's own folder.
        if (change == QLatin1String("foreign")) {
            if (::geteuid() != 0)
                QSKIP("giving a folder to another user needs root");
            QCOMPARE(::chown(QFile::encodeName(elsewhere).constData(), kOtherUser, kOtherUser), 0);
        } else if (change == QLatin1String("open to all")) {
            addMode(elsewhere, S_IWOTH);
        }

        const QString result = found(accounts);
        if (refusal.isEmpty()) {
            QCOMPARE(result, executable);
            return;
        }
        const QString expected = QString(refusal)
                                     .replace(QStringLiteral("{elsewhere}"), elsewhere)
                                     .replace(QStringLiteral("{libm}"), libm)
                                     .replace(QStringLiteral("{test}"), m_dir.path());
        QVERIFY2(result.startsWith(QStringLiteral("refused: ")) && result.contains(expected),
                 qPrintable(result + QStringLiteral("\nexpected: ") + expected));
    }

    // The kernel runs a regular file this user may execute that begins with
    // "#!" or is an ELF file, and for a script the interpreter it names,
    // which must be such a file in turn; nothing else is accepted, since it
    // could not be launched.
    void onlyWhatTheKernelRunsIsAccepted_data()
    {
        // `content` is the provider's bytes, where {plain} keeps the built ELF program and
        // {interpreter} stands for the path of bin/interpreter; an interpreter mode of 0 means no
        // interpreter is placed.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("interpreterMode");
        QTest::addColumn<QString>("refusal");
        const QString notRun =
            QStringLiteral("its program {program} begins neither with \"#!\" nor with the ELF magic");
        QTest::newRow("ELF program") << QByteArray("{plain}") << 0755 << 0 << "";
        QTest::newRow("script") << QByteArray("#!/bin/sh\n") << 0755 << 0 << "";
        QTest::newRow("script for an ELF interpreter") << QByteArray("#!{interpreter}\n") << 0755 << 0755 << "";
        QTest::newRow("ELF program of mode 0644") << QByteArray("{plain}") << 0644 << 0
                                                  << "its program {program} cannot be run by this user";
        QTest::newRow("script of mode 0644") << QByteArray("#!/bin/sh\n") << 0644 << 0
                                             << "its program {program} cannot be run by this user";
        QTest::newRow("interpreter of mode 0644")
            << QByteArray("#!{interpreter}\n") << 0755 << 0644
            << "its program's interpreter {interpreter} cannot be run by this user (Permission denied)";
        // Only "#!" at the very start counts: a space inside it, a byte-order mark before it, or
        // an empty file is refused.
        QTest::newRow("\"# !\"") << QByteArray("# !/bin/sh\n") << 0755 << 0 << notRun;
        QTest::newRow("byte-order mark before \"#!\"") << QByteArray("\xEF\xBB\xBF#!/bin/sh\n") << 0755 << 0 << notRun;
        QTest::newRow("empty") << QByteArray() << 0755 << 0 << notRun;
    }

    void onlyWhatTheKernelRunsIsAccepted()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(int, interpreterMode);
        QFETCH(QString, refusal);
        const QString executable = registerProgram(QStringLiteral("plain"));
        const QString interpreter = path(QStringLiteral("bin/interpreter"));
        // The interpreter is a copy of the plain ELF program with the row's mode.
        if (interpreterMode != 0)
            place(QStringLiteral("plain"), QStringLiteral("bin/interpreter"), mode_t(interpreterMode));
        // Rows with other content overwrite the registered program; replace edits `content` in
        // place before it is written.
        if (content != "{plain}")
            QVERIFY(writeFile(executable, content.replace("{interpreter}", QFile::encodeName(interpreter)),
                              mode_t(mode)));
        // Applies the row's mode also where the built program was kept, since registering it set
        // 0755.
        QCOMPARE(::chmod(QFile::encodeName(executable).constData(), mode_t(mode)), 0);

        const QString result = found();
        if (refusal.isEmpty()) {
            QCOMPARE(result, executable);
            return;
        }
        const QString expected = QString(refusal).replace(QStringLiteral("{program}"), executable)
                                     .replace(QStringLiteral("{interpreter}"), interpreter);
        QVERIFY2(result.startsWith(QStringLiteral("refused: ")) && result.contains(expected),
                 qPrintable(result + QStringLiteral("\nexpected: ") + expected));
    }

    // An ELF program whose headers cannot be read for certain is refused,
    // saying why, rather than read in part.
    void malformedElfProgramIsRefused_data()
    {
        using Change = std::function<void(QByteArray&)>;
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("reason");
        // Views the start of the bytes as a 64-bit ELF header; the test skips programs that are
        // not 64-bit before any row's change runs.
        const auto header = [](QByteArray& bytes) { return reinterpret_cast<Elf64_Ehdr*>(bytes.data()); };
        // Finds the first program header of `type` through e_phoff and e_phnum, or nullptr when
        // there is none.
        const auto programHeader = [header](QByteArray& bytes, Elf64_Word type) -> Elf64_Phdr* {
            auto* const headers = reinterpret_cast<Elf64_Phdr*>(bytes.data() + header(bytes)->e_phoff);
            for (int at = 0; at < header(bytes)->e_phnum; ++at) {
                if (headers[at].p_type == type)
                    return &headers[at];
            }
            return nullptr;
        };
        // 40 bytes is less than the 64 of an Elf64_Ehdr.
        QTest::newRow("cut short in its header") << Change([](QByteArray& bytes) { bytes.truncate(40); })
                                                 << "the file ends within its ELF header";
        QTest::newRow("of the other byte order") << Change([](QByteArray& bytes) {
            // Flips EI_DATA between little- and big-endian so the header claims the other byte
            // order.
            bytes[EI_DATA] = char(bytes[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB);
        }) << "it is not in this machine's byte order";
        QTest::newRow("an object file") << Change([header](QByteArray& bytes) { header(bytes)->e_type = ET_REL; })
                                        << "it is neither a program nor a library";
        QTest::newRow("no program headers") << Change([header](QByteArray& bytes) { header(bytes)->e_phnum = 0; })
                                            << "its program headers are malformed";
        QTest::newRow("program headers past its end") << Change([header](QByteArray& bytes) {
            // e_phoff at the file's size puts the whole header table past the end.
            header(bytes)->e_phoff = Elf64_Off(bytes.size());
        }) << "the file ends within its program headers";
        QTest::newRow("loader's name without its NUL") << Change([programHeader](QByteArray& bytes) {
            const Elf64_Phdr* interpreter = programHeader(bytes, PT_INTERP);
            // The last byte of the PT_INTERP contents holds the name's closing NUL; overwriting it
            // leaves the name unterminated.
            bytes[qsizetype(interpreter->p_offset + interpreter->p_filesz - 1)] = 'x';
        }) << "its loader's name is malformed";
        QTest::newRow("dynamic entries outside its segments") << Change([programHeader](QByteArray& bytes) {
            // An address 64 below the top of the address space lies in no loaded segment.
            programHeader(bytes, PT_DYNAMIC)->p_vaddr = ~Elf64_Addr(0) - 64;
        }) << "its dynamic entries lie outside its loaded segments";
    }

    void malformedElfProgramIsRefused()
    {
        using Change = std::function<void(QByteArray&)>;
        QFETCH(Change, change);
        QFETCH(QString, reason);
        QByteArray bytes = contentsOf(built(QStringLiteral("plain")));
        // Editing through Elf64 structures needs a file at least as long as that header and of
        // class ELFCLASS64.
        if (bytes.size() < qsizetype(sizeof(Elf64_Ehdr)) || bytes[EI_CLASS] != ELFCLASS64)
            QSKIP("the rows change the headers of a 64-bit program");
        change(bytes);
        const QString executable = registerProgram(QStringLiteral("plain"));
        // The edited bytes replace the registered copy of plain with mode 0755, so only the damage
        // to the headers can cause the refusal.
        QVERIFY(writeFile(executable, bytes, 0755));
        const QString result = found();
        // The reason must follow the program's path and "cannot be read as an ELF file: ".
        QVERIFY2(result.contains(executable + QStringLiteral(" cannot be read as an ELF file: ") + reason),
                 qPrintable(result));
    }

    // A program of root's that this user may run but not read is run by the
    // kernel, so it is accepted, though what it runs with cannot be seen.
    // The check runs in a helper that becomes another user; the program and
    // its entry lie in a folder of their own under /tmp, which that user can
    // reach.
    void executeOnlyProgramOfRootIsAccepted()
    {
        if (::geteuid() != 0)
            QSKIP("a program this user may run but not read is made by root, and checked as another user");
        // The folder gets a unique name from the XXXXXX template and is removed when the test
        // returns.
        QTemporaryDir reachable(QStringLiteral("/tmp/kelo-execute-only-XXXXXX"));
        if (!reachable.isValid())
            QSKIP("no folder can be made under /tmp");
        const QString program = reachable.filePath(QStringLiteral("provider"));
        const QString providers = reachable.filePath(QStringLiteral("data/kelo-vpn/providers"));
        QVERIFY(QDir().mkpath(providers));
        // Each folder on the way to the entry gets 0755 so the other user can reach it.
        for (const QString& made : {reachable.path(), reachable.filePath(QStringLiteral("data")),
                                    reachable.filePath(QStringLiteral("data/kelo-vpn")), providers})
            QCOMPARE(::chmod(QFile::encodeName(made).constData(), 0755), 0);
        // 0711 lets every user run the program but only its owner read it.
        QVERIFY(copyWithMode(built(QStringLiteral("plain")), program, 0711));
        // The entry lies under data/kelo-vpn/providers, and data is what the helper is given as
        // its XDG_DATA_HOME.
        const QString entry = providers + QLatin1Char('/') + kBundle + QStringLiteral(".json");
        QVERIFY(writeFile(entry, entryNaming(program), 0644));

        QProcess helper;
        // Runs this test program again with the switch main looks for, so the check happens in a
        // process that can stop being root.
        helper.start(QCoreApplication::applicationFilePath(),
                     {QString::fromLatin1(kFindAsAnotherUser), reachable.filePath(QStringLiteral("data"))});
        QVERIFY(helper.waitForFinished(30'000));
        const QString said = QString::fromUtf8(helper.readAllStandardOutput());
        QVERIFY2(helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0,
                 qPrintable(said + QString::fromLocal8Bit(helper.readAllStandardError())));
        // The helper prints found()'s result without a newline, so it must equal the program's
        // path exactly.
        QCOMPARE(said, program);
    }
};

// The helper of executeOnlyProgramOfRootIsAccepted(), run as root: becomes
// another user and prints what find() gives with `dataFolder` as its data
// folder; exits with 1 when it cannot become that user, or finds the
// program readable.
int findAsAnotherUser(const QString& dataFolder)
{
    // Supplementary groups are dropped and the group changed before the user, since once the
    // process is no longer root it could change neither.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0
        || ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
        std::perror("becoming another user");
        return 1;
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataFolder));
    // XDG_DATA_DIRS points at a folder under `dataFolder` that the test does not make, so only the
    // entry under XDG_DATA_HOME is in reach.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(dataFolder + QStringLiteral("/none")));
    // The accounts are described with a private group, as in the rows that accept a group-writable
    // folder.
    const QString result = found(accountsWith(QStringLiteral("private")));
    std::fputs(result.toUtf8().constData(), stdout);
    return 0;
}

int main(int argc, char** argv)
{
    // Made before the switch is checked, so the helper runs under a QCoreApplication just as the
    // tests do.
    QCoreApplication app(argc, argv);
    // Exactly the switch and a data folder select the helper; any other arguments go to QTest.
    if (argc == 3 && qstrcmp(argv[1], kFindAsAnotherUser) == 0)
        return findAsAnotherUser(QString::fromLocal8Bit(argv[2]));
    ProviderProgramTest test;
    // Records this source file's folder for QFINDTESTDATA.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_providerprogram.moc"
