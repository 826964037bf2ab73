#pragma once

#include "src/package/viewer_models.h"
#include "src/structure/viewer_project_structure_editor.h"

#include <QSet>
#include <QStringList>

#include <functional>

// The photos that leave the unorganized project and both projects' structures after they left.
struct ViewerCaptureMovePlan
{
    // Every capture that moves: the selection and everything joined to it by a space or a link.
    QSet<QString> connectedCaptureIds;
    // The unorganized project without them; focus on that project.
    ViewerProjectStructureDraft sourceDraft;
    // The target with them, filed in its root folder; focus on the first moved capture.
    ViewerProjectStructureDraft targetDraft;
};

// Decides which photos have to travel together and computes both drafts of a move. Pure and
// synchronous; a refusal is a FormatException with the Slovenian text for the user. Reads the
// clock once per plan.
class ViewerCaptureMovePlanner
{
public:
    using Clock = std::function<Timestamp()>;

    explicit ViewerCaptureMovePlanner(Clock clock = &Timestamp::now)
        : m_clock(std::move(clock))
    {
    }

    // The selection closed over spaces and photo links (either direction). Refuses an empty
    // selection, an id that is no capture of the package, and a link to a capture that is missing.
    QSet<QString> connectedCaptureIds(const QStringList &selectedCaptureIds, const ViewerProjectPackage &package) const;

    ViewerCaptureMovePlan plan(const QStringList &selectedCaptureIds, const ViewerProjectPackage &source,
        const ViewerProjectPackage &target) const;

private:
    Clock m_clock;
};

// The id of a root folder added to a target without one: "move-root-<h>", else the first free
// "move-root-<n>-<h>", with h the first 24 hex digits of the SHA-256 of the project id.
QString viewerCaptureMoveRootFolderId(const QString &projectId, const QSet<QString> &takenFolderIds);

// The asset name a moved photo takes when its own is in use: the first free
// "media/moved-<n>-<h>.<ext>", h the first 16 hex digits of the SHA-256 of the capture id.
QString viewerCaptureMoveAssetName(const QString &captureId, const QString &mediaType, const QSet<QString> &takenNames);
