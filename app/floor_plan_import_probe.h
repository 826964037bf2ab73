#pragma once

// For quit measurements and tests: with ZORVEL_FLOOR_PLAN_IMPORT_PROBE=<file> the application starts
// preparing that file as a floor plan on its worker pool and writes "importing" to standard output;
// quitting must then not wait for the import to run out. Without the variable nothing starts. UI
// thread; call after the QApplication exists.

#include "src/floor_plan/floor_plan_import_service.h"

#include <QFile>
#include <QFileInfo>
#include <qcorotask.h>

#include <cstdio>
#include <optional>

class FloorPlanImportProbe
{
public:
    // Starts the import when the variable names a readable file; true when started.
    static bool startIfRequested()
    {
        const QString path = qEnvironmentVariable("ZORVEL_FLOOR_PLAN_IMPORT_PROBE");
        if (path.isEmpty())
            return false;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        // Kept until the process ends; its outcome (a cancellation on quit) is not read.
        static std::optional<QCoro::Task<PreparedFloorPlan>> preparing;
        preparing.emplace(FloorPlanImportService().prepare(file.readAll(), QFileInfo(path).fileName()));
        std::fputs("importing\n", stdout);
        std::fflush(stdout);
        return true;
    }
};
