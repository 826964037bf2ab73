/*
 * Connects a real cloud service to the loopback server and signs a verified user in. startSignedIn
 * has to come before anything that uses `service` or `teams`; switchTo then changes the account on
 * that same service. publish, delayOf and restError prepare what the server holds or answers, and
 * failureOf reduces a team call to its failure. TearDown takes the client apart before the base
 * fixture.
 */
#pragma once

// A cloud service signed in against the loopback back end, with the team service over its transport.

#include "src/teams/viewer_team_cloud_rpc_transport.h"

#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_endpoint_policy.h"
#include "cloud/viewer_cloud_service.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/support/await_blocking.h"
#include "tests/support/dev_cloud_fixture.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/scoped_environment.h"
#include "tests/teams/team_record_rows.h"

#include <QFile>
#include <QTemporaryDir>

#include <chrono>

inline const QString kTeamList = QStringLiteral("viewer_team_list");
inline const QString kTeamListPath = QStringLiteral("/rest/v1/rpc/viewer_team_list");

class TeamCloudFixture : public DevCloudFixture
{
protected:
    void TearDown() override
    {
        // The team service works over the transport of `service`, so it goes first.
        teams.reset();
        // A test that never called startSignedIn has no service to dispose of.
        if (service)
            awaitBlocking(service->dispose());
        service.reset();
        DevCloudFixture::TearDown();
    }

    void startSignedIn(ViewerCloudTimings timings = testTimings(), bool cannedTeamList = true)
    {
        ViewerCloudProjectSettings settings;
        settings.projectUrl = server->baseUrl();
        settings.anonKey = server->anonKey();
        settings.timings = timings;
        settings.endpointPolicy = ViewerCloudEndpointPolicy::withLoopback();
        // The data folder lies under `root`, so whatever is stored there goes away with the
        // temporary folder.
        auto gateway = awaitBlocking(
            ViewerCloudConfiguration::initialize(true, root.path() + QStringLiteral("/data"), settings));
        service = std::dynamic_pointer_cast<ViewerCloudService>(gateway);
        ASSERT_TRUE(service);
        userId = server->addUser(cloud_test::kEmail, cloud_test::kPassword);
        awaitBlocking(service->signIn(cloud_test::kEmail, cloud_test::kPassword));
        // Waits for an account that is both present and verified, not just for signIn to return.
        ASSERT_TRUE(waitUntil([this] { return service->account() && service->account()->isVerified(); }));
        teams = makeViewerTeamService(service->transport());
        if (cannedTeamList)
            server->setProcedureReply(kTeamList,
            team_rows::Json { { "teams", team_rows::Json::array({ team_rows::team() }) },
                { "invitations", team_rows::Json::array() } });
        server->clearLog();
    }

    // Signs the current account out and `email` in (a new user when unknown); gives its id.
    QString switchTo(const QString &email)
    {
        // `userId` still names the first user afterwards; use the returned id for the new account.
        awaitBlocking(service->signOut());
        QString id = server->userIdOf(email);
        if (id.isEmpty())
            id = server->addUser(email, cloud_test::kPassword);
        awaitBlocking(service->signIn(email, cloud_test::kPassword));
        // EXPECT and not ASSERT, since ASSERT can only be used in functions that return void.
        EXPECT_TRUE(waitUntil([this] { return service->account() && service->account()->isVerified(); }));
        return id;
    }

    // Stores a revision of the user's project with these bytes; gives its row.
    team_rows::Json publish(const QString &ownerId, const QString &projectId, const QByteArray &bytes)
    {
        // The number rises with every call, so a later revision never overwrites the file of an
        // earlier one of the same project.
        const QString path = root.filePath(projectId + QString::number(++published) + QStringLiteral(".zorvel"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        return server->seedRevision(ownerId, projectId, QStringLiteral("Hiša Novak"), path);
    }

    static ViewerCloudTimings testTimings()
    {
        // Only these four limits are replaced; the others keep their defaults.
        ViewerCloudTimings timings;
        timings.requestNoProgress = std::chrono::seconds(10);
        timings.sessionCheckTimeout = std::chrono::seconds(5);
        timings.teamCallTimeout = std::chrono::seconds(10);
        timings.emailFunctionTimeout = std::chrono::seconds(10);
        return timings;
    }

    template <typename T> static std::optional<ViewerTeamFailure> failureOf(QCoro::Task<T> task)
    {
        try {
            awaitBlocking(std::move(task));
        } catch (const ViewerTeamException &error) {
            return error.failure();
        } catch (const std::exception &other) {
            // Success gives nullopt as well, so an exception of another type is also recorded as a
            // test failure to keep the two apart.
            ADD_FAILURE() << "another failure: " << other.what();
            return std::nullopt;
        }
        return std::nullopt;
    }

    // Only describes the delay; it takes effect once a test hands it to the server.
    static DevCloudFault delayOf(int milliseconds)
    {
        DevCloudFault fault;
        fault.kind = DevCloudFault::Kind::delay;
        fault.delayMs = milliseconds;
        return fault;
    }

    static DevCloudFault restError(const std::string &code, int status = 400)
    {
        // The four fields of a PostgREST error. restError("P0001") gives status 400 with "P0001"
        // as the code and null for details and hint.
        const team_rows::Json body { { "code", code }, { "message", "refused" }, { "details", nullptr }, { "hint", nullptr } };
        return DevCloudFault::replyWith(status, QByteArray::fromStdString(body.dump()));
    }

    // Must stay declared above `configHome`, whose initializer reads its path; members are
    // initialized in declaration order.
    QTemporaryDir root;
    const ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME",
        QFile::encodeName(root.path() + QStringLiteral("/config")) };
    std::shared_ptr<ViewerCloudService> service;
    std::unique_ptr<ViewerTeamService> teams;
    QString userId;
    int published = 0;
};

