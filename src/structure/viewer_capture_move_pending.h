#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

// How a published move stands against a later library.
enum class ViewerCaptureMoveOutcome {
    // Still open: nothing seen yet tells.
    pending,
    // Both heads are the published revisions.
    committed,
    // The heads show neither the state before the move nor the published one.
    obsolete,
};

// A published move whose result is not confirmed yet. Kept in memory only, one per account.
struct ViewerPendingCaptureMove
{
    // A version 4 UUID.
    QString requestId;
    // The account that published the move.
    QString accountId;
    QString sourceProjectId;
    // For a new project, the id of the package built for it.
    QString targetProjectId;
    // Revision keys (package SHA-256) of the heads when the move was sent; none for a new target.
    QString sourceHeadKey;
    std::optional<QString> targetHeadKey;
    // Revision keys of the two published revisions.
    QString sourcePublishedKey;
    QString targetPublishedKey;
    // The page's library generation when the record was made.
    qint64 libraryGeneration = 0;

    // Settles the record against a library loaded for `accountId`: `headKeys` holds the latest
    // revision key by project id, `unavailableProjectIds` the projects that failed to load.
    ViewerCaptureMoveOutcome reconcile(const QString &accountId, const QHash<QString, QString> &headKeys,
        const QSet<QString> &unavailableProjectIds) const;
};
