#pragma once

#include "contract/measurement_document.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QRectF>
#include <QSizeF>
#include <QStringList>

#include <array>
#include <deque>
#include <vector>

class QPaintDevice;
class QPainter;

// Texts and plates of the sketch's labels: value labels of measured lines with their placement,
// area texts, text notes and marker captions. Everything here belongs to one paint of the sketch
// painter; only a layout cache its caller owns is kept between paints.

// "brez merila" for an area without scale; else area (m², two decimals) and perimeter (m, two
// decimals) joined by " m² · " … " m", or by " · " alone without units.
QString viewerAreaMeasurementLabel(const SketchArea &area, bool showUnits);
// The area's label, a line break and its measurement text.
QString viewerAreaLabel(const SketchArea &area, bool showUnits);

// `center` moved so that a label of `size` stays inside `rect`; a label larger than the rectangle
// is centred on it in that direction.
QPointF fitSketchLabelCenter(QPointF center, QSizeF size, const QRectF &rect);

// The sixteen value-label centres in trial order: along the normal at ±24, ±50 … ±154 scale units,
// then four diagonal positions 62 units along the line and 24 across.
std::array<QPointF, 16> valueLabelCandidates(QPointF center, QPointF normal, QPointF tangent, double scale);

// Plates of the value labels placed so far on one layer, each grown by `margin` on every side.
// Kept in a grid of cells, so a query looks only at plates near it.
class SketchLabelOccupancy
{
public:
    SketchLabelOccupancy(double margin, double cellSize);

    void add(const QRectF &plate);
    // Sum of the areas in which the grown plates overlap `plate`.
    double overlapArea(const QRectF &plate) const;
    const QList<QRectF> &grownPlates() const { return m_plates; }

private:
    struct CellRange
    {
        qint64 left;
        qint64 top;
        qint64 right;
        qint64 bottom;
    };
    CellRange cellsOf(const QRectF &rect) const;
    static quint64 cellKey(qint64 column, qint64 row);

    double m_margin;
    double m_cellSize;
    QList<QRectF> m_plates;
    QHash<quint64, QList<int>> m_cells;
    mutable std::vector<quint32> m_visitedStamp;
    mutable quint32 m_stamp = 0;
};

// The centre among `candidates` whose plate of `plateSize` lies inside `imageRect` (top-left and
// bottom-right corners) with the least overlap with `occupied`, the earliest among equals; the
// first candidate when none lies inside.
QPointF chooseValueLabelCenter(const std::array<QPointF, 16> &candidates, QSizeF plateSize, const QRectF &imageRect,
                               const SketchLabelOccupancy &occupied);

// A font for sketch drawing with its metrics on the typesetter's paint device.
struct SketchFont
{
    QFont font;
    QFontMetricsF metrics;
};

// A label's text laid out for its plate: at most three lines no wider than 260 scale units, the
// last ending in "…" when text is left over. `size` is the text block's size.
struct SketchLabelText
{
    // The font it was measured with, for the laying-out thread; drawing takes the drawing
    // typesetter's own font of the same pixel size and weight.
    QFont font;
    double pixelSize = 0;
    int weight = 400;
    QStringList lines;
    QSizeF size;
    double lineHeight = 0;
    double ascent = 0;
    SketchLineVisualStyle style = SketchLineVisualStyle::pelvarPrecision;
};

// What a label's layout depends on: its text, font size and weight, style, width limit and the
// device's resolution.
struct SketchLabelLayoutKey
{
    QString text;
    double pixelSize = 0;
    int weight = 0;
    SketchLineVisualStyle style = SketchLineVisualStyle::pelvarPrecision;
    double maxWidth = 0;
    int dpiX = 0;
    int dpiY = 0;

    friend bool operator==(const SketchLabelLayoutKey &, const SketchLabelLayoutKey &) = default;
};
size_t qHash(const SketchLabelLayoutKey &key, size_t seed = 0);

// Label layouts kept from one plan to the next, for repeated plans of a changing sketch; a label
// whose text, font or scale changes is laid out anew. One thread only (fonts are not shared between
// threads). Layouts not used since the last turnover are dropped at the next one, when half the
// limit is reached.
class SketchLabelLayoutCache
{
public:
    explicit SketchLabelLayoutCache(qsizetype limit = 4096);

    // The kept layout of `key`, else none.
    const SketchLabelText *find(const SketchLabelLayoutKey &key);
    void keep(const SketchLabelLayoutKey &key, const SketchLabelText &text);
    qsizetype size() const { return m_recent.size() + m_older.size(); }

private:
    qsizetype m_limit;
    // Layouts used since the last turnover, and those used only before it.
    QHash<SketchLabelLayoutKey, SketchLabelText> m_recent;
    QHash<SketchLabelLayoutKey, SketchLabelText> m_older;
};

// Lays out and draws label plates at one stroke scale, with fonts resolved for one paint device.
// Fonts are made once per family, size and weight and kept for the typesetter's life (one paint).
class SketchLabelTypesetter
{
public:
    SketchLabelTypesetter(QPaintDevice *device, double scale);

    // Layouts are looked up in and kept in `cache` from now on; none: laid out every time.
    void setLayoutCache(SketchLabelLayoutCache *cache) { m_layouts = cache; }

    double scale() const { return m_scale; }

    // Text of `baseSize` in the style's label font (family "SourceSansPro").
    SketchLabelText layout(const QString &text, double baseSize,
                           SketchLineVisualStyle style = SketchLineVisualStyle::pelvarPrecision) const;
    // The plate around the text, centred on `center`, padded by the style's label padding.
    QSizeF plateSize(const SketchLabelText &text) const;
    QRectF plateRect(QPointF center, const SketchLabelText &text) const;
    // Fills and borders the plate and writes the text in white; the fill and the text take
    // `opacity`, the border keeps `borderColor` as given. Returns the plate rectangle.
    QRectF draw(QPainter &painter, QPointF center, const SketchLabelText &text, const QColor &borderColor,
                double opacity = 1) const;

    // A font of `pixelSize` canvas units (already scaled) and CSS weight `weight` (100..900).
    const SketchFont &font(const QString &family, double pixelSize, int weight) const;
    // Sets the font of font() and writes one line of text with its baseline starting at `origin` in
    // the painter's pen: the pixels QPainter::drawText draws, but the text is shaped once per thread
    // and font and its glyphs kept for the next time. The painter paints the typesetter's device.
    void drawText(QPainter &painter, QPointF origin, const QString &text, const QString &family, double pixelSize,
                  int weight) const;

private:
    struct CachedFont
    {
        QString family;
        double pixelSize;
        int weight;
        SketchFont font;
        // The face of the font as a painter last resolved it, for drawing kept glyphs.
        mutable QFont rawFontFor = {};
        mutable QRawFont rawFont = {};
    };

    const CachedFont &cachedFont(const QString &family, double pixelSize, int weight) const;

    SketchLabelText layoutNow(const QString &text, double baseSize, SketchLineVisualStyle style) const;

    QPaintDevice *m_device;
    double m_dpi;
    double m_scale;
    mutable std::deque<CachedFont> m_fonts;
    SketchLabelLayoutCache *m_layouts = nullptr;
};
