// The provider link's frame reader: one JSON object a line, split across
// reads as a socket delivers them. A stream that breaks the framing (not
// JSON, an unknown message, a line past the limit) is reported as broken, so
// that the link is dropped rather than read on out of step.
#include "ProviderWire.h"

#include <QJsonObject>
#include <QTest>

using namespace vpn;

class ProviderWireTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void frameReaderDropsBrokenStreams_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<int>("frames");
        QTest::addColumn<bool>("intact");
        QTest::newRow("split across reads") << QList<QByteArray>{"{\"type\":\"sta", "tus\",\"status\":\"connected\"}\n{\"ty", "pe\":\"stop\",\"id\":0}\n"} << 2 << true;
        QTest::newRow("not JSON") << QList<QByteArray>{"{\"type\":\"stop\"}\nhello\n"} << 1 << false;
        QTest::newRow("unknown type") << QList<QByteArray>{"{\"type\":\"reboot\"}\n"} << 0 << false;
        QTest::newRow("not an object") << QList<QByteArray>{"[1,2]\n"} << 0 << false;
        QTest::newRow("endless line") << QList<QByteArray>{QByteArray(wire::kMaxFrameBytes + 1, 'x')} << 0 << false;
    }

    void frameReaderDropsBrokenStreams()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(int, frames);
        QFETCH(bool, intact);
        wire::FrameReader reader;
        QList<QJsonObject> read;
        bool ok = true;
        for (const QByteArray& chunk : chunks)
            ok = reader.feed(chunk, read) && ok;
        QCOMPARE(read.size(), frames);
        QCOMPARE(ok, intact);
    }
};

QTEST_GUILESS_MAIN(ProviderWireTest)
#include "tst_providerwire.moc"
