#pragma once

// Team gateways for page tests: a team service whose listings answer from fields the test sets (and
// can be held until the test opens them), and a shared-project side that copies a package file of the
// test into a folder of its own per open and checks opened copies against what the test lists.

#include "src/errors/viewer_cloud_failures.h"
#include "src/teams/viewer_team_gateways.h"
#include "src/teams/viewer_team_service.h"
#include "tests/support/fake_cloud_gateway.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <memory>

class FakePageTeamService : public ViewerTeamService
{
public:
    FakePageTeamService() : ViewerTeamService(nullptr, nullptr) {}

    std::optional<QString> account;
    ViewerTeamOverview overview;
    QList<ViewerTeamSharedProject> shared;
    // Failure of the next listings while set (none: the listings answer).
    std::optional<ViewerTeamFailure> listFailure;
    int listTeamsCalls = 0;
    int listSharedCalls = 0;
    // Holds the shared listing until opened; a new latch per hold.
    std::optional<FakeGatewayLatch> sharedHold;

    std::optional<QString> currentAccountId() const override { return account; }
    QCoro::Task<ViewerTeamOverview> listTeams() override
    {
        ++listTeamsCalls;
        if (listFailure)
            throw ViewerTeamException(*listFailure);
        // Copies: QCoro's return_value moves from an lvalue it is given.
        co_return ViewerTeamOverview(overview);
    }
    QCoro::Task<QList<ViewerTeamSharedProject>> listSharedProjects() override
    {
        ++listSharedCalls;
        if (sharedHold) {
            FakeGatewayLatch latch = *sharedHold;
            co_await latch;
        }
        if (listFailure)
            throw ViewerTeamException(*listFailure);
        co_return QList<ViewerTeamSharedProject>(shared);
    }
};

class FakeSharedProjectSide : public ViewerTeamDownloadGateway, public ViewerTeamOpenProjectValidationGateway
{
public:
    // Project id to the package file each open copies.
    QHash<QString, QString> packages;
    // Identity to the record the server holds now; a missing one has lost its access.
    QHash<QString, ViewerTeamSharedProject> current;
    int opens = 0;
    int revalidations = 0;
    // Counts the releases of opened copies; shared with them, which may outlive this side.
    std::shared_ptr<int> releaseCount = std::make_shared<int>(0);
    int releases() const { return *releaseCount; }
    std::optional<FakeGatewayLatch> openHold;
    // The progress listener of the last open.
    ViewerTeamDownloadProgress progress;
    std::optional<FakeGatewayLatch> revalidationHold;
    QStringList folders;

    QCoro::Task<std::shared_ptr<ViewerTeamOpenedProject>> openSharedProject(
        ViewerTeamSharedProject project, ViewerTeamDownloadProgress onProgress = {}) override
    {
        ++opens;
        progress = onProgress;
        if (openHold) {
            FakeGatewayLatch latch = *openHold;
            co_await latch;
        }
        if (!current.contains(project.identity()))
            throw ViewerTeamException(ViewerTeamFailure::permissionDenied);
        QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/zorvel-shared-XXXXXX"));
        folder.setAutoRemove(false);
        const QString path = folder.path();
        const QString file = path + QStringLiteral("/project.zorvel");
        QFile::copy(packages.value(project.project.projectId), file);
        folders.append(path);
        std::shared_ptr<int> released = releaseCount;
        co_return std::make_shared<ViewerTeamOpenedProject>(current.value(project.identity()), file,
            [path, released]() -> QCoro::Task<> {
                ++*released;
                QDir(path).removeRecursively();
                co_return;
            });
    }
    QCoro::Task<ViewerTeamSharedProject> revalidateSharedProject(std::shared_ptr<ViewerTeamOpenedProject> opened) override
    {
        ++revalidations;
        if (revalidationHold) {
            FakeGatewayLatch latch = *revalidationHold;
            co_await latch;
        }
        const QString identity = opened->project().identity();
        if (!current.contains(identity))
            throw ViewerTeamException(ViewerTeamFailure::permissionDenied);
        const ViewerTeamSharedProject fresh = current.value(identity);
        if (fresh.backup.sha256 != opened->project().backup.sha256)
            throw ViewerTeamException(ViewerTeamFailure::conflict);
        co_return fresh;
    }
};

// Card previews for page tests: each load answers at once with the held preview of that identity
// (a copy; none without one). A QObject, as the home panel takes its preview side.
class FakePagePreviews : public QObject, public ViewerTeamPreviewGateway
{
public:
    QCoro::Task<std::optional<ViewerTeamProjectPreview>> loadSharedProjectPreview(ViewerTeamSharedProject project) override
    {
        calls.append(project.identity());
        const std::optional<ViewerTeamProjectPreview> answer = answers.value(project.identity());
        co_return answer;
    }

    QStringList calls;
    QHash<QString, std::optional<ViewerTeamProjectPreview>> answers;
};
