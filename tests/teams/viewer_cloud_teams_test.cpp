/*
 * Tests how a member opens a shared project and loads its preview, against a development server
 * held by the fixture. The tests put revisions, pictures and faults on that server, run cloudTeams
 * through coroutine tasks, and then look at the outcome text, the server's request log and the
 * folders left on disk. An opening resolves the project, downloads and checks the package, and
 * resolves again, so a change made while the download is held back shows in the second resolve.
 * Where a test expects no request, it clears the log first, because the setup talks to the server
 * too.
 */
#include "tests/teams/shared_project_cloud_fixture.h"

#include "devcloud/program/dev_cloud_demo.h"

#include <QFileInfo>

namespace {

using SharedProjectOpenTest = SharedProjectCloudFixture;

// Fills a package with a pattern that repeats after 251 bytes. With seed 'a' (97) it starts 97,
// 104, 111, and index 36 gives 252 % 251 = 1, so 98. Equal size and seed give equal bytes; another
// seed changes the byte at every position and with it the digest.
QByteArray packageBytes(qsizetype size, char seed)
{
    // The array starts without defined content, which is fine because the loop writes every index
    // before the array is returned.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + (i * 7) % 251);
    return bytes;
}

// A file that cannot be opened gives an empty array, so a comparison with a non-empty package
// fails in the test itself.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds a fault of the delay kind. With 1500 ms it leaves a window in which a test can see the
// request in the log and then publish, sign out or change a picture before the answer arrives.
DevCloudFault heldFor(int milliseconds)
{
    DevCloudFault fault;
    fault.kind = DevCloudFault::Kind::delay;
    fault.delayMs = milliseconds;
    return fault;
}

// Ends with a slash so that an object path can follow directly. The same text serves as the prefix
// for looking up logged requests and, with a star added, as the pattern of a fault.
const QString kStorageDownload = QStringLiteral("/storage/v1/object/zorvel-project-backups/");

TEST_F(SharedProjectOpenTest, AMemberOpensAProjectStoredWholeIntoAPrivateFolderOfItsOwn)
{
    const QByteArray bytes = packageBytes(70000, 'a');
    shareProject(bytes);
    const ViewerTeamSharedProject shared = sharedProject();
    ASSERT_FALSE(shared.backup.isMultipart());

    const std::shared_ptr<ViewerTeamOpenedProject> opened = awaitBlocking(cloudTeams->openSharedProject(shared));

    const QFileInfo file(opened->file());
    EXPECT_EQ(file.fileName(), QStringLiteral("project.zorvel"));
    EXPECT_TRUE(file.absolutePath().startsWith(temporary.path() + QStringLiteral("/zorvel-shared-")));
    // In Qt's permission flags 0x0070 holds the group's read, write and execute bits and 0x0007
    // those of others. Nothing may remain after the mask, so the folder is closed to both.
    EXPECT_EQ(QFileInfo(file.absolutePath()).permissions() & 0x0077, QFileDevice::Permissions());
    EXPECT_EQ(fileBytes(opened->file()), bytes);
    EXPECT_EQ(opened->project().identity(), shared.identity());
    EXPECT_EQ(sharedFolders().size(), 1);
    EXPECT_EQ(ViewerCloudTeams::of(*service), cloudTeams.data());
    ASSERT_EQ(cloudTeams->openedSharedProjects().size(), 1u);
    EXPECT_EQ(cloudTeams->openedSharedProjects().front(), opened);
    // Two resolves around one object download.
    EXPECT_EQ(server->requestsTo(QStringLiteral("/rest/v1/rpc/viewer_team_resolve_project")).size(), 2);
    EXPECT_EQ(server->requestsTo(kStorageDownload).size(), 1);

    // The disposal is awaited because the folder must be gone by the time the next line looks. The
    // entry in the list of opened projects has to go with it.
    awaitBlocking(opened->dispose());
    EXPECT_TRUE(sharedFolders().isEmpty());
    EXPECT_TRUE(cloudTeams->openedSharedProjects().empty());
}

TEST_F(SharedProjectOpenTest, AMemberOpensAProjectStoredInParts)
{
    const QByteArray bytes = packageBytes(10000, 'k');
    // Parts of 4096 bytes cut the 10000 bytes into 4096, 4096 and 1808.
    shareProject(bytes, 4096);
    const ViewerTeamSharedProject shared = sharedProject();
    ASSERT_TRUE(shared.backup.isMultipart());

    const std::shared_ptr<ViewerTeamOpenedProject> opened = awaitBlocking(cloudTeams->openSharedProject(shared));

    EXPECT_EQ(fileBytes(opened->file()), bytes);
    // sharedFolders() gives bare names, so the temporary path is put in front. With an empty list
    // value(0) returns an empty name, and the comparison fails without an index out of range.
    EXPECT_EQ(QFileInfo(opened->file()).absolutePath(), temporary.path() + u'/' + sharedFolders().value(0));
    // The manifest and three parts.
    EXPECT_EQ(server->requestsTo(kStorageDownload).size(), 4);
    awaitBlocking(opened->dispose());
    EXPECT_TRUE(sharedFolders().isEmpty());
}

TEST_F(SharedProjectOpenTest, AnAccountWithoutAGrantGetsNeitherTheProjectNorAnyOfItsObjects)
{
    shareProject(packageBytes(5000, 'c'), 2048);
    const ViewerTeamSharedProject shared = sharedProject();
    const std::string manifestPath = revision["storage_path"].get<std::string>();
    // Exchanges the last 14 characters of the manifest path for the name of the first part, which
    // keeps the owner, project and revision folders in front of it.
    const QString partPath = QString::fromStdString(manifestPath).chopped(14) + QStringLiteral("/part-0000.bin");
    ASSERT_TRUE(server->hasObject(QStringLiteral("zorvel-project-backups/") + QString::fromStdString(manifestPath)));

    const auto fetch = [this](const QString &path, const QString &token) {
        return send("GET", request(kStorageDownload + path, token)).status;
    };
    const auto sign = [this](const QString &path, const QString &token) {
        return send("POST", request(QStringLiteral("/storage/v1/object/sign/zorvel-project-backups/") + path, token),
            R"({"expiresIn":60})")
            .status;
    };
    const QString memberToken = server->accessTokenFor(memberId);
    // The member's success comes first. It shows that the path and the form of the request are
    // right, so the refusals further down rest on the account and not on a mistyped address.
    EXPECT_EQ(fetch(QString::fromStdString(manifestPath), memberToken), 200);
    EXPECT_EQ(sign(QString::fromStdString(manifestPath), memberToken), 200);

    const QString strangerId = server->addUser(QString::fromLatin1(kStrangerEmail), cloud_test::kPassword);
    const QString strangerToken = server->accessTokenFor(strangerId);
    for (const QString &path : { QString::fromStdString(manifestPath), partPath }) {
        const DevCloudResponse refused = send("GET", request(kStorageDownload + path, strangerToken));
        // The HTTP status is 400 while the body's statusCode holds the text 404, the code for
        // something not found. Code that looked at the status alone would miss that.
        EXPECT_EQ(refused.status, 400) << path.toStdString();
        EXPECT_EQ(refused.json().value("statusCode", ""), "404");
        EXPECT_EQ(sign(path, strangerToken), 400) << path.toStdString();
    }

    switchTo(QString::fromLatin1(kStrangerEmail));
    // Cleared after the switch of account, so the empty storage list speaks for the refused
    // opening alone. That opening has to stop before it downloads an object or leaves a folder.
    server->clearLog();
    EXPECT_EQ(outcomeOf(cloudTeams->openSharedProject(shared)), "team:permissionDenied");
    EXPECT_TRUE(server->requestsTo(QStringLiteral("/storage/")).isEmpty());
    EXPECT_TRUE(sharedFolders().isEmpty());

    // A member whose grant ended sees nothing either.
    server->addTeamGrant(teamId, strangerId, ownerId, kProjectId, server->clock().nowMs() * 1000 - 1);
    // The account becomes a member as well, so the refusal rests on the grant. Its end is the
    // server's time in milliseconds times 1000, less 1, which is one microsecond in the past.
    server->addTeamMember(teamId, strangerId, QStringLiteral("member"));
    EXPECT_EQ(fetch(partPath, strangerToken), 400);
}

TEST_F(SharedProjectOpenTest, ARevisionPublishedWhileDownloadingIsAConflictAndLeavesNoFolder)
{
    shareProject(packageBytes(3000, 'd'));
    const ViewerTeamSharedProject shared = sharedProject();
    // The object's answer waits long enough for the owner to publish meanwhile.
    server->addFault(QStringLiteral("GET ") + kStorageDownload + u'*', heldFor(1500));

    QCoro::Task<std::shared_ptr<ViewerTeamOpenedProject>> opening = cloudTeams->openSharedProject(shared);
    // Waiting until the download is in the log places the new revision between the two resolves.
    // The folder exists by then, so the check at the end really covers its removal.
    ASSERT_TRUE(waitUntil([this] { return !server->requestsTo(kStorageDownload).isEmpty(); }));
    ASSERT_EQ(sharedFolders().size(), 1);
    publishRevision(packageBytes(3001, 'e'));

    // The download itself succeeds, since the old object is still what the first resolve promised.
    // The conflict appears when the second resolve names another revision.
    EXPECT_EQ(outcomeOf(std::move(opening)), "team:conflict");
    EXPECT_TRUE(sharedFolders().isEmpty());
    EXPECT_TRUE(cloudTeams->openedSharedProjects().empty());
}

TEST_F(SharedProjectOpenTest, AnObjectOneByteShortIsALengthMismatchAndLeavesNoFolder)
{
    const QByteArray bytes = packageBytes(4000, 'f');
    shareProject(bytes);
    const ViewerTeamSharedProject shared = sharedProject();
    // Replaces the stored object with 3999 of its 4000 bytes while the row still promises 4000.
    // The outcome is a format error with a message, not one of the team failures.
    server->putObject(shared.backup.storagePath, bytes.chopped(1));

    EXPECT_EQ(outcomeOf(cloudTeams->openSharedProject(shared)),
        "format:" + QStringLiteral("Dolžina ali SHA-256 prenesene kopije se ne ujema.").toStdString());
    EXPECT_TRUE(sharedFolders().isEmpty());
    EXPECT_TRUE(cloudTeams->openedSharedProjects().empty());
}

TEST_F(SharedProjectOpenTest, AnObjectOfTheRightLengthButOtherBytesDoesNotVerify)
{
    QByteArray bytes = packageBytes(4000, 'g');
    shareProject(bytes);
    const ViewerTeamSharedProject shared = sharedProject();
    // One byte changes and the length stays 4000, so the length check passes and the digest has to
    // catch it. This gives invalidData, unlike the format error for a short object.
    bytes[100] = char(bytes[100] + 1);
    server->putObject(shared.backup.storagePath, bytes);

    EXPECT_EQ(outcomeOf(cloudTeams->openSharedProject(shared)), "team:invalidData");
    EXPECT_TRUE(sharedFolders().isEmpty());
}

TEST_F(SharedProjectOpenTest, ASignOutHalfwayEndsTheOpeningAndLeavesNoFolder)
{
    shareProject(packageBytes(9000, 'h'), 4096);
    const ViewerTeamSharedProject shared = sharedProject();
    server->addFault(QStringLiteral("GET ") + kStorageDownload + u'*', heldFor(1500));

    QCoro::Task<std::shared_ptr<ViewerTeamOpenedProject>> opening = cloudTeams->openSharedProject(shared);
    ASSERT_TRUE(waitUntil([this] { return !server->requestsTo(kStorageDownload).isEmpty(); }));
    awaitBlocking(service->signOut());

    const std::string outcome = outcomeOf(std::move(opening));
    // Which step notices the sign-out first depends on timing, so three outcomes are accepted. The
    // cleanup checked below must hold after each of them.
    EXPECT_TRUE(outcome == "team:accountChanged" || outcome == "team:signInRequired" || outcome == "load:signInRequired")
        << outcome;
    EXPECT_TRUE(sharedFolders().isEmpty());
    EXPECT_TRUE(cloudTeams->openedSharedProjects().empty());
    // Without a download under way there is no race left, so a new opening has one exact outcome.
    EXPECT_EQ(outcomeOf(cloudTeams->openSharedProject(shared)), "team:signInRequired");
}

TEST_F(SharedProjectOpenTest, RevalidationTakesTheNewArchivedSetAndRefusesANewRevision)
{
    shareProject(packageBytes(2000, 'i'));
    const ViewerTeamSharedProject shared = sharedProject();
    const std::shared_ptr<ViewerTeamOpenedProject> opened = awaitBlocking(cloudTeams->openSharedProject(shared));
    const QString file = opened->file();

    archivePhoto(QStringLiteral("capture-9"));
    const ViewerTeamSharedProject fresh = awaitBlocking(cloudTeams->revalidateSharedProject(opened));
    // Revalidation returns the fresh row and also carries its archived set into the opened
    // project. The package is not fetched to a new place: the path stays the same.
    EXPECT_EQ(fresh.archivedPhotoIds, QSet<QString> { QStringLiteral("capture-9") });
    EXPECT_EQ(opened->archivedPhotoIds(), QSet<QString> { QStringLiteral("capture-9") });
    EXPECT_EQ(opened->file(), file);

    publishRevision(packageBytes(2001, 'j'));
    EXPECT_EQ(outcomeOf(cloudTeams->revalidateSharedProject(opened)), "team:conflict");
    // A refused revalidation changes nothing in the record. The old backup id and the last
    // accepted archived set stay, and the file remains on disk for whoever is still reading it.
    EXPECT_EQ(opened->project().backup.id, shared.backup.id);
    EXPECT_EQ(opened->archivedPhotoIds(), QSet<QString> { QStringLiteral("capture-9") });
    EXPECT_TRUE(QFileInfo::exists(file));
}

TEST_F(SharedProjectOpenTest, RevalidationOfADamagedCopyIsInvalidDataAndKeepsTheRecord)
{
    shareProject(packageBytes(2000, 'l'));
    const std::shared_ptr<ViewerTeamOpenedProject> opened = awaitBlocking(cloudTeams->openSharedProject(sharedProject()));
    QFile file(opened->file());
    // ReadWrite keeps the existing content, whereas WriteOnly alone would cut the file to zero.
    // Three bytes from offset 10 are overwritten and the size stays 2000, so the damage can be
    // found in the content but not in the length.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(10);
    file.write("XYZ");
    // Closing writes out what QFile still buffers, so the revalidation reads the damaged bytes.
    file.close();

    EXPECT_EQ(outcomeOf(cloudTeams->revalidateSharedProject(opened)), "team:invalidData");
    // The failure is reported without releasing the project, so disposing of it stays with the
    // holder.
    EXPECT_FALSE(opened->isReleased());
}

TEST_F(SharedProjectOpenTest, ARevalidationAfterDisposeOrForAnotherAccountIsAnAccountChangeWithoutACall)
{
    shareProject(packageBytes(2000, 'm'));
    const ViewerTeamSharedProject shared = sharedProject();
    const std::shared_ptr<ViewerTeamOpenedProject> disposed = awaitBlocking(cloudTeams->openSharedProject(shared));
    // A second opening of the same project gives a record of its own. Disposing the first one must
    // leave this one in place for the check under another account.
    const std::shared_ptr<ViewerTeamOpenedProject> kept = awaitBlocking(cloudTeams->openSharedProject(shared));
    awaitBlocking(disposed->dispose());
    // Cleared once the openings and the disposal are over. An empty log then means that the
    // refusal was decided locally, from the state of the record.
    server->clearLog();
    EXPECT_EQ(outcomeOf(cloudTeams->revalidateSharedProject(disposed)), "team:accountChanged");
    EXPECT_TRUE(server->requests().isEmpty());

    switchTo(QString::fromLatin1(kStrangerEmail));
    server->clearLog();
    EXPECT_EQ(outcomeOf(cloudTeams->revalidateSharedProject(kept)), "team:accountChanged");
    EXPECT_TRUE(server->requests().isEmpty());
    // The holder can still dispose of the project while another account is signed in.
    awaitBlocking(kept->dispose());
}

TEST_F(SharedProjectOpenTest, ReleasingTheCloudServiceDeletesTheFoldersOfEveryOpenedProject)
{
    shareProject(packageBytes(2000, 'n'));
    const ViewerTeamSharedProject shared = sharedProject();
    // The address is taken before the release, to show afterwards that teamGateway() returns the
    // same object and does not build a new, live service.
    ViewerTeamService *teamService = &cloudTeams->teamGateway();
    const std::shared_ptr<ViewerTeamOpenedProject> first = awaitBlocking(cloudTeams->openSharedProject(shared));
    const std::shared_ptr<ViewerTeamOpenedProject> second = awaitBlocking(cloudTeams->openSharedProject(shared));
    ASSERT_EQ(sharedFolders().size(), 2);

    awaitBlocking(service->dispose());

    EXPECT_TRUE(sharedFolders().isEmpty());
    EXPECT_TRUE(first->isReleased());
    EXPECT_TRUE(second->isReleased());
    // The object has to outlast the release of the cloud service, because the calls below still go
    // through it.
    ASSERT_TRUE(cloudTeams);
    EXPECT_TRUE(cloudTeams->openedSharedProjects().empty());
    // The same team service, released, without an account.
    EXPECT_EQ(&cloudTeams->teamGateway(), teamService);
    EXPECT_TRUE(teamService->isDisposed());
    EXPECT_EQ(teamService->currentAccountId(), std::nullopt);
    EXPECT_EQ(outcomeOf(cloudTeams->openSharedProject(shared)), "team:signInRequired");
    EXPECT_EQ(outcomeOf(cloudTeams->revalidateSharedProject(first)), "team:signInRequired");
    // Opening and revalidating fail with signInRequired after the release, while a preview is just
    // absent. A caller therefore has to handle an empty result as well as a failure.
    EXPECT_FALSE(awaitBlocking(cloudTeams->loadSharedProjectPreview(shared)).has_value());
}

TEST_F(SharedProjectOpenTest, ADroppedOpenedProjectTakesItsFolderAlong)
{
    shareProject(packageBytes(2000, 'o'));
    std::shared_ptr<ViewerTeamOpenedProject> opened = awaitBlocking(cloudTeams->openSharedProject(sharedProject()));
    ASSERT_EQ(sharedFolders().size(), 1);
    // This drops the last strong reference. The list of opened projects must not keep the record
    // alive, and the folder has to go at once, without an awaited dispose().
    opened.reset();
    EXPECT_TRUE(sharedFolders().isEmpty());
    EXPECT_TRUE(cloudTeams->openedSharedProjects().empty());
}

TEST_F(SharedProjectOpenTest, TheServiceKeepsLoadScopesUntilSignInSignOutOrRelease)
{
    shareProject(packageBytes(100, 'x'));
    // The scopes are held through QPointer, which turns null when its object is deleted, so the
    // test can look at a scope after the service has let go of it.
    const QPointer<ViewerCloudLibraryLoadScope> handedBack = service->createLoadScope(memberId);
    const QPointer<ViewerCloudLibraryLoadScope> kept = service->createLoadScope(memberId);
    ASSERT_TRUE(handedBack && kept);
    EXPECT_TRUE(kept->isCurrent());
    service->releaseLoadScope(handedBack);
    // A returned scope may be deleted at once or only marked as disposed, so both states pass.
    EXPECT_TRUE(!handedBack || handedBack->isDisposed());

    // A sign-in of the same account ends it for good.
    awaitBlocking(service->signIn(QString::fromLatin1(kMemberEmail), cloud_test::kPassword));
    EXPECT_FALSE(kept->isCurrent());
    const QPointer<ViewerCloudLibraryLoadScope> signedOut = service->createLoadScope(memberId);
    awaitBlocking(service->signOut());
    EXPECT_FALSE(signedOut->isCurrent());

    switchTo(QString::fromLatin1(kMemberEmail));
    const QPointer<ViewerCloudLibraryLoadScope> released = service->createLoadScope(memberId);
    EXPECT_TRUE(released->isCurrent());
    awaitBlocking(service->dispose());
    EXPECT_TRUE(!released || released->isDisposed());
    const QPointer<ViewerCloudLibraryLoadScope> late = service->createLoadScope(memberId);
    // After its release the service still hands out a scope, but one that is already disposed. The
    // caller can ask isCurrent() and get false instead of meeting a null pointer.
    EXPECT_TRUE(late->isDisposed());
    EXPECT_FALSE(late->isCurrent());
}

// --- Previews.

using SharedProjectPreviewTest = SharedProjectCloudFixture;

// Samples the middle pixel. Bytes that do not decode as JPEG give an invalid QColor whose channels
// read 0, so near() treats it as black and a test that expects red fails.
QColor centreColour(const QByteArray &jpeg)
{
    const QImage image = QImage::fromData(jpeg, "JPEG");
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// Allows a difference of up to 23 in each channel, because JPEG does not keep colours exactly.
// Against a red of 200, 177 passes and 176 does not.
bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

TEST_F(SharedProjectPreviewTest, TheCardImageIsPreferredOverThePreview)
{
    shareProject(packageBytes(1000, 'p'));
    const QByteArray card = jpegOf(QColor(20, 160, 40));
    seedPreview(jpegOf(QColor(200, 30, 30)), 4);
    seedCardImage(card, 1);
    const ViewerTeamSharedProject shared = sharedProject();

    const std::optional<ViewerTeamProjectPreview> preview = awaitBlocking(cloudTeams->loadSharedProjectPreview(shared));

    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->identity, shared.identity());
    EXPECT_EQ(preview->sha256, shared.backup.sha256);
    // The card's bytes come back as they were stored, while the count of 4 is still that of the
    // preview row. The two procedure calls counted below enclose the loading of the picture.
    EXPECT_EQ(preview->bytes, card);
    EXPECT_EQ(preview->captureCount, 4);
    EXPECT_EQ(server->requestsTo(QStringLiteral("/rest/v1/rpc/viewer_team_project_preview")).size(), 2);
}

TEST_F(SharedProjectPreviewTest, AContactSheetPreviewBecomesACover)
{
    shareProject(packageBytes(1000, 'q'));
    const QByteArray sheet = jpegOf(QColor(200, 30, 30));
    seedPreview(sheet, 1);
    const ViewerTeamSharedProject shared = sharedProject();

    const std::optional<ViewerTeamProjectPreview> preview = awaitBlocking(cloudTeams->loadSharedProjectPreview(shared));

    ASSERT_TRUE(preview);
    // The sheet is not handed on as stored; a new picture is made from it. Its bytes therefore
    // differ, and the colour is compared with a tolerance instead.
    EXPECT_NE(preview->bytes, sheet);
    EXPECT_TRUE(near(centreColour(preview->bytes), QColor(200, 30, 30))) << centreColour(preview->bytes).name().toStdString();
    EXPECT_EQ(preview->captureCount, 1);
}

TEST_F(SharedProjectPreviewTest, WithoutAnyImageThereIsNoPreviewAndNoStorageRequest)
{
    shareProject(packageBytes(1000, 'r'));
    const ViewerTeamSharedProject shared = sharedProject();
    server->clearLog();

    EXPECT_FALSE(awaitBlocking(cloudTeams->loadSharedProjectPreview(shared)).has_value());
    EXPECT_TRUE(server->requestsTo(QStringLiteral("/storage/")).isEmpty());
    // With no picture to load there is nothing to confirm afterwards, so a single resolve is
    // enough.
    EXPECT_EQ(server->requestsTo(QStringLiteral("/rest/v1/rpc/viewer_team_project_preview")).size(), 1);

    // Beside archived photos the back end offers no contact sheet.
    seedPreview(jpegOf(QColor(200, 30, 30)), 2);
    archivePhoto(QStringLiteral("capture-1"));
    EXPECT_FALSE(awaitBlocking(cloudTeams->loadSharedProjectPreview(sharedProject())).has_value());
}

TEST_F(SharedProjectPreviewTest, TheBackEndOffersNeitherACardOfAnArchivedCaptureNorAClearedCard)
{
    shareProject(packageBytes(1000, 'y'));
    seedPreview(jpegOf(QColor(200, 30, 30)), 4);
    // The row is kept so that it can be put back after the cleared card has taken its place.
    const team_rows::Json card = seedCardImage(jpegOf(QColor(20, 160, 40)), 1);
    EXPECT_TRUE(previewReply(sharedProject())["card_image"].is_object());

    // A cleared card is still a row: asset_id is null and the generation has moved on to 2. It
    // must remove the card from the reply and leave the count of 4 from the contact sheet alone.
    server->setCatalog(QStringLiteral("list_zorvel_project_card_images"),
        team_rows::Json::array({ team_rows::Json { { "asset_id", nullptr }, { "user_id", ownerId.toStdString() },
            { "project_id", kProjectId.toStdString() }, { "generation", 2 }, { "selected_at", "2026-03-01T08:00:00Z" } } }));
    const team_rows::Json cleared = previewReply(sharedProject());
    EXPECT_TRUE(cleared["card_image"].is_null());
    EXPECT_EQ(cleared["capture_count"], 4);

    // Restores the card before the archiving, so its absence from the next reply comes from the
    // archived capture and not from the cleared row.
    server->setCatalog(QStringLiteral("list_zorvel_project_card_images"), team_rows::Json::array({ card }));
    archivePhoto(QStringLiteral("capture_7"));
    const team_rows::Json archived = previewReply(sharedProject());
    EXPECT_TRUE(archived["card_image"].is_null());
    EXPECT_TRUE(archived["preview"].is_null());
    EXPECT_TRUE(archived["capture_count"].is_null());
    EXPECT_FALSE(awaitBlocking(cloudTeams->loadSharedProjectPreview(sharedProject())).has_value());
}

TEST_F(SharedProjectPreviewTest, RepliesThatContradictThemselvesAreInvalidData)
{
    shareProject(packageBytes(1000, 's'));
    const team_rows::Json previewRow = seedPreview(jpegOf(QColor(200, 30, 30)), 4);
    const team_rows::Json cardRow = seedCardImage(jpegOf(QColor(20, 160, 40)), 1);
    const ViewerTeamSharedProject shared = sharedProject();
    const team_rows::Json good = previewReply(shared);
    // The cases below edit fields inside these two objects. On a null value the JSON library's
    // operator[] would quietly create an object, and a case would then test a reply that nobody
    // meant.
    ASSERT_TRUE(good["preview"].is_object());
    ASSERT_TRUE(good["card_image"].is_object());

    team_rows::Json besideArchived = good;
    // The card is taken out so that the refusal has to come from a preview beside an archived
    // photo.
    besideArchived["card_image"] = nullptr;
    besideArchived["project"]["archived_photo_ids"] = team_rows::Json::array({ "capture-1" });
    team_rows::Json countDiffers = good;
    countDiffers["capture_count"] = 3;
    team_rows::Json countTooLarge = good;
    countTooLarge["capture_count"] = 501;
    team_rows::Json countWithoutPreview = good;
    countWithoutPreview["preview"] = nullptr;
    team_rows::Json countFractional = good;
    // Equal in value to the 4 of the preview row, but held as a floating-point number and written
    // as 4.0. It is the type that has to be refused.
    countFractional["capture_count"] = 4.0;
    team_rows::Json archivedCard = good;
    // An archived photo also rules out a preview and its count, so both are removed and the
    // archived capture on the card is the one contradiction left.
    archivedCard["preview"] = nullptr;
    archivedCard["capture_count"] = nullptr;
    archivedCard["project"]["archived_photo_ids"] = team_rows::Json::array({ "capture_7" });
    team_rows::Json cardOfAnotherProject = good;
    cardOfAnotherProject["card_image"]["project_id"] = "project-2";
    // The path is rewritten to match the changed project id. The card then agrees with itself and
    // contradicts only the project that the reply is about.
    cardOfAnotherProject["card_image"]["storage_path"] = ownerId.toStdString() + "/project-2/card-images/v1/capture_7-"
        + cardRow["sha256"].get<std::string>() + ".jpg";
    team_rows::Json previewNotAnObject = good;
    previewNotAnObject["preview"] = "preview";
    const struct
    {
        const char *label;
        team_rows::Json reply;
    } cases[] = {
        { "a preview beside archived photos", besideArchived },
        { "count 3 against 4", countDiffers },
        { "count 501", countTooLarge },
        { "a count without a preview", countWithoutPreview },
        { "a fractional count", countFractional },
        { "an archived card capture", archivedCard },
        { "a card of another project", cardOfAnotherProject },
        { "a preview that is text", previewNotAnObject },
        { "a list", team_rows::Json::array({ good }) },
    };
    // Each canned reply replaces the one before, and the log is cleared so that a storage request
    // can be tied to its label. A contradictory reply has to be refused before a picture is
    // fetched.
    for (const auto &each : cases) {
        server->setProcedureReply(QStringLiteral("viewer_team_project_preview"), each.reply);
        server->clearLog();
        EXPECT_EQ(outcomeOf(cloudTeams->loadSharedProjectPreview(shared)), "team:invalidData") << each.label;
        EXPECT_TRUE(server->requestsTo(QStringLiteral("/storage/")).isEmpty()) << each.label;
    }
    Q_UNUSED(previewRow);
    Q_UNUSED(cardRow);
}

TEST_F(SharedProjectPreviewTest, AnImageThatIsNotWhatTheRowSaysIsInvalidData)
{
    shareProject(packageBytes(1000, 't'));
    const team_rows::Json card = seedCardImage(jpegOf(QColor(20, 160, 40)), 1);
    const ViewerTeamSharedProject shared = sharedProject();
    const QString path = QString::fromStdString(card["storage_path"].get<std::string>());

    // Another picture under the row's name, then a picture of another size with the row's digest.
    server->putObject(path, jpegOf(QColor(0, 0, 200)), "image/jpeg");
    EXPECT_EQ(outcomeOf(cloudTeams->loadSharedProjectPreview(shared)), "team:invalidData");

    QImage small(360, 200, QImage::Format_RGB32);
    small.fill(Qt::white);
    QByteArray smallBytes;
    QBuffer buffer(&smallBytes);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "JPEG");
    // Seeding from these bytes gives the row their real digest, so the digest check cannot be what
    // fails. The 360 by 200 pixels have to be noticed after decoding.
    seedCardImage(smallBytes, 1);
    EXPECT_EQ(outcomeOf(cloudTeams->loadSharedProjectPreview(sharedProject())), "team:invalidData");
}

TEST_F(SharedProjectPreviewTest, ANewCardGenerationBetweenTheResolvesIsAConflict)
{
    shareProject(packageBytes(1000, 'u'));
    seedCardImage(jpegOf(QColor(20, 160, 40)), 1);
    const ViewerTeamSharedProject shared = sharedProject();
    server->addFault(QStringLiteral("GET /storage/v1/object/sign/*"), heldFor(1500));

    QCoro::Task<std::optional<ViewerTeamProjectPreview>> loading = cloudTeams->loadSharedProjectPreview(shared);
    // A request under the signing path means that the first resolve has already named the picture
    // of generation 1. Changing the card before that would just make generation 2 the starting
    // point.
    ASSERT_TRUE(waitUntil([this] { return !server->requestsTo(QStringLiteral("/storage/v1/object/sign/")).isEmpty(); }));
    // The owner picks another picture while the first one downloads.
    const team_rows::Json next = seedCardImage(jpegOf(QColor(240, 200, 0)), 2);
    server->putObject(QString::fromStdString(next["storage_path"].get<std::string>()), jpegOf(QColor(240, 200, 0)),
        "image/jpeg");

    // The first picture arrives undamaged; the failure comes from the second resolve, which names
    // generation 2 where the first named 1.
    EXPECT_EQ(outcomeOf(std::move(loading)), "team:conflict");
}

TEST_F(SharedProjectPreviewTest, APreviewForAnotherRevisionIsAConflict)
{
    shareProject(packageBytes(1000, 'v'));
    const ViewerTeamSharedProject shared = sharedProject();
    // The row in shared was read before this and still carries the first revision. The loading has
    // to fail instead of showing a newer picture under the older row.
    publishRevision(packageBytes(1001, 'w'));
    EXPECT_EQ(outcomeOf(cloudTeams->loadSharedProjectPreview(shared)), "team:conflict");
}

} // namespace

namespace {

using DemoSharedProjectTest = SharedProjectCloudFixture;

TEST_F(DemoSharedProjectTest, TheDemoAccountOpensTheColleaguesProjectAndSeesItsCardImage)
{
    startSignedIn(testTimings(), false);
    QDir(root.path()).mkpath(QStringLiteral("work"));
    const DevCloudDemoAccount demo = seedDevCloudDemo(*server, root.path() + QStringLiteral("/work"), false);
    awaitBlocking(service->signOut());
    awaitBlocking(service->signIn(demo.email, demo.password));
    // The test goes on once the account is both present and verified, since the calls below depend
    // on the signed-in account.
    ASSERT_TRUE(waitUntil([this] { return service->account() && service->account()->isVerified(); }));
    cloudTeams = new ViewerCloudTeams(*service);

    const ViewerTeamSharedProject shared = sharedProject();
    EXPECT_EQ(shared.project.projectId, QStringLiteral("skupni-objekt"));
    EXPECT_FALSE(shared.backup.isMultipart());
    const std::shared_ptr<ViewerTeamOpenedProject> opened = awaitBlocking(cloudTeams->openSharedProject(shared));
    // The expected content is the package that the seeding left in the work folder, so the check
    // spans the whole way from that file through the server to the opened copy.
    EXPECT_EQ(fileBytes(opened->file()), fileBytes(root.path() + QStringLiteral("/work/skupni-objekt.zorvel")));

    const std::optional<ViewerTeamProjectPreview> preview = awaitBlocking(cloudTeams->loadSharedProjectPreview(shared));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->captureCount, 2);
    // The card image ("Naslovnica", green) rather than the preview (blue).
    const QImage image = QImage::fromData(preview->bytes);
    ASSERT_FALSE(image.isNull());
    // The sample lies an eighth from the left at half height. Comparing green with blue tells the
    // two pictures apart without relying on an exact shade after JPEG encoding.
    const QColor middle = image.pixelColor(image.width() / 8, image.height() / 2);
    EXPECT_GT(middle.green(), middle.blue()) << middle.name().toStdString();
    awaitBlocking(opened->dispose());
}

} // namespace
