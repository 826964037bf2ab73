/*
 * Plans the move of captures from one project package to another without changing either package.
 * The selection is first widened to all captures tied to it by markers or a shared space, so that
 * no link or space is split between the projects. The plan then checks the target, gives the moved
 * records a root folder, free asset names and the target's project id, and returns one draft for
 * each project. A broken rule ends the planning with a FormatException, so a caller gets both
 * drafts or none.
 */
#include "src/structure/viewer_capture_move_planner.h"

#include "contract/model_errors.h"
#include "src/package/sha256_digest.h"
#include "src/structure/structure_support.h"

#include <QHash>

using structure_support::refuse;

namespace {

constexpr int kMaximumCaptures = 500;
constexpr int kMaximumFoldersWithoutRoot = 200;
constexpr int kMaximumSpaces = 1000;

QString digestPrefix(const QString &text, int digits)
{
    return Sha256Digest::ofBytes(text.toUtf8()).left(digits);
}

} // namespace

// The id depends only on the project id and the taken ids, so planning again from the same input
// gives the same folder id. The plain "move-root-<hash>" is tried first; if it is taken,
// "move-root-0-<hash>" follows, then "move-root-1-<hash>", until one is free.
QString viewerCaptureMoveRootFolderId(const QString &projectId, const QSet<QString> &takenFolderIds)
{
    const QString hash = digestPrefix(projectId, 24);
    QString candidate = QStringLiteral("move-root-") + hash;
    for (qint64 n = 0; takenFolderIds.contains(candidate); ++n)
        candidate = QStringLiteral("move-root-%1-%2").arg(n).arg(hash);
    return candidate;
}

// Media types other than PNG and WebP get the extension "jpg". The counter starts at 0 and rises
// past taken names: if "media/moved-0-<hash>.png" is taken, the result is
// "media/moved-1-<hash>.png".
QString viewerCaptureMoveAssetName(const QString &captureId, const QString &mediaType, const QSet<QString> &takenNames)
{
    const QString extension = mediaType == u"image/png" ? QStringLiteral("png")
        : mediaType == u"image/webp"                    ? QStringLiteral("webp")
                                                        : QStringLiteral("jpg");
    const QString hash = digestPrefix(captureId, 16);
    for (qint64 n = 0;; ++n) {
        const QString candidate = QStringLiteral("media/moved-%1-%2.%3").arg(n).arg(hash, extension);
        if (!takenNames.contains(candidate))
            return candidate;
    }
}

// Finds the closure of the selection by a breadth-first walk over marker links and shared spaces.
// With A marking B, and B in one space with C, selecting any one of the three returns all three.
// An empty selection or an id outside the package is refused.
QSet<QString> ViewerCaptureMovePlanner::connectedCaptureIds(
    const QStringList &selectedCaptureIds, const ViewerProjectPackage &package) const
{
    QSet<QString> known;
    for (const ViewerCapture &each : package.captures)
        known.insert(each.capture.id);
    if (selectedCaptureIds.isEmpty()
        || std::any_of(selectedCaptureIds.cbegin(), selectedCaptureIds.cend(),
            [&](const QString &id) { return !known.contains(id); }))
        refuse(u"Izberi fotografije iz odprtega projekta.");

    // Both relations cover every capture of the package, selected or not.
    QHash<QString, QStringList> spaceGroups;
    // Links are stored in both directions, so selecting a marker's target also brings in the
    // capture that holds the marker.
    QHash<QString, QStringList> links;
    for (const ViewerCapture &each : package.captures) {
        const ZorvelCapture &record = each.capture;
        if (record.spaceId)
            spaceGroups[*record.spaceId].append(record.id);
        for (const SketchMarker &marker : record.document.markers) {
            if (!marker.targetCaptureId)
                continue;
            // A marker pointing outside the package refuses the whole move, even when its capture
            // is not connected to the selection.
            if (!known.contains(*marker.targetCaptureId))
                refuse(u"Projekt ima neveljavno povezavo fotografij.");
            links[record.id].append(*marker.targetCaptureId);
            links[*marker.targetCaptureId].append(record.id);
        }
    }
    QHash<QString, QString> spaceOf;
    for (const ViewerCapture &each : package.captures) {
        if (each.capture.spaceId)
            spaceOf.insert(each.capture.id, *each.capture.spaceId);
    }

    QSet<QString> connected;
    QStringList queue;
    // Each id enters the queue once, which ends the walk when links form a cycle.
    const auto add = [&](const QString &id) {
        if (!connected.contains(id)) {
            connected.insert(id);
            queue.append(id);
        }
    };
    for (const QString &id : selectedCaptureIds)
        add(id);
    // The queue grows while it is walked, so the loop uses an index and copies the id; an append
    // may reallocate the list and would invalidate iterators and references into it.
    for (qsizetype next = 0; next < queue.size(); ++next) {
        const QString id = queue.at(next);
        for (const QString &linked : links.value(id))
            add(linked);
        const auto space = spaceOf.constFind(id);
        if (space != spaceOf.cend()) {
            for (const QString &member : spaceGroups.value(*space))
                add(member);
        }
    }
    return connected;
}

ViewerCaptureMovePlan ViewerCaptureMovePlanner::plan(
    const QStringList &selectedCaptureIds, const ViewerProjectPackage &source, const ViewerProjectPackage &target) const
{
    const ZorvelProject &targetProject = target.project;
    // The name is compared trimmed and in lower case, so " Neurejeno " is refused as well, even
    // without the inbox flag.
    if (targetProject.id == source.project.id || targetProject.isArchived || targetProject.isInbox
        || targetProject.name.trimmed().toLower() == u"neurejeno")
        refuse(u"Izberi drug aktiven projekt.");

    const ZorvelFolder *targetRoot = nullptr;
    for (const ZorvelFolder &folder : target.folders) {
        if (!folder.isProjectRoot)
            continue;
        // Two root folders leave no single place for the moved captures. Having none is allowed,
        // and one is then created below.
        if (targetRoot)
            refuse(u"Ciljni projekt nima veljavne korenske mape.");
        targetRoot = &folder;
    }

    const QSet<QString> connected = connectedCaptureIds(selectedCaptureIds, source);
    // The limit counts the widened set, not the selection: with 498 captures in the target, two
    // connected ones still fit and three are refused.
    if (connected.size() + target.captures.size() > kMaximumCaptures)
        refuse(u"Ciljni projekt je dosegel omejitev 500 fotografij.");

    QList<ViewerCapture> moving;
    for (const ViewerCapture &each : source.captures) {
        if (connected.contains(each.capture.id))
            moving.append(each);
    }
    for (const ViewerCapture &each : target.captures) {
        if (connected.contains(each.capture.id))
            refuse(u"Fotografija s to identiteto že obstaja v ciljnem projektu.");
    }

    QStringList movedSpaceIds;
    for (const ViewerCapture &each : moving) {
        if (each.capture.spaceId && !movedSpaceIds.contains(*each.capture.spaceId))
            movedSpaceIds.append(*each.capture.spaceId);
    }
    QSet<QString> sourceSpaceIds;
    for (const ZorvelSpace &space : source.spaces)
        sourceSpaceIds.insert(space.id);
    // A moved space must exist in the source and its id must be free in the target. The widened
    // set holds every capture of such a space, so it can leave the source whole.
    for (const QString &spaceId : movedSpaceIds) {
        const bool inTarget = std::any_of(target.spaces.cbegin(), target.spaces.cend(),
            [&](const ZorvelSpace &space) { return space.id == spaceId; });
        if (inTarget || !sourceSpaceIds.contains(spaceId))
            refuse(u"Prostorov fotografij ni mogoče varno premakniti.");
    }

    // Read once, so the new root folder, the captures and the spaces of one plan carry the same
    // time.
    const Timestamp now = m_clock();

    QList<ZorvelFolder> targetFolders = target.folders;
    QString rootId;
    if (targetRoot) {
        rootId = targetRoot->id;
    } else {
        // Checked only when a root has to be added: 199 folders become 200, while a target that
        // already has 200 is refused.
        if (target.folders.size() >= kMaximumFoldersWithoutRoot)
            refuse(u"Ciljni projekt je dosegel omejitev map.");
        QSet<QString> takenFolderIds;
        for (const ZorvelFolder &folder : target.folders)
            takenFolderIds.insert(folder.id);
        rootId = viewerCaptureMoveRootFolderId(targetProject.id, takenFolderIds);
        targetFolders.append(ZorvelFolder {
            .id = rootId,
            .projectId = targetProject.id,
            .name = targetProject.name,
            .parentFolderId = std::nullopt,
            .isProjectRoot = true,
            .sortOrder = 0,
            .createdAt = now,
            .updatedAt = now,
        });
    }

    QSet<QString> assetNames;
    for (const ViewerCapture &each : target.captures)
        assetNames.insert(each.capture.imageAssetName);
    QList<ViewerCapture> targetCaptures = target.captures;
    targetCaptures.reserve(target.captures.size() + moving.size());
    for (const ViewerCapture &each : moving) {
        QString assetName = each.capture.imageAssetName;
        if (assetNames.contains(assetName))
            assetName = viewerCaptureMoveAssetName(each.capture.id, each.mediaType, assetNames);
        // Names given during this move count as taken too, so two moved captures with the same
        // asset name cannot collide in the target.
        assetNames.insert(assetName);
        // Floor levels belong to a project and are not carried over.
        targetCaptures.append(viewerCaptureWithRecord(each,
            each.capture.copyWith({
                .clearFloorLevelId = true,
                .clearSourceImageAssetName = true,
                .folderId = rootId,
                .imageAssetName = assetName,
                .projectId = targetProject.id,
                .updatedAt = now,
            })));
    }

    QList<ZorvelSpace> targetSpaces = target.spaces;
    QList<ZorvelSpace> sourceSpaces;
    for (const ZorvelSpace &space : source.spaces) {
        if (movedSpaceIds.contains(space.id))
            targetSpaces.append(space.copyWith(rootId, now, { .projectId = targetProject.id }));
        else
            sourceSpaces.append(space);
    }
    // The count includes the spaces just added; exactly 1000 is accepted.
    if (targetSpaces.size() > kMaximumSpaces)
        refuse(u"Ciljni projekt je dosegel omejitev prostorov.");

    QList<ViewerCapture> sourceCaptures;
    for (const ViewerCapture &each : source.captures) {
        if (!connected.contains(each.capture.id))
            sourceCaptures.append(each);
    }

    // first() needs a non-empty list, which holds because connectedCaptureIds refuses an empty
    // selection and unknown ids. It is the first moved capture in the source package's order, not
    // in the order of selection.
    return ViewerCaptureMovePlan {
        .connectedCaptureIds = connected,
        .sourceDraft = { source.folders, movedSpaceIds.isEmpty() ? source.spaces : std::move(sourceSpaces),
            std::move(sourceCaptures), source.project.id },
        .targetDraft
        = { std::move(targetFolders), std::move(targetSpaces), std::move(targetCaptures), moving.first().capture.id },
    };
}
