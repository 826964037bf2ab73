#pragma once

#include "contract/measurement_document.h"
#include "contract/sketch_selection.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSet>
#include <QSizeF>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPaintDevice;
class QPainter;
class SketchLabelLayoutCache;
class SketchLabelOccupancy;
class SketchLabelTypesetter;
struct SketchLabelText;

// The colour of a layer: its custom colour when set ("#RRGGBB", opaque), else its named colour.
QColor sketchLayerColorValue(const SketchLayer &layer);

// The canvas point of a document point (fractions of the image) inside `rect`.
QPointF offsetFor(NormalizedPoint point, const QRectF &rect);

// What a caller chooses besides the photo rectangle and the document.
struct SketchPaintOptions
{
    std::optional<SketchSelection> selection;
    // The line being drawn; drawn only when both ends are present.
    std::optional<NormalizedPoint> draftLineStart;
    std::optional<NormalizedPoint> draftLineEnd;
    // Corners of the area being drawn.
    QList<NormalizedPoint> draftAreaPoints;
    // The caller's accent colour; nothing drawn depends on it.
    QColor accentColor = QColor::fromRgba(0xFF1BC5BD);
    // The canvas zoom relative to the fitted view; 1 everywhere else.
    double zoomScale = 1;
    // Thumbnail drawing: lines with their ends only.
    bool compact = false;
    QSet<QString> hiddenLineIds;
    // Lines drawn as selected.
    QSet<int> highlightedLineIndices;
    // Every line neither selected nor highlighted drawn dimmed.
    bool dimOthers = false;
    // Whether values carry their unit; none: the document's own flag.
    std::optional<bool> showMeasurementUnits;
};

// Whose one step of a drawing is: an element of the document as it was drawn (selected or dimmed),
// or the drafts (no element).
struct SketchStepOwner
{
    std::optional<SketchSelection> element;
    bool selected = false;
    bool dimmed = false;

    friend bool operator==(const SketchStepOwner &, const SketchStepOwner &) = default;
};

// The one renderer of a measurement document over its photo, for the canvas, thumbnails, exports,
// reports and previews. Draws every visible layer's areas, lines with their labels, text notes and
// markers, then the drafts, clipped to `imageRect`, onto whatever the QPainter paints.
//
// An immutable value made for one or more paints. Made from a reference, it keeps no state between
// paints and the document must outlive it. Made from a shared document, which must not change while
// it is shared, a drawing onto a QImage is kept per document and inputs (the two most recent), so a
// repaint of the same document with the same options, rectangle and painter setup only composes
// the kept drawing. UI thread (or any one thread that owns the painter's device); the bundled fonts
// must be registered first.
class SketchDocumentPainter
{
public:
    SketchDocumentPainter(const QRectF &imageRect, const MeasurementDocument &document, SketchPaintOptions options = {});
    SketchDocumentPainter(const QRectF &, MeasurementDocument &&, SketchPaintOptions = {}) = delete;
    // A null document draws nothing.
    SketchDocumentPainter(const QRectF &imageRect, std::shared_ptr<const MeasurementDocument> document,
                          SketchPaintOptions options = {});

    // Draws the document; `size` is not used, all geometry comes from the image rectangle. A large
    // drawing on a raster device is done on other threads while the caller waits: onto a QImage
    // without clip in bands of rows side by side on the viewer's worker pool, else on one thread.
    void paint(QPainter &painter, QSizeF size = {}) const;
    // Always true: every rebuild repaints.
    bool shouldRepaint(const SketchDocumentPainter &previous) const;

    const QRectF &imageRect() const { return m_imageRect; }
    const SketchPaintOptions &options() const { return m_options; }

    // The stroke scale every width, radius, offset and font size is multiplied by.
    double strokeScale() const;

private:
    struct DrawStep;

public:
    // A drawing planned once for one device, then drawn in parts by a painter of the same image
    // rectangle and options. It holds copies of what it draws and outlives the painter and document
    // that made it.
    class Plan
    {
    public:
        Plan();
        ~Plan();
        Plan(Plan &&) noexcept;
        Plan &operator=(Plan &&) noexcept;

        // Steps in drawing order: the part of the canvas each may touch (painter coordinates, pens and
        // antialiasing included) and whose it is.
        std::size_t size() const;
        const QRectF &bounds(std::size_t index) const;
        // Rectangles within a step's bounds that together hold all it draws: for a slanting line,
        // boxes along it; else its bounds alone.
        QList<QRectF> cover(std::size_t index) const;
        const SketchStepOwner &owner(std::size_t index) const;
        // The plate of a step that draws a label (a value, chip, caption, area text or note); none
        // for other steps.
        const std::optional<QRectF> &labelPlate(std::size_t index) const;
        // The box of the coloured disc (inside its ring) a marker's step draws its glyph on; none for
        // other steps.
        const std::optional<QRectF> &markerGlyph(std::size_t index) const;

        // The steps [begin, end) of one visible layer (its index among the document's layers), in
        // drawing order; the drafts come after the last layer.
        struct LayerSteps
        {
            qsizetype layer = -1;
            std::size_t begin = 0;
            std::size_t end = 0;
            // Taken from an earlier plan rather than planned anew.
            bool kept = false;
            // Taken from an earlier plan but for the elements drawn with another emphasis, whose steps
            // were planned anew in their places: the offsets of those steps from `begin`, one
            // element's together.
            bool reemphasized = false;
            std::vector<std::size_t> replanned;
        };
        const std::vector<LayerSteps> &layers() const { return m_layers; }

    private:
        friend class SketchDocumentPainter;
        std::vector<DrawStep> m_steps;
        std::vector<LayerSteps> m_layers;
        // The resolution the plan's labels were laid out for.
        int m_dpiX = 0;
        int m_dpiY = 0;
    };

    // Plans the drawing for a painter on `device`, without drawing. Label layouts are taken from and
    // kept in `layouts` when given (the calling thread's own).
    Plan planFor(QPaintDevice *device, SketchLabelLayoutCache *layouts = nullptr) const;
    // Plans like planFor(), but takes the steps of each visible layer that `keeps(layer index)` names
    // from `previous` unchanged. The caller vouches that those layers draw alike in both: `previous`
    // was planned with the same image rectangle, drawing options but for the drafts, document
    // settings and layers, and the same elements of those layers at the same indices with the same
    // emphasis. Layers of `previous` planned for another resolution are planned anew.
    Plan planFor(QPaintDevice *device, const Plan &previous, const std::function<bool(qsizetype)> &keeps,
                 SketchLabelLayoutCache *layouts = nullptr) const;
    // What planReusing() takes of a visible layer of an earlier plan.
    enum class LayerReuse {
        // Nothing: the layer is planned anew.
        plan,
        // Its steps, unchanged.
        keep,
        // Its steps but those of the elements drawn here with another emphasis (selected,
        // highlighted, dimmed), which are planned anew with their value labels where they were
        // placed: no label's place depends on emphasis.
        keepPlaces,
    };
    // Plans like planFor(), taking from `previous` what `reuse(layer index)` says. For a layer kept
    // in any way the caller vouches as for planFor(), but that with `keepPlaces` the elements may
    // differ in emphasis.
    Plan planReusing(QPaintDevice *device, const Plan &previous, const std::function<LayerReuse(qsizetype)> &reuse,
                     SketchLabelLayoutCache *layouts = nullptr) const;
    // Draws the planned steps within `deviceRects` (pixels of the painter's device, not overlapping),
    // each clipped to its rectangle, while the caller waits: onto a large QImage without clip in shares
    // of the rectangles side by side on pool threads, else on one thread. On a device made transparent
    // there first, the pixels inside are those paint() draws there while the painter's transform keeps the axes
    // (no quarter turn: Qt then clips the image rectangle by a path, and two clips together round
    // a level apart).
    void paintParts(QPainter &painter, const Plan &plan, const QList<QRect> &deviceRects) const;

private:
    struct LineLook;
    struct PlanContext;

    bool paintThroughLayer(QPainter &painter) const;
    void drawNow(QPainter &painter) const;
    bool drawInBands(QPainter &painter) const;
    void paintHere(QPainter &painter) const;
    void paintPartsHere(QPainter &painter, const Plan &plan, const QList<QRect> &deviceRects) const;
    // How many steps are planned so far, with the top bit set once planning is over.
    using PlannedSteps = std::atomic<std::size_t>;
    std::size_t mostSteps() const;
    void plan(QPaintDevice *device, std::vector<DrawStep> &steps, PlannedSteps &planned) const;
    // Plans into `result`, taking layers from `previous` as `reuse` says when given.
    void planInto(QPaintDevice *device, Plan &result, const Plan *previous,
                  const std::function<LayerReuse(qsizetype)> &reuse, SketchLabelLayoutCache *layouts) const;
    // Plans anew, in place, the steps of a layer's kept steps [part.begin, part.end) whose element is
    // drawn with another emphasis now. False when an element's steps do not match its earlier ones:
    // the layer is then planned anew.
    bool replanEmphasis(PlanContext &context, const SketchLayer &layer, Plan::LayerSteps &part) const;
    // Whose an element's steps are: the element as these options emphasize it.
    SketchStepOwner ownerOf(SketchElementKind kind, qsizetype index) const;
    void planElement(PlanContext &context, const SketchLayer &layer, const SketchStepOwner &owner,
                     SketchLabelOccupancy &occupied) const;
    // The glyph discs of the markers of every visible layer.
    QList<QRectF> markerGlyphBoxes(double scale) const;
    std::optional<std::pair<QPointF, SketchLabelText>> markerCaption(PlanContext &context,
                                                                      const SketchMarker &marker) const;
    QPointF laserChipCenter(PlanContext &context, const MeasurementLine &line, const SketchLabelText &chip) const;
    void replay(QPainter &painter, const std::vector<DrawStep> &steps, const PlannedSteps &planned) const;
    bool showsUnits() const;
    bool isSelected(SketchElementKind kind, qsizetype index) const;
    QColor elementColor(const QColor &ownColor, const SketchLayer &layer, bool selected) const;
    LineLook lineLook(const MeasurementLine &line) const;
    double lineReach(const LineLook &look, double scale, bool selected) const;

    void planLayer(PlanContext &context, const SketchLayer &layer) const;
    // A label plate with its text; a value label is drawn after everything else of its layer.
    QRectF planLabel(PlanContext &context, QPointF center, SketchLabelText text, const QColor &borderColor,
                     double opacity = 1, bool valueLabel = false) const;
    void planArea(PlanContext &context, const SketchArea &area, const SketchLayer &layer, bool selected) const;
    void planLine(PlanContext &context, const MeasurementLine &line, const SketchLayer &layer,
                  SketchLabelOccupancy &occupied, bool selected, bool dimmed = false) const;
    void planLineLabels(PlanContext &context, const MeasurementLine &line, const LineLook &look, QPointF start,
                        QPointF end, const QColor &color, double opacity, SketchLabelOccupancy &occupied) const;
    void planTextNote(PlanContext &context, const SketchTextNote &note, const SketchLayer &layer,
                      bool selected) const;
    void planMarker(PlanContext &context, const SketchMarker &marker, const SketchLayer &layer, bool selected) const;
    void planDrafts(PlanContext &context) const;
    static void drawDrafts(QPainter &painter, const std::optional<std::pair<QPointF, QPointF>> &line,
                           const QColor &lineColor, const QPolygonF &polyline, SketchLineVisualStyle style,
                           double scale);
    QRectF draftBounds(double scale) const;

    QRectF m_imageRect;
    std::shared_ptr<const MeasurementDocument> m_sharedDocument;
    const MeasurementDocument &m_document;
    SketchPaintOptions m_options;
};
