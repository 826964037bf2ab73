#include "rendering/viewer_measurement_labels.h"

#include "contract/decimal_format.h"
#include "rendering/sketch_line_visual_renderer.h"
#include "resources/bundled_fonts.h"

#include <QCoreApplication>
#include <QGlyphRun>
#include <QHash>
#include <QRawFont>
#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace {

constexpr int kMaxLabelLines = 3;
constexpr double kMaxLabelWidth = 260;
constexpr QRgb kLabelPlateFill = 0xFF162028;
const QChar kEllipsis(0x2026);

bool cornerInside(QPointF point, const QRectF &rect)
{
    return rect.left() <= point.x() && point.x() < rect.right() && rect.top() <= point.y()
        && point.y() < rect.bottom();
}

// The visual lines of one hard line wrapped at `maxWidth`.
QStringList wrappedLines(const QString &text, const QFont &font, QPaintDevice *device, double maxWidth)
{
    QStringList lines;
    QTextLayout layout(text, font, device);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(maxWidth);
        QString part = text.mid(line.textStart(), line.textLength());
        while (part.size() > 1 && part.back().isSpace())
            part.chop(1);
        lines.append(part);
    }
    layout.endLayout();
    return lines;
}

// What a line of text is shaped for: the text, the painter's font (by its key: a QFont would keep
// the font engines it resolved alive past their thread's font cache) and the device's resolution.
struct ShapedTextKey
{
    QString text;
    QString font;
    int dpiX = 0;
    int dpiY = 0;

    friend bool operator==(const ShapedTextKey &, const ShapedTextKey &) = default;
};

size_t qHash(const ShapedTextKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.font, key.dpiX, key.dpiY);
}

// A shaped line: its glyphs in the font's own face and their places from the start of the baseline.
// Not kept: text that needs another face or the text engine's own handling, drawn by drawText.
struct ShapedText
{
    bool kept = false;
    QList<quint32> glyphs;
    QList<QPointF> positions;
};

// The lines shaped on one thread. Holds no fonts, so it may go at any time; lines not used since the
// last turnover are dropped at the next, when half the limit is reached.
class ShapedTextCache
{
public:
    static constexpr qsizetype kLimit = 4096;

    std::optional<ShapedText> find(const ShapedTextKey &key)
    {
        if (const auto found = m_recent.constFind(key); found != m_recent.constEnd())
            return found.value();
        const auto older = m_older.find(key);
        if (older == m_older.end())
            return std::nullopt;
        ShapedText text = older.value();
        m_older.erase(older);
        keep(key, text);
        return text;
    }

    void keep(const ShapedTextKey &key, const ShapedText &text)
    {
        if (m_recent.size() >= kLimit / 2)
            m_older = std::exchange(m_recent, {});
        m_recent.insert(key, text);
    }

private:
    QHash<ShapedTextKey, ShapedText> m_recent;
    QHash<ShapedTextKey, ShapedText> m_older;
};

ShapedTextCache &shapedTexts()
{
    thread_local ShapedTextCache cache;
    return cache;
}

// Raw fonts made on this thread, by the font resolved for a device and the device's resolution:
// making one looks the font up anew. A font's engine belongs to the thread that made it.
class RawFontCache
{
public:
    ~RawFontCache()
    {
        // At exit, after the application, the font engines are not released: their font database is gone.
        if (!QCoreApplication::instance())
            (void)new QHash<QString, QRawFont>(std::move(m_fonts));
    }

    QRawFont find(const QFont &font, int dpiX, int dpiY)
    {
        const QString key = font.key() + QLatin1Char('@') + QString::number(dpiX) + QLatin1Char('x')
            + QString::number(dpiY);
        if (const auto found = m_fonts.constFind(key); found != m_fonts.constEnd())
            return *found;
        if (m_fonts.size() >= kLimit)
            m_fonts.clear();
        const QRawFont made = QRawFont::fromFont(font);
        m_fonts.insert(key, made);
        return made;
    }

private:
    static constexpr qsizetype kLimit = 64;
    QHash<QString, QRawFont> m_fonts;
};

QRawFont threadRawFont(const QFont &font, int dpiX, int dpiY)
{
    thread_local RawFontCache cache;
    return cache.find(font, dpiX, dpiY);
}

// Whether drawText lays `text` out as one left-to-right run of a QTextLayout: no controls, tabs or
// right-to-left characters.
bool plainLine(const QString &text)
{
    for (const QChar character : text) {
        if (character.category() == QChar::Other_Control || character.category() == QChar::Other_Format)
            return false;
        switch (character.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
        case QChar::DirAN:
            return false;
        default:
            break;
        }
    }
    return true;
}

// Shapes one line in `font` (resolved for `device`) as drawText does; kept when every glyph is in
// `face`, the font's own face.
ShapedText shapeLine(const QString &text, const QFont &font, QPaintDevice *device, const QRawFont &face)
{
    ShapedText shaped;
    if (!face.isValid() || !plainLine(text))
        return shaped;
    QTextLayout layout(text, font, device);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return shaped;
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() > 1 || (runs.size() == 1 && runs.front().rawFont() != face))
        return shaped;
    if (!runs.isEmpty()) {
        // The layout's baseline lies at the line's ascent; glyph places are whole 64ths, and so is the
        // ascent, so the shift is exact.
        const QPointF baseline(line.x(), line.y() + line.ascent());
        shaped.glyphs = runs.front().glyphIndexes();
        shaped.positions = runs.front().positions();
        for (QPointF &position : shaped.positions)
            position -= baseline;
    }
    shaped.kept = true;
    return shaped;
}

// Whether the raster engine draws glyphs of `face` under `transform` from its glyph cache rather than
// filling their outlines, which it does for glyphs larger than QT_MAX_CACHED_GLYPH_SIZE (64 pixels
// unless set) and under projections. Kept glyphs are drawn only from the cache; the outlines Qt fills
// for drawText and for glyph runs are made apart and may differ.
bool drawsFromGlyphCache(const QRawFont &face, const QTransform &transform)
{
    static const double largest = [] {
        bool set = false;
        const int size = qEnvironmentVariableIntValue("QT_MAX_CACHED_GLYPH_SIZE", &set);
        return set ? double(size) : 64.0;
    }();
    if (!face.isValid() || transform.type() >= QTransform::TxProject)
        return false;
    const double size = face.pixelSize();
    // A hair below the limit, so that rounding never puts the two on different sides of it.
    return size * size * std::abs(transform.determinant()) <= largest * largest * (1 - 1e-9);
}

// drawText starts its text at whole 64ths of a unit, cut towards zero.
double textStart(double coordinate)
{
    return double(int(coordinate * 64)) / 64;
}

} // namespace

QString viewerAreaMeasurementLabel(const SketchArea &area, bool showUnits)
{
    const std::optional<double> areaMm2 = area.areaMm2();
    const std::optional<double> perimeterMm = area.perimeterMm();
    if (!areaMm2 || !perimeterMm)
        return QStringLiteral("brez merila");
    const QString areaText = formatFixedDecimal(*areaMm2 / 1'000'000, 2);
    const QString perimeterText = formatFixedDecimal(*perimeterMm / 1000, 2);
    if (showUnits)
        return areaText + QStringLiteral(" m² · ") + perimeterText + QStringLiteral(" m");
    return areaText + QStringLiteral(" · ") + perimeterText;
}

QString viewerAreaLabel(const SketchArea &area, bool showUnits)
{
    return area.label + u'\n' + viewerAreaMeasurementLabel(area, showUnits);
}

QPointF fitSketchLabelCenter(QPointF center, QSizeF size, const QRectF &rect)
{
    const double halfWidth = std::min(size.width(), rect.width()) / 2;
    const double halfHeight = std::min(size.height(), rect.height()) / 2;
    return QPointF(std::clamp(center.x(), rect.left() + halfWidth, rect.right() - halfWidth),
                   std::clamp(center.y(), rect.top() + halfHeight, rect.bottom() - halfHeight));
}

std::array<QPointF, 16> valueLabelCandidates(QPointF center, QPointF normal, QPointF tangent, double scale)
{
    std::array<QPointF, 16> candidates;
    std::size_t next = 0;
    for (const double step : {24.0, 50.0, 76.0, 102.0, 128.0, 154.0}) {
        candidates[next++] = center + normal * step * scale;
        candidates[next++] = center - normal * step * scale;
    }
    const QPointF along = tangent * 62 * scale;
    const QPointF across = normal * 24 * scale;
    candidates[next++] = center + along + across;
    candidates[next++] = center - along + across;
    candidates[next++] = center + along - across;
    candidates[next++] = center - along - across;
    return candidates;
}

SketchLabelOccupancy::SketchLabelOccupancy(double margin, double cellSize)
    : m_margin(margin)
    , m_cellSize(cellSize > 0 ? cellSize : 1)
{
}

SketchLabelOccupancy::CellRange SketchLabelOccupancy::cellsOf(const QRectF &rect) const
{
    const auto cell = [this](double coordinate) { return qint64(std::floor(coordinate / m_cellSize)); };
    return CellRange{cell(rect.left()), cell(rect.top()), cell(rect.right()), cell(rect.bottom())};
}

quint64 SketchLabelOccupancy::cellKey(qint64 column, qint64 row)
{
    return (quint64(quint32(qint32(column))) << 32) | quint64(quint32(qint32(row)));
}

void SketchLabelOccupancy::add(const QRectF &plate)
{
    const QRectF grown = plate.adjusted(-m_margin, -m_margin, m_margin, m_margin);
    if (!std::isfinite(grown.left()) || !std::isfinite(grown.right()) || !std::isfinite(grown.top())
        || !std::isfinite(grown.bottom()))
        return;
    const int index = int(m_plates.size());
    m_plates.append(grown);
    m_visitedStamp.push_back(0);
    const CellRange cells = cellsOf(grown);
    for (qint64 row = cells.top; row <= cells.bottom; ++row) {
        for (qint64 column = cells.left; column <= cells.right; ++column)
            m_cells[cellKey(column, row)].append(index);
    }
}

double SketchLabelOccupancy::overlapArea(const QRectF &plate) const
{
    if (m_plates.isEmpty())
        return 0;
    ++m_stamp;
    double sum = 0;
    const CellRange cells = cellsOf(plate);
    for (qint64 row = cells.top; row <= cells.bottom; ++row) {
        for (qint64 column = cells.left; column <= cells.right; ++column) {
            const auto found = m_cells.constFind(cellKey(column, row));
            if (found == m_cells.constEnd())
                continue;
            for (const int index : *found) {
                if (m_visitedStamp[std::size_t(index)] == m_stamp)
                    continue;
                m_visitedStamp[std::size_t(index)] = m_stamp;
                const QRectF overlap = m_plates[index].intersected(plate);
                if (!overlap.isEmpty())
                    sum += overlap.width() * overlap.height();
            }
        }
    }
    return sum;
}

QPointF chooseValueLabelCenter(const std::array<QPointF, 16> &candidates, QSizeF plateSize, const QRectF &imageRect,
                               const SketchLabelOccupancy &occupied)
{
    QPointF chosen = candidates.front();
    double best = std::numeric_limits<double>::infinity();
    for (const QPointF &candidate : candidates) {
        const QRectF plate(candidate.x() - plateSize.width() / 2, candidate.y() - plateSize.height() / 2,
                           plateSize.width(), plateSize.height());
        if (!cornerInside(plate.topLeft(), imageRect) || !cornerInside(plate.bottomRight(), imageRect))
            continue;
        const double score = occupied.overlapArea(plate);
        if (score < best) {
            best = score;
            chosen = candidate;
        }
        if (score == 0)
            break;
    }
    return chosen;
}

SketchLabelTypesetter::SketchLabelTypesetter(QPaintDevice *device, double scale)
    : m_device(device)
    , m_dpi(device && device->logicalDpiY() > 0 ? device->logicalDpiY() : 96)
    , m_scale(scale)
{
}

const SketchFont &SketchLabelTypesetter::font(const QString &family, double pixelSize, int weight) const
{
    return cachedFont(family, pixelSize, weight).font;
}

const SketchLabelTypesetter::CachedFont &SketchLabelTypesetter::cachedFont(const QString &family, double pixelSize,
                                                                          int weight) const
{
    for (const CachedFont &cached : m_fonts) {
        if (cached.pixelSize == pixelSize && cached.weight == weight && cached.family == family)
            return cached;
    }
    QFont font(family);
    font.setPointSizeF(std::max(pixelSize, 0.01) * 72.0 / m_dpi);
    font.setWeight(QFont::Weight(std::clamp(weight, 100, 900)));
    font.setHintingPreference(QFont::PreferNoHinting);
    m_fonts.push_back(CachedFont{family, pixelSize, weight, SketchFont{font, QFontMetricsF(font, m_device)}});
    return m_fonts.back();
}

void SketchLabelTypesetter::drawText(QPainter &painter, QPointF origin, const QString &text, const QString &family,
                                     double pixelSize, int weight) const
{
    const CachedFont &cached = cachedFont(family, pixelSize, weight);
    painter.setFont(cached.font.font);
    QPaintDevice *device = painter.device();
    // Kept lines hold no right-to-left characters: laid out alike left to right and in the automatic
    // direction.
    if (!device || painter.layoutDirection() == Qt::RightToLeft) {
        painter.drawText(origin, text);
        return;
    }
    // The painter's font is ours resolved against its device's font and resolution.
    const QFont &used = painter.font();
    if (!cached.rawFont.isValid() || cached.rawFontFor != used) {
        cached.rawFontFor = used;
        cached.rawFont = threadRawFont(used, device->logicalDpiX(), device->logicalDpiY());
    }
    if (!drawsFromGlyphCache(cached.rawFont, painter.deviceTransform())) {
        painter.drawText(origin, text);
        return;
    }
    const ShapedTextKey key{text, used.key(), device->logicalDpiX(), device->logicalDpiY()};
    ShapedTextCache &cache = shapedTexts();
    std::optional<ShapedText> shaped = cache.find(key);
    if (!shaped) {
        shaped = shapeLine(text, used, device, cached.rawFont);
        cache.keep(key, *shaped);
    }
    if (!shaped->kept) {
        painter.drawText(origin, text);
        return;
    }
    if (shaped->glyphs.isEmpty())
        return;
    QGlyphRun run;
    run.setRawFont(cached.rawFont);
    run.setGlyphIndexes(shaped->glyphs);
    run.setPositions(shaped->positions);
    // Placed as drawText places its glyphs: through the painter's transform moved to the text's start.
    const QTransform world = painter.worldTransform();
    QTransform moved = world;
    moved.translate(textStart(origin.x()), origin.y());
    painter.setWorldTransform(moved);
    painter.drawGlyphRun(QPointF(0, 0), run);
    painter.setWorldTransform(world);
}

size_t qHash(const SketchLabelLayoutKey &key, size_t seed)
{
    return qHashMulti(seed, key.text, key.pixelSize, key.weight, int(key.style), key.maxWidth, key.dpiX, key.dpiY);
}

SketchLabelLayoutCache::SketchLabelLayoutCache(qsizetype limit)
    : m_limit(std::max<qsizetype>(limit, 2))
{
}

const SketchLabelText *SketchLabelLayoutCache::find(const SketchLabelLayoutKey &key)
{
    if (const auto found = m_recent.constFind(key); found != m_recent.constEnd())
        return &found.value();
    const auto older = m_older.find(key);
    if (older == m_older.end())
        return nullptr;
    // Used again: it survives the next turnover.
    const SketchLabelText text = older.value();
    m_older.erase(older);
    keep(key, text);
    return &m_recent.constFind(key).value();
}

void SketchLabelLayoutCache::keep(const SketchLabelLayoutKey &key, const SketchLabelText &text)
{
    if (m_recent.size() >= m_limit / 2) {
        m_older = std::exchange(m_recent, {});
    }
    m_recent.insert(key, text);
}

SketchLabelText SketchLabelTypesetter::layout(const QString &text, double baseSize, SketchLineVisualStyle style) const
{
    if (!m_layouts)
        return layoutNow(text, baseSize, style);
    const SketchLineVisualMetrics &metrics = sketchLineVisualMetrics(style);
    const SketchLabelLayoutKey key{
        .text = text,
        .pixelSize = baseSize * metrics.labelFontFactor * m_scale,
        .weight = metrics.labelFontWeight,
        .style = style,
        .maxWidth = kMaxLabelWidth * m_scale,
        .dpiX = m_device ? m_device->logicalDpiX() : 0,
        .dpiY = m_device ? m_device->logicalDpiY() : 0,
    };
    if (const SketchLabelText *kept = m_layouts->find(key))
        return *kept;
    SketchLabelText result = layoutNow(text, baseSize, style);
    m_layouts->keep(key, result);
    return result;
}

SketchLabelText SketchLabelTypesetter::layoutNow(const QString &text, double baseSize,
                                                 SketchLineVisualStyle style) const
{
    const SketchLineVisualMetrics &metrics = sketchLineVisualMetrics(style);
    const double pixelSize = baseSize * metrics.labelFontFactor * m_scale;
    const SketchFont &labelFont = font(kSketchLabelFontFamily, pixelSize, metrics.labelFontWeight);
    const QFontMetricsF &fontMetrics = labelFont.metrics;
    const double maxWidth = kMaxLabelWidth * m_scale;

    QStringList lines;
    double intrinsicWidth = 0;
    for (const QString &hardLine : text.split(u'\n')) {
        if (lines.size() > kMaxLabelLines)
            break;
        const double width = fontMetrics.horizontalAdvance(hardLine);
        intrinsicWidth = std::max(intrinsicWidth, width);
        if (width <= maxWidth)
            lines.append(hardLine);
        else
            lines.append(wrappedLines(hardLine, labelFont.font, m_device, maxWidth));
    }
    if (lines.size() > kMaxLabelLines) {
        const QString rest = lines.mid(kMaxLabelLines - 1).join(u' ');
        QString last = fontMetrics.elidedText(rest, Qt::ElideRight, maxWidth);
        if (last == rest) {
            // The rest fits on the line; the ellipsis still marks what is left out.
            last = lines[kMaxLabelLines - 1];
            while (!last.isEmpty() && fontMetrics.horizontalAdvance(last + kEllipsis) > maxWidth)
                last.chop(1);
            last += kEllipsis;
        }
        lines = lines.mid(0, kMaxLabelLines - 1);
        lines.append(last);
    }

    SketchLabelText result;
    result.font = labelFont.font;
    result.pixelSize = pixelSize;
    result.weight = metrics.labelFontWeight;
    result.lines = lines;
    result.lineHeight = fontMetrics.height();
    result.ascent = fontMetrics.ascent();
    result.size = QSizeF(std::min(intrinsicWidth, maxWidth), result.lineHeight * double(lines.size()));
    result.style = style;
    return result;
}

QSizeF SketchLabelTypesetter::plateSize(const SketchLabelText &text) const
{
    const SketchLineVisualMetrics &metrics = sketchLineVisualMetrics(text.style);
    return QSizeF(text.size.width() + metrics.labelPaddingX * m_scale,
                  text.size.height() + metrics.labelPaddingY * m_scale);
}

QRectF SketchLabelTypesetter::plateRect(QPointF center, const SketchLabelText &text) const
{
    const QSizeF size = plateSize(text);
    return QRectF(center.x() - size.width() / 2, center.y() - size.height() / 2, size.width(), size.height());
}

QRectF SketchLabelTypesetter::draw(QPainter &painter, QPointF center, const SketchLabelText &text,
                                   const QColor &borderColor, double opacity) const
{
    const SketchLineVisualMetrics &metrics = sketchLineVisualMetrics(text.style);
    const QRectF plate = plateRect(center, text);
    const double radius = metrics.labelRadius * m_scale;

    painter.setPen(Qt::NoPen);
    painter.setBrush(colorAtOpacity(QColor::fromRgba(kLabelPlateFill), metrics.labelFillOpacity * opacity));
    painter.drawRoundedRect(plate, radius, radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(borderColor, metrics.labelBorderWidth * m_scale));
    painter.drawRoundedRect(plate, radius, radius);

    // Fonts are not shared between threads: each typesetter draws with fonts of its own.
    painter.setPen(colorAtOpacity(QColor(Qt::white), opacity));
    const double left = center.x() - text.size.width() / 2;
    double baseline = center.y() - text.size.height() / 2 + text.ascent;
    for (const QString &line : text.lines) {
        drawText(painter, QPointF(left, baseline), line, kSketchLabelFontFamily, text.pixelSize, text.weight);
        baseline += text.lineHeight;
    }
    return plate;
}
