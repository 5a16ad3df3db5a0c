// Every QML file of the screens draws text only through PlainText or
// PlainLabel, so that no screen can show an outside text (a country, a device
// name, an error) as markup. A file that declares a bare Text or Label, sets
// a text format of its own or uses a tool tip (whose text is drawn with the
// default format) fails here with the file and line.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

struct Rule {
    QRegularExpression pattern;
    QStringList allowedIn; // the files that may match, relative to src/ui
    QString message;
};

const QList<Rule>& rules()
{
    static const QList<Rule> list{
        {QRegularExpression(QStringLiteral(R"((^|[^\w.])Text\s*\{)")), {QStringLiteral("shell/PlainText.qml")},
         QStringLiteral("declares a bare Text: use PlainText")},
        {QRegularExpression(QStringLiteral(R"((^|[^\w.])Label\s*\{)")), {QStringLiteral("shell/PlainLabel.qml")},
         QStringLiteral("declares a bare Label: use PlainLabel")},
        {QRegularExpression(QStringLiteral(R"(\btextFormat\s*:)")),
         {QStringLiteral("shell/PlainText.qml"), QStringLiteral("shell/PlainLabel.qml")},
         QStringLiteral("sets a text format: PlainText and PlainLabel keep the only one")},
        {QRegularExpression(QStringLiteral(R"(\bToolTip\b)")), {},
         QStringLiteral("uses a tool tip, which draws its text with the default format")},
    };
    return list;
}

// The line without a trailing // comment (a "//" inside an address such as
// "https://" is kept).
QString withoutComment(const QString& line)
{
    static const QRegularExpression comment(QStringLiteral(R"((^|\s)//.*$)"));
    return QString(line).remove(comment);
}

} // namespace

class QmlTextTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void screensDrawTextOnlyAsPlainText()
    {
        const QString root = QStringLiteral(KELO_UI_SOURCE_DIR);
        QStringList problems;
        int files = 0;
        QDirIterator it(root, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(root).relativeFilePath(path);
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(path));
            ++files;
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const QString code = withoutComment(lines[i]);
                for (const Rule& rule : rules()) {
                    if (!rule.allowedIn.contains(relative) && rule.pattern.match(code).hasMatch())
                        problems << QStringLiteral("%1:%2 %3").arg(relative).arg(i + 1).arg(rule.message);
                }
            }
        }
        QVERIFY2(files > 0, "no QML files found");
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(QmlTextTest)
#include "tst_qmltext.moc"
