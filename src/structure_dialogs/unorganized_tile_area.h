#pragma once

#include "src/package/viewer_models.h"
#include "src/structure_dialogs/unorganized_tile_layout.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QScrollArea>
#include <QSet>
#include <qcorotask.h>

class ViewerUnorganizedGridSelection;
class ViewerUnorganizedTile;

// The scrolling tiles of the unorganized grid (key "viewer-unorganized-grid"). Tiles are made when they
// come near the viewport (a viewport's height above and below it) and kept; their photos are decoded at
// a width of 480 pixels on the viewer's worker pool, a few at a time, the tiles in the viewport first,
// then those near it. Decoded photos beyond the budget are released from the tiles farthest away and
// decoded again when those come near. UI thread.
class ViewerUnorganizedTileArea : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int decodeWidth = 480;
    static constexpr int maxDecodesInFlight = 4;
    // About 83 MB of 480 x 360 photos.
    static constexpr int defaultPhotoBudget = 120;

    // `selection` outlives the area.
    explicit ViewerUnorganizedTileArea(const ViewerUnorganizedGridSelection &selection, QWidget *parent = nullptr);
    ~ViewerUnorganizedTileArea() override;

    // New photos. With `fresh` (another revision), decoded photos are dropped; otherwise a photo
    // already decoded for the same file is kept.
    void setCaptures(const QList<ViewerCapture> &captures, bool fresh);
    // Applies the selection, busy state and whether moving is offered to the tiles that exist.
    void syncSelection();

    ViewerUnorganizedTileLayout tileLayout() const;
    // The tiles made so far.
    int builtCount() const { return int(m_tiles.size()); }
    ViewerUnorganizedTile *tile(const QString &captureId) const { return m_tiles.value(captureId); }
    int decodesInFlight() const { return int(m_inFlight.size()); }
    int decodedPhotoCount() const { return int(m_photos.size()); }
    void setPhotoBudget(int photos);

Q_SIGNALS:
    void tileClicked(const QString &captureId, Qt::KeyboardModifiers modifiers);
    void tileCheckToggled(const QString &captureId);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void relayout();
    void buildNearViewport();
    void buildNearTiles();
    void buildTiles(int first, int end);
    void syncTile(ViewerUnorganizedTile *tile) const;
    // First and one past the last index of the tiles in the viewport, and of those near it.
    std::pair<int, int> visibleIndices() const;
    std::pair<int, int> nearIndices() const;
    void pumpDecodes();
    void releaseFarPhotos();
    QCoro::Task<> decode(QString path);

    const ViewerUnorganizedGridSelection &m_selection;
    QWidget *m_canvas = nullptr;
    QList<ViewerCapture> m_captures;
    QHash<QString, ViewerUnorganizedTile *> m_tiles;
    // Decoded photos and failures by source file, kept while the revision stays.
    QHash<QString, QImage> m_photos;
    QSet<QString> m_failed;
    QSet<QString> m_inFlight;
    quint64 m_generation = 0;
    bool m_nearMissing = false;
    bool m_nearQueued = false;
    int m_photoBudget = defaultPhotoBudget;
};
