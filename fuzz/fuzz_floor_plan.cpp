// A picked floor-plan file read in this process: as a picture (header budget, bounded decode,
// PNG) and as an ASCII DXF drawing. PDF pages are rendered only in the worker process, which has
// limits of its own, so they are not read here.

#include "fuzz/fuzz_support.h"
#include "src/floor_plan/dxf_drawing.h"
#include "src/floor_plan/floor_plan_import_service.h"

#include <QGuiApplication>

using namespace fuzz_support;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = bytesOf(data, size).toByteArray();
    (void)readOrNone([&] { return FloorPlanImportService::prepareImage(bytes); });
    // Small chunks, so that lines are carried from chunk to chunk.
    (void)readOrNone([&] { return DxfDrawing::read(bytes, 7).primitives().size(); });
    return 0;
}
