/*
 * Builds a sharing scene on the loopback server, with one project, its owner, a team and a member
 * who holds a grant. shareProject has to run first, because it fills the ids, `revision` and
 * `cloudTeams` that the other helpers read. The seeding helpers then write rows and objects
 * straight into the server, while sharedProject and previewReply ask as the account signed in at
 * that moment. outcomeOf turns the end of a call into text that a test can compare.
 */
#pragma once

// A project of the first account shared through a team with a member who is signed in, and the
// cloud's team side over the member's cloud service. Temporary folders go into a folder of the test.

#include "src/teams/viewer_cloud_teams.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/teams/team_cloud_fixture.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QImage>
#include <QUuid>

#include <string>

class SharedProjectCloudFixture : public TeamCloudFixture
{
protected:
    // shareProject registers this address before it signs in with it, so switchTo finds that user
    // and makes no second one.
    static constexpr const char *kMemberEmail = "clan@example.com";
    // shareProject never registers this address; passing it to switchTo creates an account that is
    // in no team and has no grant.
    static constexpr const char *kStrangerEmail = "tuj@example.com";
    static inline const QString kProjectId = QStringLiteral("project-1");

    void TearDown() override
    {
        TeamCloudFixture::TearDown();
    }

    // The signed-in owner stores `bytes` as the project (in parts above `chunkSize`), shares it
    // with a member through a team, and the member signs in.
    void shareProject(const QByteArray &bytes, qint64 chunkSize = 41943040)
    {
        // `false` leaves out the canned viewer_team_list reply, so no fixed list stands in for the
        // team added below.
        startSignedIn(testTimings(), false);
        // Has to come before publishRevision, which files the revision under `ownerId`. `userId`
        // keeps this value too, since switchTo does not change it.
        ownerId = userId;
        revision = publishRevision(bytes, chunkSize);
        teamId = server->addTeam(ownerId, QStringLiteral("Ekipa Novak"));
        memberId = server->addUser(QString::fromLatin1(kMemberEmail), cloud_test::kPassword);
        server->addTeamMember(teamId, memberId, QStringLiteral("member"));
        server->addTeamProject(teamId, ownerId, kProjectId);
        server->addTeamGrant(teamId, memberId, ownerId, kProjectId);
        // Everything above is seeded while the owner is signed in; from here on the service acts
        // for the member.
        switchTo(QString::fromLatin1(kMemberEmail));
        cloudTeams = new ViewerCloudTeams(*service);
        // Drops the requests of both sign-ins, so a test that counts requests starts from an empty
        // log.
        server->clearLog();
    }

    // Gives the new row but leaves `revision` as it was. A test that publishes again must assign
    // the result itself if seedPreview or seedCardImage should refer to the newer revision. The
    // default part size is 40 x 1024 x 1024 bytes.
    team_rows::Json publishRevision(const QByteArray &bytes, qint64 chunkSize = 41943040)
    {
        // The counter keeps file names apart: the first call writes "project-11.zorvel", the
        // second "project-12.zorvel".
        const QString path = root.filePath(kProjectId + QString::number(++published) + QStringLiteral(".zorvel"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes the bytes to disk before the server is handed the path.
        file.close();
        return server->seedRevision(ownerId, kProjectId, QStringLiteral("Hiša Novak"), path, chunkSize);
    }

    ViewerTeamSharedProject sharedProject()
    {
        const QList<ViewerTeamSharedProject> projects = awaitBlocking(cloudTeams->teamGateway().listSharedProjects());
        EXPECT_EQ(projects.size(), 1);
        // value(0) gives a default-constructed project for an empty list, so a wrong count shows
        // up as a failed expectation and not as an index out of range.
        return projects.value(0);
    }

    void archivePhoto(const QString &captureId)
    {
        // The row carries the owner's id, not that of the member who is signed in, because the
        // project belongs to the owner.
        server->addRows(QStringLiteral("zorvel_cloud_archive_items"),
            team_rows::Json::array({ team_rows::Json { { "user_id", ownerId.toStdString() },
                { "project_id", kProjectId.toStdString() }, { "item_type", "photo" },
                { "item_id", captureId.toStdString() }, { "archived_at", "2026-03-01T08:00:00Z" } } }));
    }

    QStringList sharedFolders() const { return temporary.folders(QStringLiteral("zorvel-shared-*")); }

    // A 720 x 405 JPEG of one colour.
    static QByteArray jpegOf(const QColor &colour)
    {
        // The rows of seedPreview and seedCardImage state this same width and height as plain
        // numbers, so the three places have to change together.
        QImage image(720, 405, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        // The buffer writes straight into `bytes`, which is complete once save returns.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(image.save(&buffer, "JPEG", 90));
        return bytes;
    }

    static std::string sha256Of(const QByteArray &bytes)
    {
        // Gives 64 lowercase hex digits; the seeding helpers put the same text into the storage
        // path and the sha256 field.
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    }

    // Stores the picture as the revision's published preview of `captureCount` captures.
    team_rows::Json seedPreview(const QByteArray &jpeg, qint64 captureCount)
    {
        const std::string sha = sha256Of(jpeg);
        // Reads `revision`, so the path belongs to the revision stored there at the time of the
        // call. The hash in the name gives different pictures different paths.
        const std::string path = ownerId.toStdString() + "/" + kProjectId.toStdString() + "/"
            + revision["revision_key"].get<std::string>() + "/preview-v1-" + sha + ".jpg";
        server->putObject(QString::fromStdString(path), jpeg, "image/jpeg");
        const team_rows::Json row { { "backup_id", revision["id"] }, { "user_id", ownerId.toStdString() },
            { "project_id", kProjectId.toStdString() }, { "revision_key", revision["revision_key"] },
            { "storage_path", path }, { "byte_length", jpeg.size() }, { "sha256", sha }, { "media_type", "image/jpeg" },
            { "width", 720 }, { "height", 405 }, { "capture_count", captureCount }, { "variant_version", 1 },
            { "created_at", "2026-03-01T08:00:00Z" } };
        // The catalog gets its own copy of the row. Editing the returned one has no effect on the
        // server until a test passes it to setCatalog.
        server->setCatalog(QStringLiteral("list_zorvel_project_previews"), team_rows::Json::array({ row }));
        return row;
    }

    // Stores the picture as the project's card image of capture "capture_7" in that generation.
    team_rows::Json seedCardImage(const QByteArray &jpeg, qint64 generation)
    {
        const std::string sha = sha256Of(jpeg);
        // Unlike a preview path, this one holds neither the revision key nor the generation: the
        // same picture seeded with generations 1 and 2 keeps its path, and only the row differs.
        const std::string path
            = ownerId.toStdString() + "/" + kProjectId.toStdString() + "/card-images/v1/capture_7-" + sha + ".jpg";
        server->putObject(QString::fromStdString(path), jpeg, "image/jpeg");
        // Each call makes a new asset_id, even for a picture that was seeded before.
        const team_rows::Json row { { "asset_id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() },
            { "user_id", ownerId.toStdString() }, { "project_id", kProjectId.toStdString() },
            { "source_backup_id", revision["id"] }, { "source_revision_key", revision["revision_key"] },
            { "capture_id", "capture_7" }, { "storage_path", path }, { "byte_length", jpeg.size() }, { "sha256", sha },
            { "media_type", "image/jpeg" }, { "width", 720 }, { "height", 405 }, { "variant_version", 1 },
            { "generation", generation }, { "asset_created_at", "2026-03-01T08:00:00Z" },
            { "selected_at", "2026-03-01T08:00:00Z" } };
        server->setCatalog(QStringLiteral("list_zorvel_project_card_images"), team_rows::Json::array({ row }));
        return row;
    }

    // What the signed-in member's call of the preview procedure answers now.
    team_rows::Json previewReply(const ViewerTeamSharedProject &project)
    {
        const team_rows::Json body { { "p_team_id", project.teamId.toStdString() },
            { "p_owner_id", project.project.ownerId.toStdString() },
            { "p_project_id", project.project.projectId.toStdString() } };
        // Sends the request by hand with the service's current access token, so the test sees the
        // server's raw answer before any client code has parsed it.
        const DevCloudResponse response = send("POST",
            request(QStringLiteral("/rest/v1/rpc/viewer_team_project_preview"), service->transport().accessToken()),
            QByteArray::fromStdString(body.dump()));
        EXPECT_EQ(response.status, 200) << response.body.toStdString();
        return response.json();
    }

    // "team:<failure>", "load:<issue>", "format:<message>", "ok", or another failure's text.
    template <typename T> static std::string outcomeOf(QCoro::Task<T> task)
    {
        // Handlers are tried in order, so std::exception stays last and takes only what the three
        // above let through. The task's value is dropped; a test that needs it has to await the
        // task itself.
        try {
            awaitBlocking(std::move(task));
        } catch (const ViewerTeamException &error) {
            return "team:" + enumName(error.failure()).toStdString();
        } catch (const ViewerCloudLoadException &error) {
            return "load:" + enumName(error.issue()).toStdString();
        } catch (const FormatException &error) {
            return "format:" + error.message().toStdString();
        } catch (const std::exception &other) {
            return std::string("other:") + other.what();
        }
        return "ok";
    }

    // Being a member, it is in place before the test body runs and is removed only after TearDown
    // has disposed of the service.
    ScopedTemporaryFolder temporary;
    // A QPointer does not own its object and reads as null once that object is destroyed.
    QPointer<ViewerCloudTeams> cloudTeams;
    QString ownerId;
    QString memberId;
    QString teamId;
    // The row last assigned by shareProject or by the test; the seeding helpers take its "id" and
    // "revision_key".
    team_rows::Json revision;
};
