// Labels and marker discs on the committed sample project keep clear of each other, across layers.

#include "rendering/sketch_document_painter.h"
#include "rendering/sketch_marker_glyphs.h"
#include "src/package/package_reader.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

// Each capture with markers is planned on its own canvas, and the plan's plates are compared with
// its discs pair by pair. Plates owned by lines face the stricter comparison, against a square
// around the ring; all plates then face the disc rectangle itself.
TEST(SketchSampleLabelClearance, NoLabelPlateCrossesAMarkerGlyphOnAnyCaptureOfTheSampleProject)
{
    const std::shared_ptr<const ViewerProjectPackage> package
        = ZorvelViewerPackageReader::openBlocking(builtSampleProject());
    ASSERT_TRUE(package);
    int checkedMarkers = 0;
    for (const ViewerCapture &capture : package->captures) {
        const MeasurementDocument &document = capture.capture.document;
        if (document.markers.isEmpty())
            continue;
        SCOPED_TRACE(capture.capture.id.toStdString());
        // The canvas of a 1600-pixel-wide window, in the photo's proportions.
        const double aspect = capture.capture.imageWidth > 0 && capture.capture.imageHeight > 0
            ? double(capture.capture.imageHeight) / capture.capture.imageWidth
            : 0.75;
        // A 4000 x 3000 photo gives 1200 x 900 here, the same as the fallback of 0.75 when a size
        // is missing.
        const QRectF imageRect(0, 0, 1200, 1200 * aspect);
        QImage device(imageRect.size().toSize(), QImage::Format_ARGB32_Premultiplied);
        const SketchDocumentPainter painter(imageRect, document);
        const SketchDocumentPainter::Plan plan = painter.planFor(&device);
        QList<QRectF> plates;
        // The values and laser chips of lines, which keep clear of the whole disc with its ring.
        QList<QRectF> linePlates;
        QList<QRectF> discs;
        for (std::size_t index = 0; index < plan.size(); ++index) {
            if (plan.labelPlate(index)) {
                plates.append(*plan.labelPlate(index));
                // The element is optional, so its kind is read only after it is known to exist; a
                // plate without one still counts in `plates`.
                const std::optional<SketchSelection> &element = plan.owner(index).element;
                if (element && element->kind == SketchElementKind::line)
                    linePlates.append(*plan.labelPlate(index));
            }
            if (plan.markerGlyph(index))
                discs.append(*plan.markerGlyph(index));
        }
        checkedMarkers += int(discs.size());
        const double ring = sketchMarkerBadgeRadius(painter.strokeScale());
        for (const QRectF &disc : discs) {
            // The comparison uses the square around the ring, so a plate that only enters a corner
            // of that square counts as a crossing too.
            const QRectF badge(disc.center() - QPointF(ring, ring), disc.center() + QPointF(ring, ring));
            for (const QRectF &plate : linePlates)
                EXPECT_FALSE(plate.intersects(badge)) << "line label " << plate.x() << "," << plate.y();
        }
        for (const QRectF &disc : discs) {
            for (const QRectF &plate : plates)
                EXPECT_FALSE(plate.intersects(disc)) << "label " << plate.x() << "," << plate.y() << " "
                                                     << plate.width() << "x" << plate.height() << " over disc "
                                                     << disc.x() << "," << disc.y();
        }
    }
    // If no capture yielded a disc, the loops above would compare nothing and pass; at least five
    // discs must have been checked.
    EXPECT_GT(checkedMarkers, 4);
    // Disposal is waited for, so the package is done with before the test returns.
    awaitBlocking(package->dispose());
}

} // namespace
