#pragma once

#include "contract/measurement_document.h"
#include "contract/timestamp.h"
#include "src/package/viewer_edited_package_service.h"
#include "src/package/viewer_models.h"
#include "src/structure/viewer_uuid.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The complete structure of a project's next revision. A list an operation left unchanged is the
// package's own list (shared, not copied); a changed list is a new one. Treat it as immutable.
struct ViewerProjectStructureDraft
{
    QList<ZorvelFolder> folders;
    QList<ZorvelSpace> spaces;
    QList<ViewerCapture> captures;
    // What the revision writer records as its focus: the new or renamed folder, the moved or linked
    // capture, or the project after a delete.
    QString focusId;

    // The draft as the revision writer's folder, space and capture overrides.
    ViewerEditedPackageOverrides overrides() const
    {
        ViewerEditedPackageOverrides result;
        result.foldersOverride = folders;
        result.spacesOverride = spaces;
        result.capturesOverride = captures;
        return result;
    }
};

// Computes the next structure of an opened package without touching a file: folders created,
// renamed and deleted, a capture moved with its whole space, a photo-link marker placed on a floor
// plan. Every operation leaves the package unchanged, reads the clock once and writes that instant
// into every time stamp it sets; a refusal is a FormatException with the Slovenian text for the
// user. Holds only the injected generator and clock; callable from any thread.
class ViewerProjectStructureEditor
{
public:
    using IdGenerator = std::function<QString()>;
    using Clock = std::function<Timestamp()>;

    explicit ViewerProjectStructureEditor(IdGenerator idGenerator = &viewerUuidV4, Clock clock = &Timestamp::now)
        : m_idGenerator(std::move(idGenerator))
        , m_clock(std::move(clock))
    {
    }

    // A folder at top level without a parent, else under `parentFolderId`; focus on the new folder.
    ViewerProjectStructureDraft createFolder(const QString &name, const ViewerProjectPackage &package,
        const std::optional<QString> &parentFolderId = std::nullopt) const;
    ViewerProjectStructureDraft renameFolder(
        const QString &folderId, const QString &newName, const ViewerProjectPackage &package) const;
    // Removes the folder, its descendants and their spaces and captures; links into them become
    // pins. Focus on the project.
    ViewerProjectStructureDraft deleteFolder(const QString &folderId, const ViewerProjectPackage &package) const;
    // Moves the capture's space and every capture of that space; focus on the capture asked for.
    ViewerProjectStructureDraft moveCaptureToFolder(
        const QString &captureId, const ViewerProjectPackage &package, const QString &targetFolderId) const;
    // Places (or moves) the photo's link marker on the floor plan; focus on the floor plan.
    ViewerProjectStructureDraft linkCaptureToFloorPlan(const QString &floorPlanCaptureId,
        const ViewerProjectPackage &package, NormalizedPoint position, const QString &photoCaptureId) const;

private:
    IdGenerator m_idGenerator;
    Clock m_clock;
};

// 1 plus the ancestors reached through the parent ids in `folders`, stopping at an unknown id.
int viewerFolderDepth(const ZorvelFolder &folder, const QList<ZorvelFolder> &folders);

// The opened capture with a new record and the same photo file facts.
ViewerCapture viewerCaptureWithRecord(const ViewerCapture &opened, ZorvelCapture record);
