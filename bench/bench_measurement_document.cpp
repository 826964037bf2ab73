// Validation of a large measurement document against a baseline that only walks the same lines.
#include "contract/decimal_format.h"
#include "contract/measurement_document.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

MeasurementDocument largeDocument(int lineCount)
{
    MeasurementDocument document = MeasurementDocument::create(QStringLiteral("capture"), 1, Timestamp::now());
    for (int i = 0; i < lineCount; ++i) {
        MeasurementLine line;
        line.id = QStringLiteral("line-%1").arg(i);
        line.start = {0.1, double(i % 100) / 100.0};
        line.end = {0.9, double(i % 100) / 100.0};
        line.valueMm = 1000 + i;
        line.displayUnit = MeasurementUnit::centimeter;
        line.source = MeasurementSource::manual;
        line.layerId = document.activeLayerId;
        line.startNodeId = QStringLiteral("node-%1").arg(i);
        document.lines.append(line);
    }
    return document;
}

void BM_ValidateDocument(benchmark::State &state)
{
    const MeasurementDocument document = largeDocument(int(state.range(0)));
    // The document is built before the loop, so only the check is timed.
    for (auto _ : state)
        document.validate();
    // Counted in lines, so that the rate compares directly with the walk below.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ValidateDocument)->Arg(1000);

void BM_BaselineWalkLines(benchmark::State &state)
{
    const MeasurementDocument document = largeDocument(int(state.range(0)));
    for (auto _ : state) {
        double sum = 0;
        // Reads a field of both ends and of the id, so that each line is really visited; without
        // DoNotOptimize the compiler could drop the unused sum.
        for (const MeasurementLine &line : document.lines)
            sum += line.start.x + line.end.y + line.id.size();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaselineWalkLines)->Arg(1000);

void BM_FormatFixedDecimal(benchmark::State &state)
{
    double value = 1234.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(formatFixedDecimal(value, 2));
        // A new number each time: 1234.5, 1234.87, 1235.24 and so on.
        value += 0.37;
    }
}
BENCHMARK(BM_FormatFixedDecimal);

void BM_BaselineSnprintf(benchmark::State &state)
{
    double value = 1234.5;
    char buffer[64];
    for (auto _ : state) {
        std::snprintf(buffer, sizeof buffer, "%.2f", value);
        // Making the QString is timed too, not just the formatting into the buffer.
        benchmark::DoNotOptimize(QString::fromLatin1(buffer));
        value += 0.37;
    }
}
BENCHMARK(BM_BaselineSnprintf);

} // namespace

BENCHMARK_MAIN();
