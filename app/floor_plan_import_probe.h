#pragma once

// For quit measurements and tests: with ZORVEL_FLOOR_PLAN_IMPORT_PROBE=<file> the application starts
// preparing that file as a floor plan on its worker pool and writes "importing" to standard output;
// quitting must then not wait for the import to run out. When the import ends by itself it writes
// "imported <format> <width>x<height>" or "import failed: <message>" (a PDF page is read by the PDF
// worker beside the program, so this shows whether the worker was found). Without the variable
// nothing starts. UI thread; call after the QApplication exists.

#include "contract/cancellation_token.h"
#include "src/floor_plan/floor_plan_import_service.h"

#include <QFile>
#include <QFileInfo>
#include <qcorotask.h>

#include <cstdio>
#include <exception>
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
        std::fputs("importing\n", stdout);
        std::fflush(stdout);
        // Kept until the process ends.
        static std::optional<QCoro::Task<>> preparing;
        preparing.emplace(prepareAndReport(file.readAll(), QFileInfo(path).fileName()));
        return true;
    }

private:
    static QCoro::Task<> prepareAndReport(QByteArray bytes, QString fileName)
    {
        try {
            auto preparing = FloorPlanImportService().prepare(std::move(bytes), std::move(fileName));
            const PreparedFloorPlan plan = co_await preparing;
            std::printf("imported %s %dx%d\n", qPrintable(enumName(plan.format)), plan.width, plan.height);
        } catch (const OperationCancelledException &) {
            co_return; // quitting
        } catch (const std::exception &failure) {
            std::printf("import failed: %s\n", failure.what());
        }
        std::fflush(stdout);
    }
};
