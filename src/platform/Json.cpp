/*
 * Implements the error reports, scalar readers, document parser and byte-level writer used by the
 * header's templates. Each reader checks the JSON type first and throws JsonDecodingError with the
 * path it was given. Null is routed through throwNull, so a null where a value is needed reports
 * valueNotFound rather than typeMismatch. JsonWriter builds UTF-8 text directly in m_out and
 * places separators with m_needsComma: a finished value sets it, separate() consumes it before the
 * next value or container, and key() clears it so the member's value follows the colon without a
 * comma.
 */
#include "Json.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QVariant>

#include <cmath>

namespace {

Q_LOGGING_CATEGORY(lcJson, "kelo.json")

const char* kindOfValue(const QJsonValue& value)
{
    // Names the kind found, for the "expected X, found Y" detail; Undefined, a value that is not
    // there, falls through to "nothing".
    switch (value.type()) {
    case QJsonValue::Null: return "null";
    case QJsonValue::Bool: return "a Boolean";
    case QJsonValue::Double: return "a number";
    case QJsonValue::String: return "a string";
    case QJsonValue::Array: return "an array";
    case QJsonValue::Object: return "an object";
    case QJsonValue::Undefined: break;
    }
    return "nothing";
}

void appendHex4(QByteArray& out, char16_t unit)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(unit >> shift) & 0xF];
}

} // namespace

JsonDecodingError::JsonDecodingError(Kind kind, QStringList codingPath, QString detail)
    : m_kind(kind)
    , m_codingPath(std::move(codingPath))
    , m_detail(std::move(detail))
{
}

// Puts a dot between elements except before an index element, so {"devices","[0]","is_current"}
// reads devices[0].is_current; a leading element gets no dot because text is still empty.
QString JsonDecodingError::pathText(const QStringList& path)
{
    if (path.isEmpty())
        return QStringLiteral("the top level");
    QString text;
    for (const QString& element : path) {
        if (!text.isEmpty() && !element.startsWith(u'['))
            text += u'.';
        text += element;
    }
    return text;
}

QString JsonDecodingError::description() const
{
    const QString where = pathText(m_codingPath);
    QString text;
    switch (m_kind) {
    case Kind::keyNotFound: {
        // The last path element is the missing key and the rest is where it was looked for; an
        // empty path gives an empty key (value()'s default) found at "the top level".
        const QString key = m_codingPath.value(m_codingPath.size() - 1);
        text = QStringLiteral("missing key \"%1\" at %2").arg(key, pathText(m_codingPath.mid(0, m_codingPath.size() - 1)));
        break;
    }
    case Kind::valueNotFound:
        text = QStringLiteral("null value at %1").arg(where);
        break;
    case Kind::typeMismatch:
        text = QStringLiteral("wrong type at %1").arg(where);
        break;
    case Kind::dataCorrupted:
        text = QStringLiteral("corrupt data at %1").arg(where);
        break;
    }
    // The detail is added in parentheses only when one was given, as keyNotFound errors are built
    // without one.
    if (!m_detail.isEmpty())
        text += QStringLiteral(" (") + m_detail + u')';
    return QStringLiteral("Could not read the data: ") + text;
}

QString jsonIndexPathElement(qsizetype index)
{
    return u'[' + QString::number(index) + u']';
}

void JsonDetail::throwNull(const QStringList& path)
{
    throw JsonDecodingError(JsonDecodingError::Kind::valueNotFound, path, QStringLiteral("a value is required"));
}

void JsonDetail::throwWrongType(const QJsonValue& value, const QStringList& path, const char* expected)
{
    // Null counts as a missing value rather than a wrong type, so a null field reads valueNotFound
    // whatever type was expected.
    if (value.isNull())
        throwNull(path);
    throw JsonDecodingError(JsonDecodingError::Kind::typeMismatch, path,
                            QStringLiteral("expected %1, found %2")
                                .arg(QLatin1String(expected), QLatin1String(kindOfValue(value))));
}

void JsonDetail::logDroppedElements(const QStringList& path, qsizetype received, qsizetype kept)
{
    // Only logs; the caller keeps the first kept elements and reading continues.
    qCWarning(lcJson).noquote() << QStringLiteral("Kept the first %1 of %2 entries at %3; the rest were dropped.")
                                       .arg(kept)
                                       .arg(received)
                                       .arg(JsonDecodingError::pathText(path));
}

bool readJsonBool(const QJsonValue& value, const QStringList& path)
{
    if (!value.isBool())
        JsonDetail::throwWrongType(value, path, "a Boolean");
    return value.toBool();
}

qint64 readJsonInteger(const QJsonValue& value, const QStringList& path)
{
    if (!value.isDouble())
        JsonDetail::throwWrongType(value, path, "an integer");
    // The parser keeps an integer literal that fits 64 bits exactly; every
    // other number arrives as a double, which must be whole and in range.
    // (Qt clamps the few negative literals that round to -2^63 as a double
    // onto -2^63; nothing here can tell them apart.)
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong)
        return number.toLongLong();
    // -2^63 fits qint64 but 2^63 does not, hence the half-open range; the trunc test rejects 1.5,
    // and NaN fails every comparison, so it is rejected too.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    const double real = number.toDouble();
    if (real >= -kTwoTo63 && real < kTwoTo63 && std::trunc(real) == real)
        return static_cast<qint64>(real);
    // Seventeen significant digits show a double exactly enough to round-trip, so the message
    // names the value that was rejected.
    throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, path,
                            QStringLiteral("%1 is not a whole number within the signed 64-bit range")
                                .arg(real, 0, 'g', 17));
}

QString readJsonString(const QJsonValue& value, const QStringList& path)
{
    if (!value.isString())
        JsonDetail::throwWrongType(value, path, "a string");
    return value.toString();
}

JsonObjectReader::JsonObjectReader(const QJsonValue& value, QStringList path)
    : m_path(std::move(path))
{
    if (!value.isObject())
        JsonDetail::throwWrongType(value, m_path, "an object");
    m_object = value.toObject();
}

void JsonObjectReader::throwMissing(const QString& key) const
{
    throw JsonDecodingError(JsonDecodingError::Kind::keyNotFound, childPath(key));
}

QJsonValue parseJsonDocument(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        // A parse failure has no coding path, so its description says "the top level"; the offset
        // counts bytes into the input.
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, {},
                                QStringLiteral("not valid JSON: %1 at offset %2")
                                    .arg(error.errorString())
                                    .arg(error.offset));
    }
    // Qt accepts only an object or an array as a whole document.
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

// A comma goes out only after a finished sibling; clearing the flag means the first element inside
// a new container gets none.
void JsonWriter::separate()
{
    if (m_needsComma)
        m_out += ',';
    m_needsComma = false;
}

void JsonWriter::beginObject()
{
    separate();
    m_out += '{';
}

void JsonWriter::endObject()
{
    // The closing brace follows the last member with no separator; setting the flag gives the next
    // sibling of this object its comma.
    m_out += '}';
    m_needsComma = true;
}

void JsonWriter::beginArray()
{
    separate();
    m_out += '[';
}

void JsonWriter::endArray()
{
    m_out += ']';
    m_needsComma = true;
}

void JsonWriter::key(QStringView name)
{
    // writeString supplies the comma between members, but it also sets m_needsComma, so the flag
    // must be cleared after the colon or the value would be written as "k":,v.
    writeString(name);
    m_out += ':';
    m_needsComma = false;
}

void JsonWriter::writeBool(bool v)
{
    separate();
    m_out += v ? "true" : "false";
    m_needsComma = true;
}

void JsonWriter::writeInteger(qint64 v)
{
    separate();
    m_out += QByteArray::number(v);
    m_needsComma = true;
}

void JsonWriter::writeNull()
{
    separate();
    m_out += "null";
    m_needsComma = true;
}

void JsonWriter::writeString(QStringView text)
{
    separate();
    m_out += '"';
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        // Works on UTF-16 code units; only a matched surrogate pair is combined into one code
        // point.
        const char16_t unit = text[i].unicode();
        switch (unit) {
        case u'"': m_out += "\\\""; continue;
        case u'\\': m_out += "\\\\"; continue;
        case u'\b': m_out += "\\b"; continue;
        case u'\f': m_out += "\\f"; continue;
        case u'\n': m_out += "\\n"; continue;
        case u'\r': m_out += "\\r"; continue;
        case u'\t': m_out += "\\t"; continue;
        default: break;
        }
        if (unit < 0x20) {
            appendHex4(m_out, unit);
        } else if (unit < 0x80) {
            m_out += char(unit);
        } else if (unit < 0x800) {
            // Two-byte UTF-8: U+00E9 gives 0xC3 0xA9.
            m_out += char(0xC0 | (unit >> 6));
            m_out += char(0x80 | (unit & 0x3F));
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            // Consumes the low surrogate too; U+1F600 gives 0xF0 0x9F 0x98 0x80.
            const char32_t code = QChar::surrogateToUcs4(unit, text[++i].unicode());
            m_out += char(0xF0 | (code >> 18));
            m_out += char(0x80 | ((code >> 12) & 0x3F));
            m_out += char(0x80 | ((code >> 6) & 0x3F));
            m_out += char(0x80 | (code & 0x3F));
        } else if (QChar::isSurrogate(unit)) {
            // A lone surrogate has no UTF-8 form; the escape keeps it exactly.
            appendHex4(m_out, unit);
        } else {
            // Remaining BMP units take three bytes: U+20AC gives 0xE2 0x82 0xAC.
            m_out += char(0xE0 | (unit >> 12));
            m_out += char(0x80 | ((unit >> 6) & 0x3F));
            m_out += char(0x80 | (unit & 0x3F));
        }
    }
    m_out += '"';
    // A string is a finished value, so a following sibling needs a comma; key() undoes this for
    // member names.
    m_needsComma = true;
}
