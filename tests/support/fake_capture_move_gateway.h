#pragma once

// A fake cloud gateway that also publishes capture moves: each move is recorded and, unless held
// or failed, committed into `library` (both heads move, a new target project is added) like the
// server's one commit of both revisions. Its reply can be changed before it is returned, and the
// commit can be kept out of the library until the test lists it.

#include "cloud/viewer_cloud_capture_move.h"
#include "tests/support/fake_cloud_gateway.h"

class FakeCaptureMoveGateway : public FakeCloudGateway, public ViewerCloudCaptureMovePublisher
{
public:
    struct MoveCall
    {
        ViewerCloudCaptureMoveRequest request;
        FakeGatewayLatch latch;
        std::exception_ptr error;
        void answer() { latch.open(); }
        void fail(std::exception_ptr value)
        {
            error = std::move(value);
            latch.open();
        }
    };

    QCoro::Task<ViewerCloudCaptureMoveResult> publishCaptureMove(ViewerCloudCaptureMoveRequest request) override
    {
        auto call = std::make_shared<MoveCall>();
        call->request = request;
        moveCalls.append(call);
        if (moveFailure)
            call->fail(moveFailure);
        else if (!holdMoves)
            call->answer();
        co_await call->latch;
        if (call->error)
            std::rethrow_exception(call->error);
        const ViewerCloudCaptureMoveResult committed = commitMove(request, !unlistedMoves);
        committedMoves.append(committed);
        ViewerCloudCaptureMoveResult reply = committed;
        if (onMoveReply)
            onMoveReply(reply);
        co_return reply;
    }

    // The two revisions of `request` as the server commits them, owned by the source's owner; with `list`, they become the heads
    // of `library` (a new target joins the active projects); with `publishFolder`, downloads of them
    // answer copies of their files.
    ViewerCloudCaptureMoveResult commitMove(const ViewerCloudCaptureMoveRequest &request, bool list)
    {
        ++moveCommits;
        ViewerCloudCaptureMoveResult result;
        result.sourceRevision = revisionOf(request.sourceProject.latest, request.sourceProject.projectName,
            request.sourceProject.projectId, request.sourceRevision);
        ViewerCloudBackup targetBase = request.targetProject ? request.targetProject->latest : request.sourceProject.latest;
        result.targetRevision = revisionOf(targetBase, request.targetProjectName, request.targetProjectId,
            request.targetRevision);
        keepFile(result.sourceRevision.sha256, request.sourceRevision.file);
        keepFile(result.targetRevision.sha256, request.targetRevision.file);
        if (list)
            listMove(request, result);
        return result;
    }

    // Lists a committed move in `library`, as a later load from the server sees it (its files are kept).
    void listMove(const ViewerCloudCaptureMoveRequest &request, const ViewerCloudCaptureMoveResult &result)
    {
        if (!request.targetProject) {
            ViewerCloudProject created;
            created.projectId = result.targetRevision.projectId;
            created.projectName = result.targetRevision.projectName;
            created.latest = result.targetRevision;
            library.projects.append(created);
        }
        commitRevision(result.sourceRevision);
        commitRevision(result.targetRevision);
    }

    bool holdMoves = false;
    // Every move fails with this when set (nothing is committed).
    std::exception_ptr moveFailure;
    // The commit happens but the library does not list it until listMove.
    bool unlistedMoves = false;
    // Changes the reply after the commit (a reply that does not describe what was sent).
    std::function<void(ViewerCloudCaptureMoveResult &)> onMoveReply;
    QList<std::shared_ptr<MoveCall>> moveCalls;
    // What each answered move committed, in order.
    QList<ViewerCloudCaptureMoveResult> committedMoves;
    int moveCommits = 0;

private:
    // The committed file stays downloadable after the page released its own copy.
    void keepFile(const QString &sha256, const QString &file)
    {
        if (publishFolder.isEmpty())
            return;
        const QString copy = publishFolder + u'/' + sha256 + QStringLiteral(".zorvel");
        QFile::remove(copy);
        QFile::copy(file, copy);
        publishedFiles.insert(sha256, copy);
    }

    ViewerCloudBackup revisionOf(const ViewerCloudBackup &base, const QString &projectName, const QString &projectId,
        const ViewerCloudCaptureMoveRevision &revision)
    {
        ViewerCloudBackup committed = base;
        committed.id = projectId + QStringLiteral("-m%1").arg(moveCommits);
        committed.revisionKey = revision.sha256;
        committed.projectId = projectId;
        committed.projectName = projectName;
        committed.byteLength = revision.byteLength;
        committed.sha256 = revision.sha256;
        committed.projectUpdatedAt = revision.projectUpdatedAt;
        committed.preview.reset();
        return committed;
    }
};
