#pragma once

#include "AppError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <concepts>
#include <optional>
#include <tuple>
#include <type_traits>

// Strict reading and key-ordered writing of the JSON records the client
// exchanges with the backend and the tunnel provider.
//
// Reading rule, shared by every record:
// - a record is a JSON object (anything else: typeMismatch);
// - keys match exactly and are looked up in the record's key order; the first
//   failure ends the read, so no partly filled record is ever produced;
// - a required key that is missing: keyNotFound; present but null: valueNotFound;
// - an optional key that is missing or null gives an absent field;
// - any other value must have the field's JSON type, for optional fields too
//   (typeMismatch otherwise): Boolean only true/false, text only a string,
//   a list an array whose every element reads, a record an object;
// - an integer is a JSON number with a whole value inside the signed 64-bit
//   range; a fractional or out-of-range number is dataCorrupted;
// - keys a record does not list are ignored;
// - a list with a bound keeps its first elements up to the bound; the rest
//   are dropped unread, and one warning line says how many were received.
//
// A record T provides
//   static T fromJson(const QJsonValue& value, const QStringList& path = {});
//   void writeJson(JsonWriter& writer) const;   // writes its fields, in key order
// and is then read with decodeJson<T>(bytes) and written with encodeJson(record).
// A plain record can implement both from one key-ordered field list with
// readJsonRecord() and writeJsonRecord() below.

// A reply that breaks the reading rule. codingPath() leads from the top-level
// object to the bad value: object keys as written, array positions as "[i]".
// For keyNotFound and valueNotFound the last element is the key itself.
class JsonDecodingError final : public AppError {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    // detail says what was wrong with the value (e.g. "expected a Boolean, found a number").
    JsonDecodingError(Kind kind, QStringList codingPath, QString detail = {});

    Kind kind() const { return m_kind; }
    const QStringList& codingPath() const { return m_codingPath; }
    const QString& detail() const { return m_detail; }
    // Names the kind, the path and the detail, e.g.
    // "Could not read the data: missing key \"rx_bytes\" at peer_stats" or
    // "Could not read the data: wrong type at devices[0].is_current (expected a Boolean, found a number)".
    QString description() const override;

    // The path as one text: "devices[0].is_current"; "the top level" when empty.
    static QString pathText(const QStringList& path);

private:
    Kind m_kind;
    QStringList m_codingPath;
    QString m_detail;
};

// Path element for position `index` of an array: "[index]".
QString jsonIndexPathElement(qsizetype index);

// The readers of the scalar kinds; null gives valueNotFound.
bool readJsonBool(const QJsonValue& value, const QStringList& path);
qint64 readJsonInteger(const QJsonValue& value, const QStringList& path);
QString readJsonString(const QJsonValue& value, const QStringList& path);

// No bound on the length of a list.
inline constexpr qsizetype kUnboundedJsonList = -1;

namespace JsonDetail {
template<class T> struct ListTraits : std::false_type {};
template<class T> struct ListTraits<QList<T>> : std::true_type { using Element = T; };
template<class T> struct OptionalTraits : std::false_type {};
template<class T> struct OptionalTraits<std::optional<T>> : std::true_type {};
[[noreturn]] void throwNull(const QStringList& path);
[[noreturn]] void throwWrongType(const QJsonValue& value, const QStringList& path, const char* expected);
void logDroppedElements(const QStringList& path, qsizetype received, qsizetype kept);
}

// Reads one value of type T: bool, qint64, QString, QList<E> (QStringList
// included) or a record with fromJson. Null gives valueNotFound. A list keeps
// at most maxElements elements (when not unbounded): the rest are dropped
// unread, with one logged line.
template<class T>
T readJson(const QJsonValue& value, const QStringList& path, qsizetype maxElements = kUnboundedJsonList)
{
    if constexpr (std::is_same_v<T, bool>) {
        return readJsonBool(value, path);
    } else if constexpr (std::is_same_v<T, qint64>) {
        return readJsonInteger(value, path);
    } else if constexpr (std::is_same_v<T, QString>) {
        return readJsonString(value, path);
    } else if constexpr (JsonDetail::ListTraits<T>::value) {
        using Element = typename JsonDetail::ListTraits<T>::Element;
        if (value.isNull())
            JsonDetail::throwNull(path);
        if (!value.isArray())
            JsonDetail::throwWrongType(value, path, "an array");
        const QJsonArray array = value.toArray();
        const qsizetype kept = maxElements < 0 ? array.size() : std::min(array.size(), maxElements);
        if (kept < array.size())
            JsonDetail::logDroppedElements(path, array.size(), kept);
        T list;
        list.reserve(kept);
        for (qsizetype i = 0; i < kept; ++i)
            list.append(readJson<Element>(array.at(i), QStringList(path) << jsonIndexPathElement(i)));
        return list;
    } else {
        return T::fromJson(value, path);
    }
}

// Reads the fields of one JSON object. Each call looks up one key; call them
// in the record's key order so the first failure is the one reported.
class JsonObjectReader {
public:
    // Throws typeMismatch (null: valueNotFound) when value is not an object.
    JsonObjectReader(const QJsonValue& value, QStringList path);

    bool requiredBool(const QString& key) const { return required<bool>(key); }
    std::optional<bool> optionalBool(const QString& key) const { return optional<bool>(key); }
    qint64 requiredInt(const QString& key) const { return required<qint64>(key); }
    std::optional<qint64> optionalInt(const QString& key) const { return optional<qint64>(key); }
    QString requiredString(const QString& key) const { return required<QString>(key); }
    std::optional<QString> optionalString(const QString& key) const { return optional<QString>(key); }
    QStringList requiredStringList(const QString& key) const { return required<QStringList>(key); }
    std::optional<QStringList> optionalStringList(const QString& key) const { return optional<QStringList>(key); }

    template<class T> T requiredRecord(const QString& key) const { return required<T>(key); }
    template<class T> std::optional<T> optionalRecord(const QString& key) const { return optional<T>(key); }
    template<class T> QList<T> requiredList(const QString& key) const { return required<QList<T>>(key); }
    template<class T> std::optional<QList<T>> optionalList(const QString& key) const { return optional<QList<T>>(key); }

    // Any readable type (see readJson, also for maxElements).
    template<class T>
    T required(const QString& key, qsizetype maxElements = kUnboundedJsonList) const
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined())
            throwMissing(key);
        return readJson<T>(value, childPath(key), maxElements);
    }

    template<class T>
    std::optional<T> optional(const QString& key, qsizetype maxElements = kUnboundedJsonList) const
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        return readJson<T>(value, childPath(key), maxElements);
    }

    // Fills target from key: a std::optional target reads an optional key,
    // any other a required one.
    template<class T>
    void readInto(T& target, const QString& key, qsizetype maxElements = kUnboundedJsonList) const
    {
        if constexpr (JsonDetail::OptionalTraits<T>::value)
            target = optional<typename T::value_type>(key, maxElements);
        else
            target = required<T>(key, maxElements);
    }

    const QStringList& path() const { return m_path; }
    const QJsonObject& object() const { return m_object; }

private:
    QStringList childPath(const QString& key) const { return QStringList(m_path) << key; }
    [[noreturn]] void throwMissing(const QString& key) const;

    QJsonObject m_object;
    QStringList m_path;
};

// Parses bytes as one JSON document (an object or an array). Malformed or
// non-JSON bytes, and a bare scalar, give dataCorrupted.
QJsonValue parseJsonDocument(const QByteArray& bytes);

// Reads a whole reply body as T (a top-level non-object is a typeMismatch for a record).
template<class T>
T decodeJson(const QByteArray& bytes)
{
    return readJson<T>(parseJsonDocument(bytes), {});
}

class JsonWriter;

template<class T>
concept JsonWritableRecord = requires(const T& record, JsonWriter& writer) { record.writeJson(writer); };

// Compact JSON text in the order the values are written (QJsonDocument would
// sort the keys). Strings are escaped as JSON requires and otherwise kept as
// UTF-8; "/" is never escaped; integers are written exactly.
class JsonWriter {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // Starts a member of the open object; the next value written is its value.
    void key(QStringView key);

    // Writes bool, any integer, text, QList<E>, a record (as an object with
    // its fields) or a present std::optional. An absent optional writes null
    // here; use field() to leave it out.
    template<class T>
    void value(const T& v)
    {
        if constexpr (std::is_same_v<T, bool>) {
            writeBool(v);
        } else if constexpr (std::is_integral_v<T>) {
            writeInteger(static_cast<qint64>(v));
        } else if constexpr (std::is_convertible_v<const T&, QStringView>) {
            writeString(QStringView(v));
        } else if constexpr (JsonDetail::OptionalTraits<T>::value) {
            if (v)
                value(*v);
            else
                writeNull();
        } else if constexpr (JsonDetail::ListTraits<T>::value) {
            beginArray();
            for (const auto& element : v)
                value(element);
            endArray();
        } else {
            static_assert(JsonWritableRecord<T>, "JsonWriter::value: unsupported type");
            beginObject();
            v.writeJson(*this);
            endObject();
        }
    }

    // Writes "key": value into the open object; an absent optional is left out.
    template<class T>
    void field(QStringView name, const T& v)
    {
        if constexpr (JsonDetail::OptionalTraits<T>::value) {
            if (!v)
                return;
        }
        key(name);
        value(v);
    }

    const QByteArray& bytes() const { return m_out; }

private:
    void separate();
    void writeBool(bool v);
    void writeInteger(qint64 v);
    void writeString(QStringView text);
    void writeNull();

    QByteArray m_out;
    bool m_needsComma = false;
};

// One member of a record's JSON form: its key, the field that holds it and,
// for a list, how many elements it keeps at most.
template<class Record, class Member>
struct JsonField {
    QStringView key;
    Member Record::*member;
    qsizetype maxElements = kUnboundedJsonList;
};

template<class Record, class Member>
constexpr JsonField<Record, Member> jsonField(QStringView key, Member Record::*member)
{
    return {key, member};
}

// A list member that keeps its first maxElements elements (see readJson).
template<class Record, class Member>
constexpr JsonField<Record, Member> jsonBoundedList(QStringView key, Member Record::*member, qsizetype maxElements)
{
    return {key, member, maxElements};
}

// Reads a record from its fields listed in key order, e.g.
//   const auto fields = std::tuple(jsonField(u"ok", &Reply::ok), jsonField(u"error", &Reply::error));
// A std::optional member is an optional key, any other member a required one.
template<class Record, class... Members>
Record readJsonRecord(const QJsonValue& value, const QStringList& path,
                      const std::tuple<JsonField<Record, Members>...>& fields)
{
    const JsonObjectReader reader(value, path);
    Record record{};
    std::apply([&](const auto&... field) { (reader.readInto(record.*field.member, field.key.toString(), field.maxElements), ...); },
               fields);
    return record;
}

// Writes a record's fields in the order listed; absent optionals are left out.
template<class Record, class... Members>
void writeJsonRecord(JsonWriter& writer, const Record& record,
                     const std::tuple<JsonField<Record, Members>...>& fields)
{
    std::apply([&](const auto&... field) { (writer.field(field.key, record.*field.member), ...); }, fields);
}

// The compact UTF-8 JSON form of a record (or any value JsonWriter takes).
template<class T>
QByteArray encodeJson(const T& value)
{
    JsonWriter writer;
    writer.value(value);
    return writer.bytes();
}
