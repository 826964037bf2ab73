#pragma once

// The 2D geometry of an ASCII DXF drawing and its rendering as a line drawing on paper.
//
// Reading is one streaming pass over the bytes: they are decoded as UTF-8 in chunks (malformed
// sequences replaced), split into lines, paired into (group code, value) pairs and walked section by
// section; entities of the ENTITIES section become primitives as soon as they are complete. Neither
// the whole text nor the list of pairs is ever held, nor more than the first 64 Ki characters of a
// line: no code or value the reader uses is that long, so a longer line reads as an unusable one. Anything outside the supported subset (LINE,
// CIRCLE, ARC, LWPOLYLINE, POLYLINE with VERTEX) is ignored, and values that are not finite numbers
// count as missing.
//
// Reentrant: reading and rendering run on any thread (the import runs them on a worker).
// Failures: FloorPlanImportException with the kinds and Slovenian messages of the import.

#include "src/floor_plan/png_image.h"

#include <QByteArrayView>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>

#include <functional>
#include <memory>
#include <vector>

// A drawable piece in drawing units (Y up). Segments run from `start` to `end`; circles and arcs have
// their centre in `start` and their `radius`; an arc keeps its angles in degrees counter-clockwise
// from +X in `end` (start angle, end angle), which keeps the record at 48 bytes for large drawings.
struct DxfPrimitive
{
    enum class Kind : unsigned char { segment, circle, arc };

    Kind kind = Kind::segment;
    QPointF start;
    QPointF end;
    double radius = 0;

    static DxfPrimitive segment(QPointF start, QPointF end) { return { Kind::segment, start, end, 0 }; }
    static DxfPrimitive circle(QPointF center, double radius) { return { Kind::circle, center, {}, radius }; }
    static DxfPrimitive arc(QPointF center, double radius, double startAngle, double endAngle)
    {
        return { Kind::arc, center, { startAngle, endAngle }, radius };
    }

    double startAngle() const { return kind == Kind::arc ? end.x() : 0; }
    double endAngle() const { return kind == Kind::arc ? end.y() : 0; }

    // The rectangle in drawing units: the two points of a segment, the whole circle of a circle or an arc.
    // Left is the smallest x, top the smallest y (the rectangle is not flipped).
    QRectF bounds() const;

    bool operator==(const DxfPrimitive &) const = default;
};

// The points of an LWPOLYLINE or a POLYLINE run, kept as points (16 bytes each) rather than as
// segments: `vertexCount` (at least 2) points from `firstVertex` of the drawing's vertices, joined
// in order, and the last back to the first when `closed` (only with 3 or more). It comes after the
// first `primitivesBefore` primitives in file order.
struct DxfPolyline
{
    size_t firstVertex = 0;
    size_t vertexCount = 0;
    size_t primitivesBefore = 0;
    bool closed = false;
};

// Where the drawing goes on the canvas.
struct DxfTransform
{
    QSize canvasSize;
    double scale = 0; // pixels per `unit` drawing units
    // A power of two: 1 unless the drawing's extent lies far from ordinary numbers (below about
    // 1e-150 or above 1e150), whose scale would not be a finite number otherwise.
    double unit = 1;
    double penWidth = 0; // pixels
    double left = 0; // smallest x of the bounds
    double top = 0; // largest y of the bounds
    // The entities left out (by the index forEachEntity gives them, curves first); none: all are
    // drawn. `leftOut` counts them (a polyline is one).
    std::shared_ptr<const std::vector<bool>> omitted;
    size_t leftOut = 0;
    // What is drawn lies spread out (DxfBody::spreadOut).
    bool spreadOut = false;

    static constexpr double margin = 72;
    // The pen in pixels: the same on the 2400-pixel sheet whatever unit the drawing uses.
    static constexpr double pen = 2;

    // Image point of a drawing point: the Y axis flips, the drawing starts at the top-left margin.
    QPointF point(QPointF p) const
    {
        return { (p.x() - left) * unit * scale + margin, (top - p.y()) * unit * scale + margin };
    }
    // A length in drawing units in pixels.
    double pixels(double length) const { return length * unit * scale; }
};

// The part of a drawing that is drawn: all of it, or without entities far from the plan.
struct DxfBody
{
    QRectF bounds; // of what is drawn (not flipped)
    std::shared_ptr<const std::vector<bool>> omitted; // as DxfTransform's; none: everything is drawn
    size_t leftOut = 0;
    // Clusters far apart are all drawn, or what is drawn fills little of its extent: the plan is
    // small in the picture, and the user is told why.
    bool spreadOut = false;
};

class DxfDrawing
{
public:
    static constexpr unsigned paperColor = 0xFFF8F5EF;
    static constexpr unsigned inkColor = 0xFF17202B;
    static constexpr qsizetype defaultChunkBytes = qsizetype(1) << 20;

    // Reads the drawable primitives of the model (entities of the ENTITIES section without group
    // code 67 = 1; those of a layout's sheet are never drawn). A text that begins with the binary DXF
    // sentinel: dxfRefusalText(binary) (unsupportedDxf); bytes that begin as a DWG file does:
    // dxfRefusalText(dwg) (unsupportedDwg); no primitive at all: the text of its cause
    // (unsupportedDxf; a model of block inserts only, 3D bodies only, geometry on the sheet only,
    // hatches only, texts only, else nothingDrawable).
    // `chunkBytes`: how many bytes are decoded at a time (at least 4, the longest UTF-8 sequence).
    // `cancelled` is asked before each chunk; returning true: OperationCancelledException.
    using CancelCheck = std::function<bool()>;
    static DxfDrawing read(
        QByteArrayView bytes, qsizetype chunkBytes = defaultChunkBytes, const CancelCheck &cancelled = {});

    // Every piece in file order, a polyline as its segments: never empty for a drawing that `read`
    // returned. Built on each call (the drawing keeps polylines as points).
    std::vector<DxfPrimitive> primitives() const;
    // Lines, circles and arcs, and the polylines over the vertices, as kept.
    const std::vector<DxfPrimitive> &curves() const { return m_primitives; }
    const std::vector<DxfPolyline> &polylines() const { return m_polylines; }
    const std::vector<QPointF> &vertices() const { return m_vertices; }

    // The union of the primitives' bounds (not flipped: top is the smallest y).
    QRectF bounds() const;

    // What is drawn, judged by where the ink lies. Entities that touch, overlap or enclose one
    // another, or lie within one and a half times their own size of each other, are one cluster
    // (found on grids of cells, in time linear in the entities). Before that, the largest entities
    // that each reach more than 250 times further than all smaller ones together (a line to a far
    // point) are left out, when they are no more than the entities they dwarf. The plan is the
    // cluster of most ink among those of more than one stroke, with every cluster whose extent
    // overlaps or encloses it; a cluster apart from it is left out when it is a lone stroke or small
    // beside the plan (at most a fifth of its ink and half its size), and drawn otherwise: the
    // drawing is then spread out, as it is when the kept clusters fill less than 2 % of their extent
    // or what stays would have no area (everything is drawn). `cancelled` is asked every 65536
    // entities of each pass.
    DxfBody body(const CancelCheck &cancelled = {}) const;

    // The canvas for these bounds: the long side 2400 pixels, the short side at least 900, a margin of
    // 72 pixels, the drawing undistorted. Bounds that are not finite or not positive in both sides, or
    // that give a scale that is not finite: "DXF nima veljavnih meja tlorisa." (unsupportedDxf).
    static DxfTransform transformFor(const QRectF &bounds);
    // The canvas for the body, leaving out what it leaves out.
    DxfTransform transform(const CancelCheck &cancelled = {}) const;

    // The summed length in canvas pixels of the primitives' strokes under `transform`, each counted
    // with the pen's width on top (a dot of a zero-length segment costs that much).
    double inkLength(const DxfTransform &transform) const;

    // What drawing costs, in pixels the rasteriser visits: each stroke (a segment, or a chord of a
    // circle or an arc) about the pixels of the rows it covers as the rasteriser cuts them, whatever
    // its direction, plus a fixed cost per stroke, so that millions of tiny strokes count as well as
    // long ones.
    // `cancelled` is asked every 65536 primitives, polylines or segments.
    double drawCost(const DxfTransform &transform, const CancelCheck &cancelled = {}) const;
    // The most a drawing may cost: about two seconds on one core of an ordinary computer (a typical
    // plan of 100 MB costs 45 % of it). A drawing beyond it would keep a worker busy for long, so it
    // is refused before drawing starts.
    static constexpr double maxDrawCost = 360e6;
    // The cost of one stroke beside its pixels: its set-up and its check for cancellation.
    static constexpr double strokeCost = 40;

    // The drawing on paper with a round anti-aliased pen, in one ink: each stroke is rasterised on
    // its own into a coverage mask (where strokes meet, the darker coverage wins), so the time grows
    // with the pixels drawn and never with the crossings of many strokes. A drawing that costs more
    // than maxDrawCost: "DXF je preveč zapleten za predogled. Izvozi ga kot PDF ali ga poenostavi."
    // (drawingTooComplex), before anything is drawn. `cancelled` is asked between primitives and
    // polylines (and every few thousand segments of a long one); returning true:
    // OperationCancelledException.
    QImage draw(const CancelCheck &cancelled = {}) const { return draw(transform(), cancelled); }
    QImage draw(const DxfTransform &transform, const CancelCheck &cancelled = {}) const;
    // `draw` as PNG; no PNG: "DXF predogleda ni bilo mogoče pripraviti." (unreadableFile).
    PngImage render(const CancelCheck &cancelled = {}) const { return render(transform(), cancelled); }
    PngImage render(const DxfTransform &transform, const CancelCheck &cancelled = {}) const;

private:
    // Every entity, the curves then the polylines: `visit(bounds, length in drawing units, index)`, a
    // polyline as one; the index counts the curves first.
    template <typename Visit> void forEachEntity(Visit visit) const;
    double polylineLength(const DxfPolyline &polyline) const;
    static bool drawsEntity(const DxfTransform &transform, size_t entity);
    bool drawsPrimitive(const DxfTransform &transform, size_t index) const;
    bool drawsPolyline(const DxfTransform &transform, size_t index) const;

    DxfDrawing(std::vector<DxfPrimitive> primitives, std::vector<DxfPolyline> polylines, std::vector<QPointF> vertices)
        : m_primitives(std::move(primitives))
        , m_polylines(std::move(polylines))
        , m_vertices(std::move(vertices))
    {
    }

    std::vector<DxfPrimitive> m_primitives;
    std::vector<DxfPolyline> m_polylines;
    std::vector<QPointF> m_vertices;
};
