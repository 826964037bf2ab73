/*
 * Settles a published move by comparing the latest head keys of its two projects with the keys
 * recorded for it.
 */
#include "src/structure/viewer_capture_move_pending.h"

namespace {

std::optional<QString> headKey(const QHash<QString, QString> &headKeys, const QString &projectId)
{
    const auto found = headKeys.constFind(projectId);
    if (found == headKeys.cend())
        return std::nullopt;
    return *found;
}

} // namespace

ViewerCaptureMoveOutcome ViewerPendingCaptureMove::reconcile(
    const QString &accountId, const QHash<QString, QString> &headKeys, const QSet<QString> &unavailableProjectIds) const
{
    if (accountId != this->accountId)
        return ViewerCaptureMoveOutcome::pending;
    // Must come before the key comparison: a project that failed to load may have no head key, and
    // its absence would otherwise count as a changed head and give obsolete.
    if (unavailableProjectIds.contains(sourceProjectId) || unavailableProjectIds.contains(targetProjectId))
        return ViewerCaptureMoveOutcome::pending;
    const std::optional<QString> sourceHead = headKey(headKeys, sourceProjectId);
    const std::optional<QString> targetHead = headKey(headKeys, targetProjectId);
    if (sourceHead == sourcePublishedKey && targetHead == targetPublishedKey)
        return ViewerCaptureMoveOutcome::committed;
    // For a new project an absent head matches the absent key: it does not exist yet.
    if (sourceHead == sourceHeadKey && targetHead == targetHeadKey)
        return ViewerCaptureMoveOutcome::pending;
    // One published head beside one old head also ends here, as does a third key on either side.
    return ViewerCaptureMoveOutcome::obsolete;
}
