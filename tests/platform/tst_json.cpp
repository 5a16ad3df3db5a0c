/*
 * Tests the JSON layer: decodeJson and encodeJson for records described by jsonField tuples, the
 * JsonDecodingError that decoding raises, and JsonObjectReader's named accessors. Probe has one
 * field of each kind: required, optional, list and nested record, with ProbeChild as the nested
 * record. Good rows decode input and compare the text written back; bad rows compare the error's
 * kind and coding path. Together they fix what is strict (types, whole numbers, the int64 range,
 * required non-null keys) and what is loose (unknown keys, null optionals, key order, whitespace
 * and duplicate keys).
 */
#include "Json.h"

#include <QTest>

#include <limits>

namespace {

// A nested part with one required integer.
struct ProbeChild {
    // Required: a missing key fails as keyNotFound, and a null one as valueNotFound.
    qint64 n;

    // A top-level read starts with an empty path. When the record is nested, the caller passes its
    // own path, so errors come out as child.n.
    static ProbeChild fromJson(const QJsonValue& value, const QStringList& path = {})
    {
        return readJsonRecord(value, path, std::tuple(jsonField(u"n", &ProbeChild::n)));
    }
    void writeJson(JsonWriter& writer) const { writer.field(u"n", n); }
    friend bool operator==(const ProbeChild&, const ProbeChild&) = default;
};

// A record with every kind of field, listed out of alphabetical order so that
// a sorting writer or reader would show.
struct Probe {
    bool flag;
    qint64 count;
    // Optional fields may be absent or null on input, and are left out when written.
    std::optional<QString> name;
    // A plain list is required like any other field: a null list fails as valueNotFound.
    QStringList tags;
    std::optional<ProbeChild> child;
    std::optional<bool> done;

    // One tuple serves both reading and writing, so both use the same keys, and the writer emits
    // them in this declared order.
    static auto fields()
    {
        return std::tuple(jsonField(u"flag", &Probe::flag), jsonField(u"count", &Probe::count),
                          jsonField(u"name", &Probe::name), jsonField(u"tags", &Probe::tags),
                          jsonField(u"child", &Probe::child), jsonField(u"done", &Probe::done));
    }
    static Probe fromJson(const QJsonValue& value, const QStringList& path = {})
    {
        return readJsonRecord(value, path, fields());
    }
    void writeJson(JsonWriter& writer) const { writeJsonRecord(writer, *this, fields()); }
    friend bool operator==(const Probe&, const Probe&) = default;
};

using Kind = JsonDecodingError::Kind;

} // namespace

// Lets the error kind be a data-table column read with QFETCH.
Q_DECLARE_METATYPE(JsonDecodingError::Kind)

class JsonTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void goodReplies_data();
    void goodReplies();
    void badReplies_data();
    void badReplies();
    void integerLimits();
    void strings_data();
    void strings();
    void writerKeepsOrderAndLeavesOutAbsent();
    void readerNamedAccessors();
    void descriptionNamesKindAndPath();
};

void JsonTest::goodReplies_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("written");

    // minimal is also the expected output for rows whose extra input is dropped on writing.
    const QByteArray minimal = R"({"flag":true,"count":1,"tags":[]})";
    QTest::newRow("minimal") << minimal << minimal;
    QTest::newRow("optionals null") << QByteArray(R"({"flag":true,"count":1,"name":null,"tags":[],"child":null,"done":null})")
                                    << minimal;
    QTest::newRow("unknown keys ignored")
        << QByteArray(R"({"extra":{"deep":[1,{"x":null}]},"flag":true,"count":1,"tags":[],"Flag":"x","n":"y"})") << minimal;
    QTest::newRow("whitespace and other key order")
        << QByteArray(" {\n \"tags\" : [ \"b\" , \"a\" ] , \"count\" : -3 , \"flag\" : false , \"done\" : false }\n")
        << QByteArray(R"({"flag":false,"count":-3,"tags":["b","a"],"done":false})");
    QTest::newRow("everything")
        << QByteArray(R"({"done":true,"child":{"n":7},"tags":["x"],"name":"","count":0,"flag":true})")
        << QByteArray(R"({"flag":true,"count":0,"name":"","tags":["x"],"child":{"n":7},"done":true})");
    // 2.0 and 1e3 are whole numbers, so they read as 2 and 1000 and are written back without a
    // fraction or an exponent.
    QTest::newRow("whole-valued numbers are integers")
        << QByteArray(R"({"flag":true,"count":2.0,"tags":[],"child":{"n":1e3}})")
        << QByteArray(R"({"flag":true,"count":2,"tags":[],"child":{"n":1000}})");
    // -0.0 is whole and reads as the integer 0, so its sign does not survive the round trip.
    QTest::newRow("negative zero") << QByteArray(R"({"flag":true,"count":-0.0,"tags":[]})")
                                   << QByteArray(R"({"flag":true,"count":0,"tags":[]})");
    // When a key repeats, its last value, true here, is the one read.
    QTest::newRow("duplicate key: last wins") << QByteArray(R"({"flag":false,"flag":true,"count":1,"tags":[]})") << minimal;
}

void JsonTest::goodReplies()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, written);
    const Probe probe = decodeJson<Probe>(json);
    // Checks the round trip both ways: the written text must also read back to the same record.
    QCOMPARE(encodeJson(probe), written);
    QCOMPARE(decodeJson<Probe>(written), probe);
}

void JsonTest::badReplies_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("path");

    const auto row = [](const char* name, const char* json, Kind kind, QStringList path) {
        QTest::newRow(name) << QByteArray(json) << kind << path;
    };
    // The document itself.
    row("empty body", "", Kind::dataCorrupted, {});
    row("not JSON", "<html>502</html>", Kind::dataCorrupted, {});
    row("truncated", R"({"flag":true,"count":1,"tags":[)", Kind::dataCorrupted, {});
    row("bare number", "5", Kind::dataCorrupted, {});
    // The byte \xff never occurs in valid UTF-8, so the whole document fails, with an empty path.
    row("invalid UTF-8", "{\"flag\":true,\"count\":1,\"tags\":[\"\xff\"]}", Kind::dataCorrupted, {});
    row("trailing garbage", R"({"flag":true,"count":1,"tags":[]} x)", Kind::dataCorrupted, {});
    // 1e400 is beyond the range of a double, so the document itself is rejected before any field
    // is read, hence the empty path.
    row("number too big for a double", R"({"flag":true,"count":1e400,"tags":[]})", Kind::dataCorrupted, {});
    // An array parses as JSON but is not a record, so it is a type mismatch at the top level.
    row("top-level array", R"([{"flag":true,"count":1,"tags":[]}])", Kind::typeMismatch, {});
    // Required keys.
    row("missing required", R"({"count":1,"tags":[]})", Kind::keyNotFound, {"flag"});
    row("key case differs", R"({"Flag":true,"count":1,"tags":[]})", Kind::keyNotFound, {"flag"});
    row("required null", R"({"flag":null,"count":1,"tags":[]})", Kind::valueNotFound, {"flag"});
    row("list null", R"({"flag":true,"count":1,"tags":null})", Kind::valueNotFound, {"tags"});
    // Types, also of optional fields.
    row("Boolean as 1", R"({"flag":1,"count":1,"tags":[]})", Kind::typeMismatch, {"flag"});
    row("Boolean as text", R"({"flag":"true","count":1,"tags":[]})", Kind::typeMismatch, {"flag"});
    row("integer as text", R"({"flag":true,"count":"10","tags":[]})", Kind::typeMismatch, {"count"});
    row("integer as Boolean", R"({"flag":true,"count":true,"tags":[]})", Kind::typeMismatch, {"count"});
    row("fraction", R"({"flag":true,"count":1.5,"tags":[]})", Kind::dataCorrupted, {"count"});
    row("small fraction", R"({"flag":true,"count":0.5,"tags":[]})", Kind::dataCorrupted, {"count"});
    // 9223372036854775808 is one past the int64 maximum.
    row("above int64", R"({"flag":true,"count":9223372036854775808,"tags":[]})", Kind::dataCorrupted, {"count"});
    row("below int64", R"({"flag":true,"count":-9999999999999999999,"tags":[]})", Kind::dataCorrupted, {"count"});
    // 1e19 is whole but above the int64 maximum of about 9.22e18.
    row("exponent beyond int64", R"({"flag":true,"count":1e19,"tags":[]})", Kind::dataCorrupted, {"count"});
    row("optional text as number", R"({"flag":true,"count":1,"name":5,"tags":[]})", Kind::typeMismatch, {"name"});
    row("optional Boolean as 0", R"({"flag":true,"count":1,"tags":[],"done":0})", Kind::typeMismatch, {"done"});
    row("list as text", R"({"flag":true,"count":1,"tags":"a"})", Kind::typeMismatch, {"tags"});
    // Paths into a list use a bracketed index, so [1] is the second element.
    row("list element of wrong type", R"({"flag":true,"count":1,"tags":["a",1]})", Kind::typeMismatch, {"tags", "[1]"});
    row("list element null", R"({"flag":true,"count":1,"tags":[null]})", Kind::valueNotFound, {"tags", "[0]"});
    row("optional record as array", R"({"flag":true,"count":1,"tags":[],"child":[]})", Kind::typeMismatch, {"child"});
    row("nested missing key", R"({"flag":true,"count":1,"tags":[],"child":{}})", Kind::keyNotFound, {"child", "n"});
    row("nested fraction", R"({"flag":true,"count":1,"tags":[],"child":{"n":2.5}})", Kind::dataCorrupted, {"child", "n"});
    // The first failure in key order is the one reported.
    row("first failure in key order", R"({"tags":5,"count":"x","flag":1})", Kind::typeMismatch, {"flag"});
    // count is missing and is declared before tags, so its keyNotFound wins over the type mismatch
    // in tags.
    row("missing before later bad", R"({"tags":5,"flag":true})", Kind::keyNotFound, {"count"});
}

void JsonTest::badReplies()
{
    QFETCH(QByteArray, json);
    QFETCH(Kind, kind);
    QFETCH(QStringList, path);
    try {
        decodeJson<Probe>(json);
        // Reaching this line means decoding accepted input it should have refused.
        QFAIL("the reply was read");
    } catch (const JsonDecodingError& error) {
        QCOMPARE(error.kind(), kind);
        QCOMPARE(error.codingPath(), path);
        QVERIFY(!error.description().isEmpty());
    }
}

void JsonTest::integerLimits()
{
    const qint64 largest = std::numeric_limits<qint64>::max();
    const qint64 smallest = std::numeric_limits<qint64>::min();
    // The int64 extremes are written back digit for digit, showing they never pass through a
    // double.
    const QByteArray json = R"({"flag":true,"count":9223372036854775807,"tags":[],"child":{"n":-9223372036854775808}})";
    const Probe probe = decodeJson<Probe>(json);
    QCOMPARE(probe.count, largest);
    QCOMPARE(probe.child->n, smallest);
    QCOMPARE(encodeJson(probe), json);
    // One below the largest is exact too (a double would round it).
    QCOMPARE(decodeJson<Probe>(R"({"flag":true,"count":9223372036854775806,"tags":[]})").count, largest - 1);
}

void JsonTest::strings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("plain") << QStringLiteral("abc") << QByteArray(R"("abc")");
    QTest::newRow("empty") << QString() << QByteArray(R"("")");
    QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c") << QByteArray(R"("a\"b\\c")");
    QTest::newRow("slash kept") << QStringLiteral("https://a/b") << QByteArray(R"("https://a/b")");
    QTest::newRow("named controls") << QStringLiteral("\b\f\n\r\t") << QByteArray(R"("\b\f\n\r\t")");
    QTest::newRow("other controls") << QString(QChar(0)) + QChar(0x1f) + QChar(0x7f)
                                    << QByteArray("\"\\u0000\\u001f\x7f\"");
    // Non-ASCII text is written as raw UTF-8, not escaped.
    QTest::newRow("Cyrillic") << QStringLiteral("Привет") << QByteArray("\"Привет\"");
    QTest::newRow("three-byte and emoji") << QStringLiteral("€🇳🇱") << QByteArray("\"€🇳🇱\"");
    QTest::newRow("lone surrogates") << QString(QChar(0xdc00)) + QChar(0xd800) << QByteArray(R"("\udc00\ud800")");
}

void JsonTest::strings()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, written);
    QCOMPARE(encodeJson(text), written);
    // Read back exactly, lone surrogates included.
    const Probe probe{true, 1, text, {text}, std::nullopt, std::nullopt};
    QCOMPARE(decodeJson<Probe>(encodeJson(probe)), probe);
}

void JsonTest::writerKeepsOrderAndLeavesOutAbsent()
{
    const Probe full{false, -42, QStringLiteral("n"), {QStringLiteral("z"), QStringLiteral("a")}, ProbeChild{3}, true};
    QCOMPARE(encodeJson(full), QByteArray(R"({"flag":false,"count":-42,"name":"n","tags":["z","a"],"child":{"n":3},"done":true})"));
    const Probe bare{true, 0, std::nullopt, {}, std::nullopt, std::nullopt};
    // Absent optionals are left out, while an empty required list is still written as [].
    QCOMPARE(encodeJson(bare), QByteArray(R"({"flag":true,"count":0,"tags":[]})"));

    // Lists of records and absent optionals inside a list (written as null).
    const QList<std::optional<qint64>> optionals{1, std::nullopt};
    // Inside a list, an absent optional has no key to leave out, so it is written as null and
    // keeps its position.
    QCOMPARE(encodeJson(optionals), QByteArray("[1,null]"));
    const QList<ProbeChild> children{{1}, {2}};
    QCOMPARE(encodeJson(children), QByteArray(R"([{"n":1},{"n":2}])"));
    QCOMPARE(decodeJson<QList<ProbeChild>>(encodeJson(children)), children);
    QCOMPARE(encodeJson(QList<QStringList>{{}, {QStringLiteral("x")}}), QByteArray(R"([[],["x"]])"));
}

void JsonTest::readerNamedAccessors()
{
    const QJsonObject object{{"b", true}, {"i", 5}, {"s", "t"}, {"l", QJsonArray{"x", "y"}}, {"c", QJsonObject{{"n", 9}}},
                             {"cs", QJsonArray{QJsonObject{{"n", 1}}}}, {"nul", QJsonValue::Null}};
    // The path given here prefixes every error path the reader raises.
    const JsonObjectReader reader(object, {QStringLiteral("root")});
    QCOMPARE(reader.requiredBool("b"), true);
    // A null optional reads as nullopt, just as a missing key does.
    QCOMPARE(reader.optionalBool("nul"), std::nullopt);
    QCOMPARE(reader.requiredInt("i"), 5);
    QCOMPARE(reader.optionalInt("absent"), std::nullopt);
    QCOMPARE(reader.requiredString("s"), QStringLiteral("t"));
    QCOMPARE(reader.optionalString("s"), std::optional<QString>(QStringLiteral("t")));
    QCOMPARE(reader.requiredStringList("l"), QStringList({"x", "y"}));
    QCOMPARE(reader.optionalStringList("nul"), std::nullopt);
    QCOMPARE(reader.requiredRecord<ProbeChild>("c"), ProbeChild{9});
    QCOMPARE(reader.optionalRecord<ProbeChild>("absent"), std::nullopt);
    QCOMPARE(reader.requiredList<ProbeChild>("cs"), QList<ProbeChild>{ProbeChild{1}});
    QCOMPARE(reader.optionalList<ProbeChild>("nul"), std::nullopt);

    // Paths start at the reader's own path.
    try {
        reader.requiredList<ProbeChild>("l");
        QFAIL("strings read as records");
    } catch (const JsonDecodingError& error) {
        QCOMPARE(error.kind(), Kind::typeMismatch);
        QCOMPARE(error.codingPath(), QStringList({"root", "l", "[0]"}));
    }
    // Building a reader on a value that is not an object throws at once.
    QVERIFY_THROWS_EXCEPTION(JsonDecodingError, JsonObjectReader(QJsonValue(QJsonArray()), {}));
}

void JsonTest::descriptionNamesKindAndPath()
{
    // pathText joins keys with dots and attaches index segments to the key before them. An empty
    // path reads as the top level.
    QCOMPARE(JsonDecodingError::pathText({"devices", "[0]", "is_current"}), QStringLiteral("devices[0].is_current"));
    QCOMPARE(JsonDecodingError::pathText({}), QStringLiteral("the top level"));

    const auto describe = [](const QByteArray& json) {
        try {
            decodeJson<Probe>(json);
        } catch (const JsonDecodingError& error) {
            return error.description();
        }
        return QString();
    };
    // Each check looks only for a fragment of the description, so the wording around it may
    // change.
    const QString missing = describe(R"({"flag":true,"count":1,"tags":[],"child":{}})");
    QVERIFY2(missing.contains(QLatin1String("missing key \"n\" at child")), qPrintable(missing));
    const QString wrongType = describe(R"({"flag":true,"count":1,"tags":[1]})");
    QVERIFY2(wrongType.contains(QLatin1String("wrong type at tags[0]")) && wrongType.contains(QLatin1String("a number")),
             qPrintable(wrongType));
    const QString corrupt = describe(R"({"flag":true,"count":1.5,"tags":[]})");
    QVERIFY2(corrupt.contains(QLatin1String("corrupt data at count")), qPrintable(corrupt));
    // flag is null and is the first declared field, so its error comes before the missing count
    // and tags.
    const QString null = describe(R"({"flag":null})");
    QVERIFY2(null.contains(QLatin1String("null value at flag")), qPrintable(null));
    // A lone brace fails parsing, which gives the whole-document message.
    const QString malformed = describe("{");
    QVERIFY2(malformed.contains(QLatin1String("not valid JSON")), qPrintable(malformed));
}

QTEST_GUILESS_MAIN(JsonTest)
#include "tst_json.moc"
