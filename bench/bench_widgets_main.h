#pragma once

// The main of a benchmark of widgets: offscreen unless a platform is set, the bundled fonts
// registered, and the worker threads finished before the application goes.

#include "contract/viewer_memory_policy.h"
#include "contract/viewer_worker_pool.h"
#include "resources/bundled_fonts.h"

#include <QApplication>
#include <QThreadPool>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>

// afterRun runs once the benchmarks have run, while the application still stands (a summary, releasing
// what the benchmarks kept); beforeRun once the application stands, before the benchmarks.
inline int runWidgetBenchmarks(int argc, char **argv, benchmark::BenchmarkReporter *reporter = nullptr,
    const std::function<void()> &afterRun = {}, const std::function<void()> &beforeRun = {})
{
    viewerKeepFreedMemoryForReuse();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!registerBundledFonts())
        std::fprintf(stderr, "The bundled fonts did not all load.\n");
    benchmark::Initialize(&argc, argv);
    if (beforeRun)
        beforeRun();
    if (reporter)
        benchmark::RunSpecifiedBenchmarks(reporter);
    else
        benchmark::RunSpecifiedBenchmarks();
    if (afterRun)
        afterRun();
    benchmark::Shutdown();
    waitForViewerWorkers();
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
