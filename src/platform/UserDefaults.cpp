/*
 * Keeps preferences in a mutex-guarded map of JSON values, loaded from a StoreFile at construction
 * and written back whole after each change. Getters take a copy of the value under the lock
 * through object() and convert it afterwards, unlocked. Setters go through storeLocked, which
 * applies the change with applyLocked and then saves with saveLocked; update applies many changes
 * before a single save. Dates travel as single-member objects keyed by kDateTag.
 */
#include "UserDefaults.h"

#include "PrivateJsonFile.h"

#include <QJsonArray>
#include <QLocale>
#include <QMutexLocker>

#include <cmath>
#include <limits>
#include <utility>

namespace {

const QString kDateTag = QStringLiteral("$date");

// Accepts only an object whose one member is the tag, holding text that parses as ISO 8601 with
// milliseconds; an extra member or unparseable text gives nothing.
std::optional<QDateTime> taggedDate(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    if (object.size() != 1 || !object.value(kDateTag).isString())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(object.value(kDateTag).toString(), Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// NaN gives 0. The bound is the qint64 maximum as a double, which rounds to 2^63, so 1e19 clamps
// to the maximum and -1e19 to the minimum; -2.7 truncates to -2.
qint64 truncated(double number)
{
    constexpr double kMax = 9223372036854775807.0;
    if (std::isnan(number))
        return 0;
    if (number >= kMax)
        return std::numeric_limits<qint64>::max();
    if (number <= -kMax)
        return std::numeric_limits<qint64>::min();
    return qint64(std::trunc(number));
}

// A JSON number as qint64, exact for whole numbers beyond 2^53 that
// QJsonValue keeps as integers.
qint64 numberAsInteger(const QJsonValue& value)
{
    // The qint64 minimum doubles as toInteger's not-whole marker; a stored value equal to it takes
    // the double path, where truncated clamps it back to that same minimum.
    constexpr qint64 kNotWhole = std::numeric_limits<qint64>::min();
    const qint64 whole = value.toInteger(kNotWhole);
    return whole != kNotWhole ? whole : truncated(value.toDouble());
}

QString numberAsText(const QJsonValue& value)
{
    constexpr qint64 kNotWhole = std::numeric_limits<qint64>::min();
    const qint64 whole = value.toInteger(kNotWhole);
    if (whole != kNotWhole)
        return QString::number(whole);
    // A fraction gets the shortest text that reads back as the same double, so 1.5 gives "1.5".
    return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
}

QString& standardPathOverride()
{
    // A function-local static, so the override exists before its first use whatever the order of
    // static initialisation.
    static QString path;
    return path;
}

} // namespace

UserDefaults::UserDefaults(std::optional<QString> filePath)
{
    // Without a path there is no file: the store lives in memory only, and saveLocked does
    // nothing.
    if (!filePath)
        return;
    m_file.emplace(*filePath);
    PrivateJsonFile::Loaded loaded = m_file->load();
    for (auto it = loaded.object.constBegin(); it != loaded.object.constEnd(); ++it)
        m_values.insert(it.key(), it.value());
    m_loadProblem = std::move(loaded.problem);
}

std::shared_ptr<UserDefaults> UserDefaults::standard()
{
    // Built on the first call with the path set at that moment; later setStandardPath calls do not
    // affect it.
    static const auto store = std::make_shared<UserDefaults>(
        standardPathOverride().isEmpty() ? defaultPath() : standardPathOverride());
    return store;
}

void UserDefaults::setStandardPath(const QString& filePath)
{
    standardPathOverride() = filePath;
}

QString UserDefaults::defaultPath()
{
    return PrivateJsonFile::inConfigDirectory(QStringLiteral("settings.json"));
}

std::optional<QJsonValue> UserDefaults::valueLocked(const QString& key) const
{
    // Callers must hold m_mutex.
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return it.value();
}

std::optional<QJsonValue> UserDefaults::object(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return valueLocked(key);
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    // object() returns a copy taken under the lock, so the conversion below runs unlocked.
    const std::optional<QJsonValue> value = object(key);
    if (!value)
        return std::nullopt;
    switch (value->type()) {
    case QJsonValue::String:
        return value->toString();
    case QJsonValue::Double:
        return numberAsText(*value);
    case QJsonValue::Bool:
        return value->toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return std::nullopt;
    }
}

bool UserDefaults::boolean(const QString& key) const
{
    const std::optional<QJsonValue> value = object(key);
    if (!value)
        return false;
    switch (value->type()) {
    case QJsonValue::Bool:
        return value->toBool();
    case QJsonValue::Double:
        return value->toDouble() != 0.0;
    case QJsonValue::String: {
        const QString text = value->toString();
        // Compared whole and case-insensitively, so "YES" is true but "on" or " true" with a blank
        // is false.
        for (const char* yes : {"true", "yes", "1"}) {
            if (text.compare(QLatin1String(yes), Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
    default:
        return false;
    }
}

qint64 UserDefaults::integer(const QString& key) const
{
    const std::optional<QJsonValue> value = object(key);
    if (!value)
        return 0;
    switch (value->type()) {
    case QJsonValue::Double:
        return numberAsInteger(*value);
    case QJsonValue::Bool:
        return value->toBool() ? 1 : 0;
    case QJsonValue::String: {
        const QString text = value->toString();
        bool ok = false;
        const qint64 whole = text.toLongLong(&ok);
        if (ok)
            return whole;
        const double number = text.toDouble(&ok);
        return ok ? truncated(number) : 0;
    }
    default:
        return 0;
    }
}

std::optional<QDateTime> UserDefaults::date(const QString& key) const
{
    const std::optional<QJsonValue> value = object(key);
    return value ? taggedDate(*value) : std::nullopt;
}

std::optional<QStringList> UserDefaults::stringArray(const QString& key) const
{
    const std::optional<QJsonValue> value = object(key);
    if (!value || !value->isArray())
        return std::nullopt;
    QStringList texts;
    for (const QJsonValue& element : value->toArray()) {
        if (!element.isString())
            return std::nullopt;
        texts << element.toString();
    }
    return texts;
}

void UserDefaults::set(const QString& key, const QJsonValue& value)
{
    QMutexLocker lock(&m_mutex);
    storeLocked(key, value);
}

void UserDefaults::setDate(const QString& key, const QDateTime& value)
{
    QMutexLocker lock(&m_mutex);
    // An invalid date is stored as null, which applyLocked turns into removal of the key.
    if (!value.isValid()) {
        storeLocked(key, QJsonValue());
        return;
    }
    // Converted to UTC first, so the stored text has the same offset whatever zone the date was
    // given in.
    storeLocked(key, QJsonObject{{kDateTag, value.toUTC().toString(Qt::ISODateWithMs)}});
}

// Goes through set with a null value, so a removal also rewrites the file.
void UserDefaults::remove(const QString& key)
{
    set(key, QJsonValue());
}

void UserDefaults::update(const QJsonObject& changes)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
        applyLocked(it.key(), it.value());
    // One save after all changes, however many keys change.
    saveLocked();
}

void UserDefaults::storeLocked(const QString& key, const QJsonValue& value)
{
    applyLocked(key, value);
    saveLocked();
}

void UserDefaults::applyLocked(const QString& key, const QJsonValue& value)
{
    // Null and undefined both mean removal, so a null is never kept as a value.
    if (value.isNull() || value.isUndefined())
        m_values.remove(key);
    else
        m_values.insert(key, value);
}

void UserDefaults::saveLocked()
{
    if (!m_file)
        return;
    // The whole object is rebuilt from the map, so each save writes the full store, not just the
    // change.
    QJsonObject object;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
        object.insert(it.key(), it.value());
    m_file->save(object);
}

std::optional<PrivateJsonFile::LoadProblem> UserDefaults::takeLoadProblem()
{
    QMutexLocker lock(&m_mutex);
    // exchange clears the kept problem, so only the first call receives it.
    return std::exchange(m_loadProblem, std::nullopt);
}

void UserDefaults::setSaveProblemHandler(StoreFile::ProblemHandler handler)
{
    QMutexLocker lock(&m_mutex);
    // A memory-only store has no file, so the handler is dropped.
    if (m_file)
        m_file->setSaveProblemHandler(std::move(handler));
}
