#include "CountryPresentation.h"

#include <benchmark/benchmark.h>

#include <chrono>

// What the first flag badge of a process costs: the first read of the
// shared name table (loaded from the table generated at build time), the
// look-up of a name and its flag. Registered first so that it runs cold.
static void firstFlag(benchmark::State& state)
{
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const QString key = CountryPresentation::normalizeCountryName(QStringLiteral("Deutschland"));
        const QString flag = CountryPresentation::flagEmoji(CountryPresentation::countryNameToRegionCode().value(key));
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        benchmark::DoNotOptimize(flag);
        state.SetIterationTime(elapsed.count());
    }
}
BENCHMARK(firstFlag)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One full build of the name table (every region named in every locale).
// Each iteration builds a fresh table from ICU, as the first read did before
// the table was generated at build time (and still does when the ICU in use
// is not the one that generated it). The first benchmark runs once, on cold
// ICU caches; the second shows a warm build.
static void buildNameTable(benchmark::State& state, int)
{
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        CountryPresentation::Table names = CountryPresentation::buildCountryNameTable();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        benchmark::DoNotOptimize(names);
        state.SetIterationTime(elapsed.count());
        state.counters["entries"] = double(names.size());
    }
}
BENCHMARK_CAPTURE(buildNameTable, first, 0)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(buildNameTable, warm, 0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

static void regionCodeLookup(benchmark::State& state, const QString& text)
{
    CountryPresentation::countryNameToRegionCode();
    for (auto _ : state)
        benchmark::DoNotOptimize(CountryPresentation::regionCode(text));
}
BENCHMARK_CAPTURE(regionCodeLookup, name_table_hit, QStringLiteral("Germany"));
BENCHMARK_CAPTURE(regionCodeLookup, cyrillic_name_table_hit, QStringLiteral("Германия"));
BENCHMARK_CAPTURE(regionCodeLookup, alias_hit, QStringLiteral("U.S.A."));
BENCHMARK_CAPTURE(regionCodeLookup, two_letter_code, QStringLiteral(" de "));

static void BM_FlagEmoji(benchmark::State& state)
{
    const QString code = QStringLiteral("de");
    for (auto _ : state)
        benchmark::DoNotOptimize(CountryPresentation::flagEmoji(code));
}
BENCHMARK(BM_FlagEmoji);

BENCHMARK_MAIN();
