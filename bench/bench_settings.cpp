// What writing the persisted settings costs on the UI thread: the eleven
// settings of a sign-in or connect written to a file-backed store, once as one
// atomic replace of the file (what the client does) and once key by key (a
// replace and sync per key), for comparison. The file lives in a temporary
// directory on the same file system as the user's config directory would be.

#include "UserDefaults.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QJsonObject elevenSettings(qint64 round)
{
    const QString tag = QString::number(round);
    return QJsonObject{
        {QStringLiteral("api_url"), QStringLiteral("https://api.example/")},
        {QStringLiteral("api_key"), QStringLiteral("key-") + tag},
        {QStringLiteral("is_email_auth"), true},
        {QStringLiteral("last_payment_id"), round},
        {QStringLiteral("selected_country"), QStringLiteral("nl")},
        {QStringLiteral("device_code"), QStringLiteral("device-") + tag},
        {QStringLiteral("split_tunnel_enabled"), false},
        {QStringLiteral("split_tunnel_mode"), 0},
        {QStringLiteral("split_tunnel_sites"), QStringLiteral("a.example, b.example")},
        {QStringLiteral("auto_connect_last_location_on_launch"), true},
        {QStringLiteral("launch_at_login_enabled"), false},
    };
}

void BM_SettingsInOneWrite(benchmark::State& state)
{
    QTemporaryDir home;
    UserDefaults defaults(home.filePath(QStringLiteral("kelo-vpn/settings.json")));
    qint64 round = 0;
    for (auto _ : state)
        defaults.update(elevenSettings(++round));
}
BENCHMARK(BM_SettingsInOneWrite)->Unit(benchmark::kMillisecond);

void BM_SettingsKeyByKey(benchmark::State& state)
{
    QTemporaryDir home;
    UserDefaults defaults(home.filePath(QStringLiteral("kelo-vpn/settings.json")));
    qint64 round = 0;
    for (auto _ : state) {
        const QJsonObject settings = elevenSettings(++round);
        for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
            defaults.set(it.key(), it.value());
    }
}
BENCHMARK(BM_SettingsKeyByKey)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
