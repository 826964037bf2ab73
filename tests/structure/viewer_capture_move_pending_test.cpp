/*
 * Checks how a stored capture move is settled once the library's current heads are known. A table
 * pairs heads, unavailable projects and an account with the expected outcome, and each row is run
 * against a freshly built record. A move counts as committed when both projects show their
 * published keys, stays pending while nothing has changed or nothing can be judged, and is
 * obsolete otherwise.
 */
#include "src/structure/viewer_capture_move_pending.h"

#include <gtest/gtest.h>

namespace {

// Only the target's earlier head varies between the cases. nullopt stands for a target that did
// not exist before the move, so its absence from the library is then the unchanged state.
ViewerPendingCaptureMove record(std::optional<QString> targetHeadKey)
{
    return ViewerPendingCaptureMove {
        .requestId = QStringLiteral("3f1c9a52-8d0e-4b7a-9c41-5e2f7a8b6d10"),
        .accountId = QStringLiteral("account-a"),
        .sourceProjectId = QStringLiteral("inbox"),
        .targetProjectId = QStringLiteral("target"),
        .sourceHeadKey = QStringLiteral("source-before"),
        .targetHeadKey = std::move(targetHeadKey),
        .sourcePublishedKey = QStringLiteral("source-published"),
        .targetPublishedKey = QStringLiteral("target-published"),
        .libraryGeneration = 4,
    };
}

// The rows cover partial states as well as clean ones. With source-published and target-before the
// two sides disagree, so the record is obsolete, although one half of the move is visible.
TEST(ViewerPendingCaptureMove, SettlesAgainstTheHeadsOfALaterLibrary)
{
    using Heads = QHash<QString, QString>;
    const QString sourceBefore = QStringLiteral("source-before");
    const QString sourcePublished = QStringLiteral("source-published");
    const QString targetBefore = QStringLiteral("target-before");
    const QString targetPublished = QStringLiteral("target-published");
    const QString inbox = QStringLiteral("inbox");
    const QString target = QStringLiteral("target");
    struct Case
    {
        const char *title;
        std::optional<QString> targetHeadKey;
        QString accountId;
        Heads heads;
        // Projects whose heads cannot be relied on. Both rows that use it carry the same mixed
        // heads that give obsolete elsewhere, which shows that an unavailable project on either
        // side keeps the record pending.
        QSet<QString> unavailable;
        ViewerCaptureMoveOutcome outcome;
    };
    // The account the record belongs to. The row with account-b has both published heads and still
    // expects pending, so the account is decisive before the heads are.
    const QString account = QStringLiteral("account-a");
    const Case cases[] = {
        { "both heads published", targetBefore, account,
            Heads { { inbox, sourcePublished }, { target, targetPublished } }, {},
            ViewerCaptureMoveOutcome::committed },
        { "both heads as before", targetBefore, account, Heads { { inbox, sourceBefore }, { target, targetBefore } },
            {}, ViewerCaptureMoveOutcome::pending },
        { "source published, target as before", targetBefore, account,
            Heads { { inbox, sourcePublished }, { target, targetBefore } }, {}, ViewerCaptureMoveOutcome::obsolete },
        { "source as before, target published", targetBefore, account,
            Heads { { inbox, sourceBefore }, { target, targetPublished } }, {}, ViewerCaptureMoveOutcome::obsolete },
        { "both heads moved on", targetBefore, account,
            Heads { { inbox, QStringLiteral("later") }, { target, QStringLiteral("later") } }, {},
            ViewerCaptureMoveOutcome::obsolete },
        { "an existing target missing from the library", targetBefore, account, Heads { { inbox, sourceBefore } }, {},
            ViewerCaptureMoveOutcome::obsolete },
        { "the source unavailable", targetBefore, account,
            Heads { { inbox, sourcePublished }, { target, targetBefore } }, { inbox },
            ViewerCaptureMoveOutcome::pending },
        { "the target unavailable", targetBefore, account,
            Heads { { inbox, sourcePublished }, { target, targetBefore } }, { target },
            ViewerCaptureMoveOutcome::pending },
        { "another account's record", targetBefore, QStringLiteral("account-b"),
            Heads { { inbox, sourcePublished }, { target, targetPublished } }, {}, ViewerCaptureMoveOutcome::pending },
        { "a new target still missing", std::nullopt, account, Heads { { inbox, sourceBefore } }, {},
            ViewerCaptureMoveOutcome::pending },
        { "a new target committed", std::nullopt, account,
            Heads { { inbox, sourcePublished }, { target, targetPublished } }, {},
            ViewerCaptureMoveOutcome::committed },
        { "a new target missing after the source moved", std::nullopt, account, Heads { { inbox, sourcePublished } },
            {}, ViewerCaptureMoveOutcome::obsolete },
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.title);
        EXPECT_EQ(record(each.targetHeadKey).reconcile(each.accountId, each.heads, each.unavailable), each.outcome);
    }
}

} // namespace
