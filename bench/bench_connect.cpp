// What one connect costs the client itself: the whole client against the
// loopback backend, the file-backed VPN layer and a stand-in provider process
// launched for each connect, with time sped up so that the fixed pause after
// the session start and the provider's scripted handshake delay shrink to a
// few milliseconds, and those scripted waits then taken out of the figure.
//
// The reported time per iteration is connect()'s wall time minus the scripted
// waits at the chosen speed-up; the counters give the raw wall time and the
// scripted part. A disconnect (and the provider's exit) runs between
// iterations, outside the measurement. The argument is the speed-up; it must
// leave the client's 40 s limit on the tunnel steps well above the real time
// a provider process takes to start (about 20-60 ms), which rules out much
// more than 200.

#include "EndToEndRig.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

using namespace std::chrono_literals;

namespace {

// The client's pause between the session start and the configuration fetch.
constexpr auto kSessionStartPause = 3s;
// The provider's scripted time from an accepted start to its handshake.
constexpr auto kProviderHandshakeDelay = 2s;

void BM_Connect(benchmark::State& state)
{
    EndToEndRig rig(double(state.range(0)));
    rig.installProvider({{"connectAfterMs", qint64(std::chrono::milliseconds(kProviderHandshakeDelay).count())}});
    rig.signIn();
    ClientViewModel& client = rig.startClient();
    rig.run(client.refreshOptions());
    if (client.selectedCountry().isEmpty()) {
        state.SkipWithError("the country list did not load");
        return;
    }

    const double scriptedSeconds =
        std::chrono::duration<double>(rig.realTime(kSessionStartPause) + rig.realTime(kProviderHandshakeDelay)).count();
    double wallSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        rig.run(client.connect());
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        if (!client.tunnelStatus().connected) {
            state.SkipWithError(qPrintable(QStringLiteral("connect failed: ") + client.lastError().value_or(QString())));
            break;
        }
        wallSeconds += elapsed;
        state.SetIterationTime(std::max(0.0, elapsed - scriptedSeconds));

        rig.run(client.disconnect());
        if (!EndToEndRig::waitUntil([&] { return rig.runningProviders().isEmpty(); })) {
            state.SkipWithError("the provider did not stop after the disconnect");
            break;
        }
    }
    state.counters["wall_ms"] = benchmark::Counter(wallSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["scripted_ms"] = scriptedSeconds * 1e3;
}
BENCHMARK(BM_Connect)->Arg(50)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
