/*
 * Lets an identical repaint reuse a finished image instead of drawing again. A lookup compares
 * complete keys and moves a hit to the back of a short list, so the front entry is the one unused
 * for longest and the first to give way when a new image is stored. One mutex guards both
 * operations on the list, which the whole process shares.
 */
#include "rendering/sketch_layer_cache.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::size_t kKeptDrawings = 2;

bool samePoints(const std::optional<NormalizedPoint> &a, const std::optional<NormalizedPoint> &b)
{
    // Two absent points count as equal; one present and one absent do not.
    if (!a || !b)
        return !a && !b;
    return a->x == b->x && a->y == b->y;
}

bool sameOptions(const SketchPaintOptions &a, const SketchPaintOptions &b)
{
    if (a.draftAreaPoints.size() != b.draftAreaPoints.size())
        return false;
    for (qsizetype i = 0; i < a.draftAreaPoints.size(); ++i) {
        if (!samePoints(a.draftAreaPoints[i], b.draftAreaPoints[i]))
            return false;
    }
    return a.selection == b.selection && samePoints(a.draftLineStart, b.draftLineStart)
        && samePoints(a.draftLineEnd, b.draftLineEnd) && a.accentColor == b.accentColor
        && a.zoomScale == b.zoomScale && a.compact == b.compact && a.hiddenLineIds == b.hiddenLineIds
        && a.highlightedLineIndices == b.highlightedLineIndices && a.dimOthers == b.dimOthers
        && a.showMeasurementUnits == b.showMeasurementUnits;
}

} // namespace

bool SketchLayerKey::matches(const SketchLayerKey &other) const
{
    // Checking owner_before both ways compares the shared object's ownership, not its content, so
    // an equal copy of a document misses.
    return !document.expired() && !document.owner_before(other.document)
        && !other.document.owner_before(document) && imageRect == other.imageRect
        && transform == other.transform && area == other.area && dpiX == other.dpiX && dpiY == other.dpiY
        && hints == other.hints && direction == other.direction && sameOptions(options, other.options);
}

QImage SketchLayerCache::find(const SketchLayerKey &key)
{
    const std::lock_guard lock(m_mutex);
    for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
        if (entry->key.matches(key)) {
            // The latest use goes to the back.
            std::rotate(entry, entry + 1, m_entries.end());
            return m_entries.back().image;
        }
    }
    // A null image tells the caller that nothing matched.
    return {};
}

void SketchLayerCache::keep(SketchLayerKey key, QImage image)
{
    const std::lock_guard lock(m_mutex);
    // Expired entries go first, so that a dead drawing does not cost a live one its place.
    std::erase_if(m_entries, [](const Entry &entry) { return entry.key.document.expired(); });
    if (m_entries.size() >= kKeptDrawings)
        m_entries.erase(m_entries.begin());
    m_entries.push_back(Entry{std::move(key), std::move(image)});
}

SketchLayerCache &sketchLayerCache()
{
    static SketchLayerCache cache;
    return cache;
}
