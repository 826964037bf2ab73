#pragma once

#include "contract/sketch_selection.h"
#include "src/editor/viewer_edit_controller.h"
#include "src/package/photo_metadata.h"
#include "src/package/viewer_models.h"
#include "src/teams/viewer_team_models.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

// The working state of one file: the page holds the active tab's copy, each tab its own record.
// Maps and sets are implicitly shared, so saving and restoring copies no contents.
struct ViewerTabState
{
    std::shared_ptr<const ViewerProjectPackage> package;
    std::optional<ViewerCapture> capture;
    std::shared_ptr<const QByteArray> imageBytes;
    ViewerPhotoMetadata photoMetadata;
    QMap<QString, QSet<QString>> visibleLayerIds;
    QString statusMessage;
    bool statusIsError = false;
    // The account signed in when the status was set: its results leave when it signs out.
    std::optional<QString> statusAccountId;
    std::optional<QString> imagePath;
    std::optional<QString> imageSha256;
    int viewQuarterTurns = 0;
    std::optional<SketchSelection> selection;
    QSet<int> selectedLineIndices;
    QMap<QString, QSet<QString>> hiddenLinesByCapture;
    QMap<QString, QSet<QString>> layerVisibilityBeforeIsolation;
    QMap<QString, QString> isolatedLayerIds;
    std::optional<QString> cloudProjectId;
    std::optional<QString> cloudOwnerId;
    std::optional<QString> selectedSpaceId;
    std::shared_ptr<ViewerTeamOpenedProject> sharedProject;
    QMap<QString, std::shared_ptr<ViewerEditController>> editors;
    bool editorMode = false;
    // Cloud publishing: after the tab's own publish `package` is a value package that uses the
    // extraction folder of `folderOwner`, which the tab releases once with its package. A tab opened
    // on an older cloud revision than the head keeps it (no automatic swap to the head).
    std::shared_ptr<const ViewerProjectPackage> folderOwner;
    bool olderCloudRevision = false;
};

// One workspace tab, in memory only. It owns its package, shared project and edit controllers.
struct ViewerSession
{
    QString key;   // viewerPathKey(path): the tab's identity
    QString path;
    QString title;
    ViewerTabState state;
    // The SHA-256 of the revision this tab published last from its sketch edits.
    std::optional<QString> lastPublishedSha256;
    // A sketch publish whose answer never came: the revision may be in the cloud. A head with its
    // SHA-256 confirms it; the editors are then marked saved with the documents that went out.
    struct UnconfirmedPublish
    {
        QString sha256;
        QMap<QString, MeasurementDocument> documents;
        struct Editor
        {
            std::weak_ptr<ViewerEditController> editor;
            std::optional<QString> photoSha256;
        };
        QList<Editor> editors;
    };
    std::optional<UnconfirmedPublish> unconfirmedPublish;
    // The last waiting or failure text a background head refresh showed: head SHA-256 and text.
    std::optional<std::pair<QString, QString>> headNotice;

    bool isDirty() const;
};

// The title of a tab: the project's name for a package (even when empty), else the photo's file name.
QString viewerSessionTitle(const ViewerProjectPackage *package, const QString &path);

// The paths reported as the reopen list: every tab without a shared project in tab order, the
// active one moved to the end when it holds none.
QStringList viewerOpenPaths(const QList<std::shared_ptr<ViewerSession>> &sessions, int activeIndex);

// The lower-case UUID of versions 1 to 5 that a team invitation id must be; else none.
std::optional<QString> viewerPendingInvitationId(const std::optional<QString> &invitationId);
