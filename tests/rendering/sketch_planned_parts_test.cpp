#include "rendering/sketch_document_painter.h"

#include "tests/rendering/painting_support.h"
#include "tests/support/measurement_fixtures.h"

#include <QPainter>
#include <QRegion>
#include <gtest/gtest.h>

#include <functional>

// A drawing planned once and drawn again in parts: each part holds the pixels of the whole drawing,
// and every step's bounds hold what it draws, which redrawing only the changed parts relies on.
namespace {

const QSize kSize(420, 360);
const QRectF kImageRect(20, 10, 380, 330);

MeasurementDocument busyDocument()
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.lines = { fixtures::measuredLine(QStringLiteral("line-1"), { 0.1, 0.5 }, { 0.9, 0.52 }, 1234),
        fixtures::measuredLine(QStringLiteral("line-2"), { 0.3, 0.2 }, { 0.35, 0.9 }, 777),
        fixtures::measuredLine(QStringLiteral("line-3"), { 0.6, 0.15 }, { 0.62, 0.85 }, 4321) };
    document.lines[1].isLocked = true;
    document.areas = { fixtures::area(QStringLiteral("area-1")) };
    document.textNotes = { fixtures::textNote(QStringLiteral("note-1")) };
    document.markers = { fixtures::marker(QStringLiteral("marker-1")) };
    return document;
}

QImage painted(const MeasurementDocument &document, const SketchPaintOptions &options, const QTransform &transform)
{
    QImage image = transparentCanvas(kSize.width(), kSize.height());
    QPainter painter(&image);
    painter.setTransform(transform);
    SketchDocumentPainter(kImageRect, document, options).paint(painter);
    return image;
}

int differingPixels(const QImage &a, const QImage &b)
{
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    }
    return differing;
}

int drawnPixelsIn(const QImage &image, const QList<QRect> &rects)
{
    int drawn = 0;
    for (const QRect &rect : rects) {
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x)
                drawn += qAlpha(image.pixel(x, y)) != 0 ? 1 : 0;
        }
    }
    return drawn;
}

struct PartsCase
{
    const char *name;
    SketchPaintOptions options;
    QTransform transform;
    QList<QRect> parts;
};

TEST(PlannedParts, EachPartHoldsThePixelsOfTheWholeDrawing)
{
    SketchPaintOptions selected;
    selected.selection = SketchSelection { SketchElementKind::line, 1 };
    selected.dimOthers = true;
    selected.highlightedLineIndices = { 2 };
    SketchPaintOptions drafts;
    drafts.draftLineStart = NormalizedPoint { 0.2, 0.3 };
    drafts.draftLineEnd = NormalizedPoint { 0.7, 0.8 };
    drafts.draftAreaPoints = { { 0.1, 0.1 }, { 0.5, 0.12 }, { 0.15, 0.2 } };
    // A half turn and a translation by fractions of a pixel.
    const QTransform turned = QTransform(-1, 0, 0, -1, 0, 0) * QTransform::fromTranslate(420.25, 359.5);
    // Parts do not overlap: each is drawn once.
    const QList<QRect> scattered
        = { QRect(0, 0, 90, 70), QRect(150, 160, 45, 40), QRect(200, 60, 120, 230), QRect(330, 300, 90, 60) };
    const PartsCase cases[] = {
        { "plain, pieces", {}, {}, scattered },
        { "selection, highlight and dimming", selected, QTransform::fromTranslate(0.5, 0.25), scattered },
        { "drafts", drafts, {}, { QRect(40, 20, 200, 130), QRect(240, 20, 100, 300) } },
        { "half turn", selected, turned, scattered },
        { "one part across everything", selected, {}, { QRect(0, 0, kSize.width(), kSize.height()) } },
    };
    const MeasurementDocument document = busyDocument();
    for (const PartsCase &partsCase : cases) {
        SCOPED_TRACE(partsCase.name);
        const QImage whole = painted(document, partsCase.options, partsCase.transform);
        QImage parts = whole.copy();
        const SketchDocumentPainter sketch(kImageRect, document, partsCase.options);
        const SketchDocumentPainter::Plan plan = sketch.planFor(&parts);
        const QList<QRect> &exact = partsCase.parts;
        {
            QPainter clearing(&parts);
            clearing.setCompositionMode(QPainter::CompositionMode_Source);
            for (const QRect &part : exact)
                clearing.fillRect(part, Qt::transparent);
        }
        ASSERT_LT(drawnPixelsIn(parts, exact), drawnPixelsIn(whole, exact));
        QPainter painter(&parts);
        painter.setTransform(partsCase.transform);
        sketch.paintParts(painter, plan, exact);
        painter.end();
        EXPECT_GT(drawnPixelsIn(whole, exact), 500);
        EXPECT_EQ(differingPixels(parts, whole), 0);
    }
}

struct BoundsCase
{
    const char *name;
    std::function<void(MeasurementDocument &, SketchPaintOptions &)> make;
};

// Every pixel a one-element document draws lies within the bounds of its planned steps.
TEST(PlannedParts, EveryStepDrawsWithinItsBounds)
{
    const auto line = [](MeasurementDocument &document) -> MeasurementLine & {
        document.lines = { fixtures::measuredLine(QStringLiteral("line"), { 0.2, 0.3 }, { 0.8, 0.35 }, 2500) };
        return document.lines[0];
    };
    const BoundsCase cases[] = {
        { "selected line",
            [&](MeasurementDocument &d, SketchPaintOptions &o) {
                line(d);
                o.selection = SketchSelection { SketchElementKind::line, 0 };
            } },
        { "dimension with anchors",
            [&](MeasurementDocument &d, SketchPaintOptions &o) {
                MeasurementLine &l = line(d);
                l.isOrthogonalDimension = true;
                l.dimensionStartAnchor = NormalizedPoint { 0.2, 0.5 };
                l.dimensionEndAnchor = NormalizedPoint { 0.8, 0.55 };
                o.selection = SketchSelection { SketchElementKind::line, 0 };
            } },
        { "locked laser line",
            [&](MeasurementDocument &d, SketchPaintOptions &) {
                MeasurementLine &l = line(d);
                l.isLocked = true;
                l.source = MeasurementSource::bluetooth;
                l.laserReference = MeasurementLaserReference::rear;
            } },
        { "selected area",
            [](MeasurementDocument &d, SketchPaintOptions &o) {
                d.areas = { fixtures::area(QStringLiteral("area")) };
                o.selection = SketchSelection { SketchElementKind::area, 0 };
            } },
        { "marker with caption",
            [](MeasurementDocument &d, SketchPaintOptions &) {
                d.markers = { fixtures::marker(QStringLiteral("marker")) };
            } },
        { "text note",
            [](MeasurementDocument &d, SketchPaintOptions &) {
                d.textNotes = { fixtures::textNote(QStringLiteral("note")) };
            } },
        { "draft line",
            [](MeasurementDocument &, SketchPaintOptions &o) {
                o.draftLineStart = NormalizedPoint { 0.3, 0.6 };
                o.draftLineEnd = NormalizedPoint { 0.5, 0.2 };
            } },
        { "draft area with a sharp corner",
            [](MeasurementDocument &, SketchPaintOptions &o) {
                o.draftAreaPoints = { { 0.2, 0.2 }, { 0.8, 0.25 }, { 0.25, 0.3 }, { 0.3, 0.7 } };
            } },
    };
    for (const BoundsCase &boundsCase : cases) {
        SCOPED_TRACE(boundsCase.name);
        MeasurementDocument document = fixtures::emptyDocument();
        SketchPaintOptions options;
        boundsCase.make(document, options);
        const QImage image = painted(document, options, {});
        const SketchDocumentPainter sketch(kImageRect, document, options);
        QImage probe = transparentCanvas(kSize.width(), kSize.height());
        const SketchDocumentPainter::Plan plan = sketch.planFor(&probe);
        QRegion bounds;
        for (std::size_t i = 0; i < plan.size(); ++i)
            bounds += plan.bounds(i).toAlignedRect();
        int drawn = 0;
        int outside = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) == 0)
                    continue;
                ++drawn;
                outside += bounds.contains(QPoint(x, y)) ? 0 : 1;
            }
        }
        EXPECT_GT(drawn, 50);
        EXPECT_EQ(outside, 0);
    }
}

TEST(PlannedParts, StepsNameTheirElementAndItsEmphasis)
{
    const MeasurementDocument document = busyDocument();
    SketchPaintOptions options;
    options.selection = SketchSelection { SketchElementKind::line, 1 };
    options.highlightedLineIndices = { 2 };
    options.dimOthers = true;
    options.draftLineStart = NormalizedPoint { 0.2, 0.3 };
    options.draftLineEnd = NormalizedPoint { 0.7, 0.8 };
    QImage probe = transparentCanvas(kSize.width(), kSize.height());
    const SketchDocumentPainter sketch(kImageRect, document, options);
    const SketchDocumentPainter::Plan plan = sketch.planFor(&probe);

    struct Expected
    {
        std::optional<SketchSelection> element;
        bool selected;
        bool dimmed;
    };
    const Expected expected[] = {
        { SketchSelection { SketchElementKind::line, 0 }, false, true },
        { SketchSelection { SketchElementKind::line, 1 }, true, false },
        { SketchSelection { SketchElementKind::line, 2 }, true, false },
        { SketchSelection { SketchElementKind::area, 0 }, false, false },
        { SketchSelection { SketchElementKind::text, 0 }, false, false },
        { SketchSelection { SketchElementKind::marker, 0 }, false, false },
        { std::nullopt, false, false },
    };
    for (const Expected &element : expected) {
        int steps = 0;
        for (std::size_t i = 0; i < plan.size(); ++i) {
            const SketchStepOwner &owner = plan.owner(i);
            if (owner.element != element.element)
                continue;
            ++steps;
            EXPECT_EQ(owner.selected, element.selected);
            EXPECT_EQ(owner.dimmed, element.dimmed);
        }
        EXPECT_GT(steps, 0) << (element.element ? element.element->index : -1);
    }
}

} // namespace
