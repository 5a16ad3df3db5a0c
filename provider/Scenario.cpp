/*
 * Reads a provider scenario from a JSON file into a Scenario, keeping each field's default when
 * its key is missing or null. The file is opened, its size is capped, and it is parsed as one
 * object. Each key then goes through a helper that checks its type and range and throws
 * std::runtime_error naming the key on any fault.
 */
#include "Scenario.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace {

// Files larger than 64 KiB are refused before they are read whole.
constexpr qint64 kMaxScenarioBytes = 64 * 1024;
// About 11 days: far beyond any test, and safe to scale and hand to a timer.
constexpr double kMaxDurationMs = 1e9;

// Being noreturn lets the helpers end on a call to it without returning a value.
[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

std::optional<std::chrono::milliseconds> duration(const QJsonObject& json, const QString& key)
{
    const QJsonValue value = json.value(key);
    // Missing and null both count as absent, so the caller's default stands.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isDouble() || !(value.toDouble() >= 0 && value.toDouble() <= kMaxDurationMs))
        fail(QStringLiteral("\"%1\" must be a number of milliseconds from 0 to %2").arg(key).arg(kMaxDurationMs));
    // The value is truncated toward zero, so 2.7 gives 2 ms.
    return std::chrono::milliseconds(qint64(value.toDouble()));
}

std::optional<QString> text(const QJsonObject& json, const QString& key)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        fail(QStringLiteral("\"%1\" must be a text").arg(key));
    return value.toString();
}

// A missing name means growing, and any unknown name throws.
Scenario::Stats statsMode(const std::optional<QString>& name)
{
    if (!name || *name == QLatin1String("growing"))
        return Scenario::Stats::growing;
    if (*name == QLatin1String("noData"))
        return Scenario::Stats::noData;
    if (*name == QLatin1String("invalidJson"))
        return Scenario::Stats::invalidJson;
    if (*name == QLatin1String("notOk"))
        return Scenario::Stats::notOk;
    if (*name == QLatin1String("silent"))
        return Scenario::Stats::silent;
    fail(QStringLiteral("\"stats\" must be growing, noData, invalidJson, notOk or silent"));
}

} // namespace

Scenario Scenario::fromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    if (file.size() > kMaxScenarioBytes)
        fail(QStringLiteral("%1 is too large").arg(path));
    // Malformed text gives a null document, which the object check below refuses.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        fail(QStringLiteral("%1 does not hold a JSON object").arg(path));
    const QJsonObject json = document.object();

    Scenario scenario;
    scenario.refuse = text(json, QStringLiteral("refuse"));
    scenario.startDelay = duration(json, QStringLiteral("startDelayMs")).value_or(scenario.startDelay);
    // A missing key keeps the default of 0 ms, while an explicit null gives nullopt, meaning stay
    // connecting. This is why the key's presence is tested first.
    if (json.contains(QStringLiteral("connectAfterMs")))
        scenario.connectAfter = duration(json, QStringLiteral("connectAfterMs"));
    scenario.reassertAfter = duration(json, QStringLiteral("reassertAfterMs"));
    scenario.reassertFor = duration(json, QStringLiteral("reassertForMs")).value_or(scenario.reassertFor);
    scenario.dropAfter = duration(json, QStringLiteral("dropAfterMs"));
    scenario.crashAfter = duration(json, QStringLiteral("crashAfterMs"));
    scenario.stopDelay = duration(json, QStringLiteral("stopDelayMs")).value_or(scenario.stopDelay);
    scenario.lifetime = duration(json, QStringLiteral("lifetimeMs"));
    scenario.stats = statsMode(text(json, QStringLiteral("stats")));
    scenario.logPath = text(json, QStringLiteral("log"));
    return scenario;
}
