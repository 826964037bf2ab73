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

inline int runWidgetBenchmarks(int argc, char **argv)
{
    viewerKeepFreedMemoryForReuse();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!registerBundledFonts())
        std::fprintf(stderr, "The bundled fonts did not all load.\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    waitForViewerWorkers();
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
