// Cost of turning one typical backend configuration (with AmneziaWG
// parameters) into tunnel parameters, and of rendering both forms.

#include "WireGuardConfigAdapter.h"

#include <benchmark/benchmark.h>

namespace {

// The text is built once when the program loads, so no iteration pays for building it; its
// [Interface] carries the AmneziaWG fields next to the usual ones.
const QString kConfig = QStringLiteral(
    "[Interface]\n"
    "PrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
    "Address = 10.8.0.2/32\n"
    "DNS = 1.1.1.1, 1.0.0.1\n"
    "MTU = 1280\n"
    "Jc = 4\n"
    "Jmin = 40\n"
    "Jmax = 70\n"
    "S1 = 52\n"
    "S2 = 123\n"
    "H1 = 1218932876\n"
    "H2 = 1883512737\n"
    "H3 = 1329498531\n"
    "H4 = 1977233519\n"
    "\n"
    "[Peer]\n"
    "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
    "PresharedKey = GpMqbEvUahI6kM/5Bq/UP2g8YyjBJJ+XuD8NqplFVYw=\n"
    "AllowedIPs = 0.0.0.0/0, ::/0\n"
    "Endpoint = 203.0.113.5:51820\n"
    "PersistentKeepalive = 25\n");

// Every benchmark parses with the same split-tunnel input, exclude-only with one host name and one
// IPv4 range, so their timings compare.
const SplitTunnelSettings kSplit{SplitTunnelMode::excludeOnly, {QStringLiteral("intranet.example"), QStringLiteral("10.0.0.0/8")}};

void BM_Parse(benchmark::State& state)
{
    // DoNotOptimize keeps each result alive, so the compiler cannot drop the call as unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(WireGuardConfigAdapter::payload(kConfig, kSplit));
}
BENCHMARK(BM_Parse);

void BM_WgQuick(benchmark::State& state)
{
    // Parsing happens once before the loop, so only the rendering is timed.
    const WGConfigPayload payload = WireGuardConfigAdapter::payload(kConfig, kSplit);
    for (auto _ : state)
        benchmark::DoNotOptimize(payload.wgQuickConfig());
}
BENCHMARK(BM_WgQuick);

void BM_ToJson(benchmark::State& state)
{
    const WGConfigPayload payload = WireGuardConfigAdapter::payload(kConfig, kSplit);
    for (auto _ : state)
        benchmark::DoNotOptimize(payload.toJson());
}
BENCHMARK(BM_ToJson);

void BM_FromJson(benchmark::State& state)
{
    // The input is what toJson writes for this configuration, so only decoding is timed.
    const QByteArray json = WireGuardConfigAdapter::payload(kConfig, kSplit).toJson();
    for (auto _ : state)
        benchmark::DoNotOptimize(WGConfigPayload::fromJson(json));
}
BENCHMARK(BM_FromJson);

// What a connect does: parse, then encode for the provider.
void BM_ParseAndEncode(benchmark::State& state)
{
    // The payload is a temporary built afresh each iteration, so its construction and destruction
    // count here.
    for (auto _ : state)
        benchmark::DoNotOptimize(WireGuardConfigAdapter::payload(kConfig, kSplit).toJson());
}
BENCHMARK(BM_ParseAndEncode);

} // namespace

BENCHMARK_MAIN();
