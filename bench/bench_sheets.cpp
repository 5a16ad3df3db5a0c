// What the country and device sheets cost on long lists: the real window
// (run it with QT_QPA_PLATFORM=offscreen) on the loopback backend, which
// serves the argument's number of countries or devices.
//
// One iteration opens the sheet on an empty list, as a user does: the sheet
// loads the list from the backend, and the time runs until its first row is
// shown and a frame of the window is drawn. The sheet is closed between
// iterations, outside the measurement. The counter open_growth_MiB is the
// most the process's resident memory grew over one opening; compare it
// between the 10-row and the 10,000-row runs.

#include "ClientViewModel.h"
#include "UiHarness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

// The process's resident memory in bytes.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

struct SheetCase {
    QByteArray path;          // the backend path that serves the list
    const char* listKey;      // the reply's list
    const char* shownFlag;    // the root property that shows the sheet
    QString firstRow;         // the first row's objectName
    QString sheet;            // the sheet's objectName
    QJsonObject (*row)(qsizetype index);
};

QJsonObject countryRow(qsizetype index)
{
    return {{QStringLiteral("country"), QStringLiteral("Country %1").arg(index)},
            {QStringLiteral("protocols"), QJsonArray{QStringLiteral("awg")}}};
}

QJsonObject deviceRow(qsizetype index)
{
    return {{QStringLiteral("device_code"), QStringLiteral("dc-%1").arg(index)},
            {QStringLiteral("name"), QStringLiteral("Device %1").arg(index)},
            {QStringLiteral("active"), true},
            {QStringLiteral("status"), QStringLiteral("active")},
            {QStringLiteral("last_seen_at"), QStringLiteral("2026-12-12T09:41:00Z")},
            {QStringLiteral("is_current"), index == 0}};
}

const SheetCase kCountries{"/api/client/session", "options", "showLocationSheet", QStringLiteral("countryRow_0"),
                           QStringLiteral("locationSheet"), countryRow};
const SheetCase kDevices{"/api/client/devices", "devices", "showDevicesSheet", QStringLiteral("deviceCard_dc-0"),
                         QStringLiteral("devicesSheet"), deviceRow};

void BM_OpenSheet(benchmark::State& state, const SheetCase& sheet)
{
    const qsizetype rows = state.range(0);
    QJsonArray list;
    for (qsizetype i = 0; i < rows; ++i)
        list.append(sheet.row(i));

    UiHarness::Options options;
    options.signedIn = true;
    options.installProvider = false;
    UiHarness ui(options);
    ui.backend().setReply(sheet.path, FakeBackend::Reply::json(QJsonObject{
                                          {QStringLiteral("ok"), true}, {QLatin1String(sheet.listKey), list}}));
    if (!ui.start() || !ui.waitForStartup()) {
        state.SkipWithError("the window did not start");
        return;
    }

    qint64 largestGrowth = 0;
    for (auto _ : state) {
        // The location sheet loads the countries only when none are held.
        ui.viewModel().setCountries({});
        ui.setRootProperty("locationSheetDidAttemptLoad", false);
        const qint64 before = residentBytes();
        QElapsedTimer timer;
        timer.start();
        ui.setRootProperty(sheet.shownFlag, true);
        if (!ui.waitUntil([&] { return ui.isShown(sheet.firstRow); }, std::chrono::minutes(2))) {
            state.SkipWithError("the sheet showed no rows");
            break;
        }
        ui.grab();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        largestGrowth = std::max(largestGrowth, residentBytes() - before);

        ui.setRootProperty(sheet.shownFlag, false);
        if (!ui.waitUntil([&] { return !ui.isShown(sheet.sheet); })) {
            state.SkipWithError("the sheet did not close");
            break;
        }
    }
    state.counters["open_growth_MiB"] = double(largestGrowth) / (1024.0 * 1024.0);
    // The decoder's note about the rows it dropped is expected here.
    ui.takeWarnings();
}
BENCHMARK_CAPTURE(BM_OpenSheet, countries, kCountries)
    ->Arg(10)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_OpenSheet, devices, kDevices)
    ->Arg(10)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
