/*
 * Gives a test a running cloud client and two accounts on a loopback server: one that signs in and
 * one that it administers. A test first calls startSignedIn or startRestored, which fill
 * `service`, `administration` and the two user ids, and then makes its clients over the service's
 * transport. The failure helpers turn a refused call into a value that can be compared, and the
 * fault helpers build the server's part of such a refusal. TearDown takes the objects down in the
 * reverse order of their making.
 */
#pragma once

// A cloud service signed in as an administrator against the loopback back end, with the
// administration over it.

#include "src/admin/viewer_cloud_administration.h"

#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_service.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/support/await_blocking.h"
#include "tests/support/dev_cloud_fixture.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/scoped_environment.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>

inline const QString kTargetEmail = QStringLiteral("bor@example.com");

class AdminCloudFixture : public DevCloudFixture
{
protected:
    void TearDown() override
    {
        // Made from a raw pointer to the service, so it has to go first.
        administration.reset();
        // Empty when a start failed early, hence the check.
        if (service)
            awaitBlocking(service->dispose());
        service.reset();
        DevCloudFixture::TearDown();
    }

    void startSignedIn(ViewerCloudTimings timings = testTimings(), bool admin = true)
    {
        ViewerCloudProjectSettings settings;
        settings.projectUrl = server->baseUrl();
        settings.anonKey = server->anonKey();
        settings.timings = timings;
        auto gateway = awaitBlocking(
            ViewerCloudConfiguration::initialize(true, root.path() + QStringLiteral("/data"), settings));
        // Null when initialize gave another kind of gateway; the assertion then ends the start
        // here.
        service = std::dynamic_pointer_cast<ViewerCloudService>(gateway);
        ASSERT_TRUE(service);
        userId = server->addUser(cloud_test::kEmail, cloud_test::kPassword);
        targetId = server->addUser(kTargetEmail, cloud_test::kPassword);
        // Set before the sign-in, so the session has these rights from its beginning. With `admin`
        // false the test gets a signed-in user without them.
        server->setViewerAdmin(userId, admin);
        awaitBlocking(service->signIn(cloud_test::kEmail, cloud_test::kPassword));
        ASSERT_TRUE(waitUntil([this] { return service->account() && service->account()->isVerified(); }));
        administration = ViewerCloudAdministration::forGateway(service.get());
        ASSERT_TRUE(administration);
        // Drops the requests of the start itself, so a test that counts requests sees just its
        // own.
        server->clearLog();
    }

    // Starts from a stored session of the administrator that has `secondsLeft` to live, so that with
    // a refresh margin of 60 s the client refreshes its token about two seconds after the start.
    void startRestored(ViewerCloudTimings timings, qint64 secondsLeft)
    {
        userId = server->addUser(cloud_test::kEmail, cloud_test::kPassword);
        targetId = server->addUser(kTargetEmail, cloud_test::kPassword);
        server->setViewerAdmin(userId, true);
        ViewerCloudProjectSettings settings;
        settings.projectUrl = server->baseUrl();
        settings.anonKey = server->anonKey();
        settings.timings = timings;
        const QString dataRoot = root.path() + QStringLiteral("/data");
        const auto storage = awaitBlocking(ViewerSessionStorage::open(
            ViewerCloudConfiguration::sessionFolder(dataRoot), ViewerCloudConfiguration::keyPrefix()));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The server's clock is set back while the session is issued, so that its hour is mostly
        // used up. With 64 seconds left it stands at now - 3536 s, and 3600 s of life from there
        // end 64 s from now.
        server->clock().set(now + (secondsLeft - 3600) * 1000);
        const QString session = QString::fromStdString(server->signIn(userId).dump());
        server->clock().set(now);
        awaitBlocking(storage->write(ViewerCloudConfiguration::sessionKey(), session));
        // Closed before the client opens the same folder; initialize then finds the stored session
        // and no signIn call is needed.
        awaitBlocking(storage->dispose());
        auto gateway = awaitBlocking(ViewerCloudConfiguration::initialize(true, dataRoot, settings));
        service = std::dynamic_pointer_cast<ViewerCloudService>(gateway);
        ASSERT_TRUE(service);
        ASSERT_TRUE(waitUntil([this] { return service->account() && service->account()->isVerified(); }));
        administration = ViewerCloudAdministration::forGateway(service.get());
        server->clearLog();
    }

    // The pointer is to the service's own transport: a start must have run before, and the client
    // must not be used after the service is gone.
    SupabaseViewerAppInvitations invitations() const { return SupabaseViewerAppInvitations(&service->transport()); }
    SupabaseViewerAccountAdministration accounts() const
    {
        return SupabaseViewerAccountAdministration(&service->transport());
    }

    static ViewerCloudTimings testTimings()
    {
        ViewerCloudTimings timings;
        timings.requestNoProgress = std::chrono::seconds(10);
        timings.sessionCheckTimeout = std::chrono::seconds(5);
        timings.adminCallTimeout = std::chrono::seconds(10);
        timings.emailFunctionTimeout = std::chrono::seconds(10);
        timings.accountChangeTimeout = std::chrono::seconds(10);
        return timings;
    }

    // Runs the task to its end and gives the failure it threw, or none when it succeeded.
    // Comparing the result with an expected failure therefore also fails when the call
    // unexpectedly went through. `Exception` is named by the caller and `T` is deduced; the task's
    // value is dropped.
    template <typename Exception, typename T>
    static std::optional<decltype(std::declval<Exception>().failure())> failureOf(QCoro::Task<T> task)
    {
        try {
            awaitBlocking(std::move(task));
        } catch (const Exception &error) {
            return error.failure();
        } catch (const std::exception &other) {
            // An exception of another type is reported here with its text, since the empty result
            // alone would look like a success.
            ADD_FAILURE() << "another failure: " << other.what();
            return std::nullopt;
        }
        return std::nullopt;
    }
    template <typename T> static std::optional<ViewerAppInvitationFailure> invitationFailureOf(QCoro::Task<T> task)
    {
        return failureOf<ViewerAppInvitationException>(std::move(task));
    }
    template <typename T> static std::optional<ViewerAccountAdminFailure> accountFailureOf(QCoro::Task<T> task)
    {
        return failureOf<ViewerAccountAdminException>(std::move(task));
    }

    static DevCloudFault delayOf(int milliseconds)
    {
        DevCloudFault fault;
        fault.kind = DevCloudFault::Kind::delay;
        fault.delayMs = milliseconds;
        return fault;
    }

    // The four fields of a PostgREST error, with details and hint as JSON null. The status is the
    // same 400 unless given, so tests can vary the code and message alone.
    static DevCloudFault restError(const std::string &code, const std::string &message = "refused", int status = 400)
    {
        const nlohmann::ordered_json body { { "code", code }, { "message", message }, { "details", nullptr },
            { "hint", nullptr } };
        return DevCloudFault::replyWith(status, QByteArray::fromStdString(body.dump()));
    }

    // Requests to the back end's procedures and functions (the auth routes left out).
    QList<DevCloudRequest> calls() const
    {
        // Grouped by kind, not by time: the procedure requests come first, even those sent after a
        // function request.
        QList<DevCloudRequest> found = server->requestsTo(QStringLiteral("/rest/v1/"));
        found += server->requestsTo(QStringLiteral("/functions/v1/"));
        return found;
    }

    // Must stay declared before `configHome`, whose initializer reads its path; members are
    // initialized in the order of declaration.
    QTemporaryDir root;
    const ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME",
        QFile::encodeName(root.path() + QStringLiteral("/config")) };
    std::shared_ptr<ViewerCloudService> service;
    std::unique_ptr<ViewerCloudAdministration> administration;
    QString userId;
    QString targetId;
};
