/*
 * Checks how a new project's package is made from a name, a list of space names and options: which
 * inputs are refused, and what the finished package holds. The fixture gives the service a fixed
 * clock and lists the project folders it leaves in a temporary folder, so a test can tell whether
 * anything was written or left behind. Refusals are compared by their message text. Accepted
 * projects are reopened with ZorvelViewerPackageReader, so the checks cover the file itself and
 * not just the returned artifact. An artifact's folder lasts until dispose() has been awaited,
 * which is why the folder checks follow it.
 */
#include "cloud/viewer_cloud_project_package_service.h"
#include "contract/model_errors.h"
#include "src/package/package_reader.h"
#include "src/package/sha256_digest.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/support/await_blocking.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <zip.h>

#include <functional>

namespace {

using cloud_test::t;

// The milliseconds count: the reopened project's updatedAt is compared with this value, so a
// manifest that dropped the .123 would fail.
const Timestamp kProjectPackageNow = Timestamp::parseIso8601(u"2026-03-04T05:06:07.123Z").value();
// One text stands for many refusals, of plain space lists and of Ovrik options alike, so a failing
// case is told apart by its trace name and not by the message.
const QString kSpacesText = QStringLiteral("Dodaj med 1 in 100 enoličnih prostorov z največ 80 znaki.");

// Pads the number to 12 digits to keep the shape of a UUID: 7 gives
// "ovrik-00000000-0000-4000-8000-000000000007". The prefix is six characters long, which the
// folder id check below relies on.
QString ovrikId(int number)
{
    return QStringLiteral("ovrik-00000000-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0'));
}

QStringList names(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QStringLiteral("Soba %1").arg(i));
    return list;
}

// Valid options for `count` rooms, which the tests then spoil one field at a time. The sort orders
// fall in tens, 30, 20, 10 for three rooms, so they differ from the list positions and a package
// that stored positions instead would be noticed.
ViewerCloudProjectPackageOptions ovrikRooms(int count)
{
    ViewerCloudProjectPackageOptions options;
    options.ovrikProjectId = ovrikId(999999);
    // Both lists are set even for a count of 0: a list that is present but empty marks a project
    // with Ovrik rooms, unlike an unset one.
    options.ovrikSpaceIds = QStringList();
    options.ovrikSpaceSortOrders = QList<qint64>();
    for (int i = 0; i < count; ++i) {
        options.ovrikSpaceIds->append(ovrikId(i));
        options.ovrikSpaceSortOrders->append((count - i) * 10);
    }
    return options;
}

class ProjectPackageTest : public ::testing::Test
{
protected:
    // Gives the message of the refusal, or an empty string if the project was accepted. The
    // refusal cases all expect some text, so an accepted input fails the comparison. Exceptions
    // other than ModelException pass through and fail the test.
    QString failureText(const QString &name, const QStringList &spaces, const ViewerCloudProjectPackageOptions &options)
    {
        try {
            service.createBlocking(name, spaces, options);
        } catch (const ModelException &error) {
            return error.message();
        }
        return QString();
    }

    QStringList projectFolders() const { return temporary.folders(QStringLiteral("zorvel-viewer-cloud-project-*")); }

    const ViewerCloudProjectPackageService service { [] { return kProjectPackageNow; } };
    ScopedTemporaryFolder temporary;
};

TEST_F(ProjectPackageTest, BadNamesAndRoomListsAreRefusedBeforeAnythingIsWritten)
{
    // Each of these starts from three valid rooms and breaks one thing, so the refusal can be put
    // down to it. Here two ids are left for three names.
    ViewerCloudProjectPackageOptions mismatched = ovrikRooms(3);
    mismatched.ovrikSpaceIds->removeLast();
    ViewerCloudProjectPackageOptions duplicated = ovrikRooms(3);
    (*duplicated.ovrikSpaceIds)[2] = ovrikId(0);
    // The shape is right and the id is unique; the capital hex letters are what is wrong with it.
    ViewerCloudProjectPackageOptions badId = ovrikRooms(3);
    (*badId.ovrikSpaceIds)[1] = t("ovrik-ABCDEF00-0000-4000-8000-000000000001");
    ViewerCloudProjectPackageOptions badOrder = ovrikRooms(3);
    (*badOrder.ovrikSpaceSortOrders)[0] = 100001;
    ViewerCloudProjectPackageOptions fewerOrders = ovrikRooms(3);
    fewerOrders.ovrikSpaceSortOrders->removeFirst();
    ViewerCloudProjectPackageOptions badProject = ovrikRooms(3);
    badProject.ovrikProjectId = t("projekt-1");
    struct Case
    {
        const char *name;
        QString projectName;
        QStringList spaces;
        ViewerCloudProjectPackageOptions options;
        QString text;
    };
    // Lengths are tried one past their limit. " kuhinja" clashes with "Kuhinja" once it is trimmed
    // and case is ignored. 200 Ovrik rooms need 200 folders and the root, 201 in all, which is one
    // over the limit of 200.
    const std::vector<Case> cases {
        { "blank name", t("   "), names(1), {}, t("Ime projekta mora vsebovati med 1 in 80 znakov.") },
        { "name of 81", QString(81, u'x'), names(1), {}, t("Ime projekta mora vsebovati med 1 in 80 znakov.") },
        { "address of 241", t("Hiša"), names(1), { .address = QString(241, u'a') },
            t("Naslov lahko vsebuje največ 240 znakov.") },
        { "client of 121", t("Hiša"), names(1), { .clientName = QString(121, u'c') },
            t("Ime naročnika lahko vsebuje največ 120 znakov.") },
        { "names equal but for case", t("Hiša"), { t("Kuhinja"), t(" kuhinja") }, {}, kSpacesText },
        { "no spaces", t("Hiša"), {}, {}, kSpacesText },
        { "101 spaces", t("Hiša"), names(101), {}, kSpacesText },
        { "space name of 81", t("Hiša"), { QString(81, u's') }, {}, kSpacesText },
        { "blank space name", t("Hiša"), { t("Kuhinja"), t("  ") }, {}, kSpacesText },
        { "200 Ovrik rooms", t("Hiša"), names(200), ovrikRooms(200),
            t("Projekt lahko vsebuje največ 200 map, vključno s korensko mapo.") },
        { "fewer Ovrik ids than rooms", t("Hiša"), names(3), mismatched, kSpacesText },
        { "a repeated Ovrik id", t("Hiša"), names(3), duplicated, kSpacesText },
        { "an upper-case Ovrik id", t("Hiša"), names(3), badId, kSpacesText },
        { "a sort order over 100000", t("Hiša"), names(3), badOrder, kSpacesText },
        { "fewer sort orders than rooms", t("Hiša"), names(3), fewerOrders, kSpacesText },
        { "a project id that is not Ovrik's", t("Hiša"), names(3), badProject, kSpacesText },
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(failureText(testCase.projectName, testCase.spaces, testCase.options), testCase.text);
    }
    // Looked at once after all cases: a folder left by any one of them would still be there.
    EXPECT_TRUE(projectFolders().isEmpty());
}

TEST_F(ProjectPackageTest, PlainSpacesGoIntoTheRootInTheGivenOrder)
{
    const auto artifact = awaitBlocking(service.create(t("  Hiša Novak "), { t(" Kuhinja "), t("Dnevna soba"), t("Klet") },
        { .address = t(" Slovenska 1 "), .clientName = t("Novak") }));
    EXPECT_EQ(artifact->createdAt, kProjectPackageNow);
    EXPECT_EQ(artifact->project.name, t("Hiša Novak"));
    EXPECT_EQ(artifact->project.address, t("Slovenska 1"));
    // Without an Ovrik project id the service makes its own, as long as a UUID in text: 32 digits
    // and 4 hyphens.
    EXPECT_EQ(artifact->project.id.size(), 36);
    EXPECT_EQ(QFileInfo(artifact->file).fileName(), artifact->project.id + t(".zorvel"));
    QFile written(artifact->file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Size and digest are taken from the file on disk, so the artifact must describe the finished
    // archive.
    EXPECT_EQ(artifact->byteLength, written.size());
    EXPECT_EQ(artifact->sha256, Sha256Digest::ofBytes(written.readAll()));

    const auto reopened = ZorvelViewerPackageReader::openBlocking(artifact->file);
    EXPECT_EQ(reopened->project.id, artifact->project.id);
    EXPECT_EQ(reopened->project.clientName, t("Novak"));
    EXPECT_EQ(reopened->project.updatedAt, kProjectPackageNow);
    EXPECT_TRUE(reopened->captures.isEmpty());
    ASSERT_EQ(reopened->folders.size(), 1);
    const ZorvelFolder &root = reopened->folders[0];
    EXPECT_TRUE(root.isProjectRoot);
    EXPECT_EQ(root.name, t("Hiša Novak"));
    EXPECT_FALSE(root.parentFolderId.has_value());
    ASSERT_EQ(reopened->spaces.size(), 3);
    const QStringList expected { t("Kuhinja"), t("Dnevna soba"), t("Klet") };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reopened->spaces[i].name, expected[i]);
        // Plain spaces share the root folder, while Ovrik rooms get one folder apiece.
        EXPECT_EQ(reopened->spaces[i].folderId, root.id);
        EXPECT_EQ(reopened->spaces[i].sortOrder, i);
        EXPECT_EQ(reopened->spaces[i].projectId, artifact->project.id);
    }
    EXPECT_NE(reopened->spaces[0].id, reopened->spaces[1].id);

    // Read with libzip directly, since the package reader would not show stray entries. A project
    // without captures has nothing but its manifest. Discarding closes the archive without writing
    // to it.
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(artifact->file).constData(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(zip_get_num_entries(archive, 0), 1);
    EXPECT_STREQ(zip_get_name(archive, 0, 0), "manifest.json");
    zip_discard(archive);

    EXPECT_EQ(projectFolders().size(), 1);
    awaitBlocking(artifact->dispose());
    EXPECT_TRUE(projectFolders().isEmpty());
}

TEST_F(ProjectPackageTest, OvrikRoomsGetFoldersOfTheirOwnBesideTheRoot)
{
    struct Case
    {
        const char *name;
        QStringList spaces;
        ViewerCloudProjectPackageOptions options;
    };
    // These two names are refused for plain spaces but accepted here, where the ids tell the rooms
    // apart.
    ViewerCloudProjectPackageOptions twins = ovrikRooms(2);
    // Dropping both the sort orders and the project id tests the fallbacks: list positions as
    // orders, and a project id made by the service.
    ViewerCloudProjectPackageOptions withoutOrders = ovrikRooms(3);
    withoutOrders.ovrikSpaceSortOrders.reset();
    withoutOrders.ovrikProjectId.reset();
    // 199 rooms and the root make exactly the 200 folders allowed.
    const std::vector<Case> cases {
        { "names equal but for case", { t("Kuhinja"), t("kuhinja") }, twins },
        { "199 rooms", names(199), ovrikRooms(199) },
        { "no rooms", {}, ovrikRooms(0) },
        { "ids without sort orders", names(3), withoutOrders },
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto artifact = service.createBlocking(t("Hiša"), testCase.spaces, testCase.options);
        const auto reopened = ZorvelViewerPackageReader::openBlocking(artifact->file);
        const qsizetype rooms = testCase.spaces.size();
        ASSERT_EQ(reopened->folders.size(), rooms + 1);
        ASSERT_EQ(reopened->spaces.size(), rooms);
        // Where no Ovrik project id was given, this checks that the file and the artifact agree on
        // the one that was made.
        EXPECT_EQ(reopened->project.id, testCase.options.ovrikProjectId.value_or(artifact->project.id));
        EXPECT_TRUE(reopened->folders[0].isProjectRoot);
        for (qsizetype i = 0; i < rooms; ++i) {
            // The root comes first in the folder list, so room i has folder i + 1.
            const ZorvelFolder &folder = reopened->folders[i + 1];
            const ZorvelSpace &space = reopened->spaces[i];
            const QString id = testCase.options.ovrikSpaceIds->at(i);
            const qint64 order = testCase.options.ovrikSpaceSortOrders ? testCase.options.ovrikSpaceSortOrders->at(i) : i;
            EXPECT_EQ(space.id, id);
            // mid(6) cuts off "ovrik-", so "ovrik-0000…" has the folder "ovrik-folder-0000…".
            // Folder ids thus follow from the room ids and need no table.
            EXPECT_EQ(folder.id, t("ovrik-folder-") + id.mid(6));
            EXPECT_EQ(space.folderId, folder.id);
            EXPECT_FALSE(folder.parentFolderId.has_value());
            EXPECT_FALSE(folder.isProjectRoot);
            EXPECT_EQ(folder.name, testCase.spaces[i].trimmed());
            EXPECT_EQ(folder.sortOrder, order);
            EXPECT_EQ(space.sortOrder, order);
        }
        // Disposed of within the loop, so the check after it finds a folder only if some dispose()
        // left one behind.
        awaitBlocking(artifact->dispose());
    }
    EXPECT_TRUE(projectFolders().isEmpty());
}

} // namespace
