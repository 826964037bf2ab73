#pragma once

// The picker of a cloud project's cover: one tile per photo that can serve as the cover, the current
// choice marked, and the way back to the project's first photo. UI thread.

#include "src/package/viewer_models.h"
#include "theme/viewer_modal_dialog.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QScrollArea;

// What the picker closed with: a photo, or the way back to the first photo (then without a capture).
struct ProjectCoverChoice
{
    std::optional<ViewerCapture> capture;
    bool useFirstPhoto = false;
};

// A tile's label: the photo name without surrounding blanks when not empty, else the room name
// likewise, else "Fotografija <position>" (`position` counted from 1).
QString cloudProjectCoverTileLabel(const ViewerCapture &capture, int position);

// "cloud-project-cover-picker": title "Projektna slika · <name>", a 780 x 520 body with the hint and
// the grid "cloud-project-cover-grid" of tiles ("cloud-project-cover-option-<capture id>", at most 240
// wide, 178 high, 12 apart). Tapping a tile closes the dialog with that photo; "Uporabi prvo
// fotografijo" ("cloud-project-cover-reset") with the way back to the first photo; "Prekliči", the
// close button, Escape and the barrier with no result. Tiles decode their photos at 420 px on worker
// threads, those in view first; a photo that cannot be shown leaves a broken-image icon. Open it with
// open() and await finished().
class CloudProjectCoverPickerDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    static constexpr int kTileMaxWidth = 240;
    static constexpr int kTileHeight = 178;
    static constexpr int kTileSpacing = 12;
    static constexpr int kDecodeWidth = 420;

    // `captures` in package order; `selectedCaptureId` the capture of the current cover, if any.
    CloudProjectCoverPickerDialog(const QString &projectName, QList<ViewerCapture> captures,
        std::optional<QString> selectedCaptureId, QWidget *parent = nullptr);
    ~CloudProjectCoverPickerDialog() override;

    // The choice the dialog closed with; none while open and when closed otherwise.
    const std::optional<ProjectCoverChoice> &choice() const { return m_choice; }

    // How a tile's photo stands.
    enum class TilePhoto { pending, shown, broken };
    TilePhoto tilePhoto(const QString &captureId) const;
    // Capture ids in the order their decoding started.
    const QStringList &decodeOrder() const { return m_decodeOrder; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void choose(int index);
    // Starts decoding the next tiles, those in view first, while fewer than the limit run.
    void pumpDecodes();
    void schedulePump();
    void applyDecoded(int index, QImage image, bool loaded);

    QList<ViewerCapture> m_captures;
    std::optional<ProjectCoverChoice> m_choice;
    QList<QWidget *> m_tiles;
    QScrollArea *m_scroller = nullptr;
    QList<TilePhoto> m_photos;
    QList<bool> m_started;
    QStringList m_decodeOrder;
    int m_decodesRunning = 0;
    bool m_pumpScheduled = false;
};
