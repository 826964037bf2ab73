/*
 * Checks the value records that the viewer builds from cloud rows. Rows from the shared row
 * helpers are changed in a few columns, parsed with fromJson() for kOwner, and then written back
 * with toCacheJson() or grouped into projects with fromBackups(). The builders below make
 * revisions and heads that fit together, so that a test can break a single link on purpose. The
 * last tests leave the rows behind and cover the copy of a library, the texts of exceptions and
 * the deletion of artifact folders.
 */
#include "cloud/viewer_cloud_records.h"

#include "contract/model_errors.h"
#include "src/errors/viewer_failures.h"
#include "src/package/viewer_cloud_initial_project_artifact.h"
#include "src/package/viewer_cloud_revision_artifact.h"
#include "tests/cloud/viewer_cloud_record_rows.h"
#include "tests/support/await_blocking.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QDir>
#include <QFile>

using namespace record_rows;

namespace {

// Returns the keys in the object's own iteration order, so comparing two such lists checks the
// order as well as the presence of columns.
std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (const auto &item : object.items())
        keys.push_back(item.key());
    return keys;
}

// A revision of kProject (or `projectId`) made at `createdAt`, with a digest unique to `id`.
ViewerCloudBackup revision(const std::string &id, const std::string &createdAt, const std::string &projectId = kProject,
    const std::string &name = "Hiša")
{
    // The result has 64 characters, the length of a SHA-256 in hex: id(1) gives 52 letters
    // followed by 000000000001. An `id` shorter than 12 characters would make substr() throw.
    const std::string sha = std::string(52, 'a') + id.substr(id.size() - 12);
    Json row = revisionRow();
    row["id"] = id;
    row["project_id"] = projectId;
    row["project_name"] = name;
    row["sha256"] = sha;
    row["revision_key"] = sha;
    // The path repeats the owner, the project and the digest, so it has to be built from the same
    // values as the columns above.
    row["storage_path"] = kOwnerText + "/" + projectId + "/" + sha + ".zorvel";
    row["created_at"] = createdAt;
    return ViewerCloudBackup::fromJson(row, kOwner);
}

// Builds a head that points at `backup` through three columns: project, revision id and revision
// key. Tests that need a head that does not fit change one of them afterwards or file the head
// under another project.
ViewerCloudProjectHead headOf(const ViewerCloudBackup &backup)
{
    Json row = headRow();
    row["project_id"] = backup.projectId.toStdString();
    row["backup_id"] = backup.id.toStdString();
    row["revision_key"] = backup.revisionKey.toStdString();
    return ViewerCloudProjectHead::fromJson(row, kOwner);
}

// Shortens each id to its last two characters, which are the number given to id(): the revision
// made with id(4) shows up as 04.
QStringList idsOf(const QList<ViewerCloudBackup> &backups)
{
    QStringList ids;
    for (const ViewerCloudBackup &backup : backups)
        ids.append(backup.id.right(2));
    return ids;
}

QStringList namesOf(const QList<ViewerCloudProject> &projects)
{
    QStringList names;
    for (const ViewerCloudProject &project : projects)
        names.append(project.projectName);
    return names;
}

// Pads `n` with zeros to two digits, so 1 to 99 give ids of the same 36-character length that
// differ only at the end.
std::string id(int n)
{
    return QStringLiteral("aaaaaaaa-0000-4000-8000-0000000000%1").arg(n, 2, 10, QLatin1Char('0')).toStdString();
}

} // namespace

// Parses a row, writes its cache form and parses that again; the two records must be equal. This
// catches a column that is dropped or changed on the way into the cache, for the full rows as well
// as for those with an optional value left out.
TEST(ViewerCloudRecords, CacheFormsReadBackToEqualRecords)
{
    Json withPreview = revisionRow();
    withPreview["preview"] = previewRow();
    const ViewerCloudBackup plain = ViewerCloudBackup::fromJson(revisionRow(), kOwner);
    const ViewerCloudBackup previewed = ViewerCloudBackup::fromJson(withPreview, kOwner);
    ASSERT_TRUE(previewed.preview.has_value());
    EXPECT_EQ(ViewerCloudBackup::fromJson(plain.toCacheJson(), kOwner), plain);
    EXPECT_EQ(ViewerCloudBackup::fromJson(previewed.toCacheJson(), kOwner), previewed);
    // A preview is read together with the revision it belongs to, so the same revision has to be
    // passed when its cache form is read back.
    EXPECT_EQ(
        ViewerCloudPreviewMetadata::fromJson(previewed.preview->toCacheJson(), kOwner, previewed), *previewed.preview);

    // The first read meets a row without the key, while the second meets the explicit null that
    // toCacheJson() writes for it. Both must give the same record.
    Json deviceless = headRow();
    deviceless.erase("writer_device_id");
    for (const Json &row : { headRow(), deviceless }) {
        const ViewerCloudProjectHead head = ViewerCloudProjectHead::fromJson(row, kOwner);
        EXPECT_EQ(ViewerCloudProjectHead::fromJson(head.toCacheJson(), kOwner), head);
    }

    Json photo = archiveRow();
    photo["item_type"] = "photo";
    photo["item_id"] = "capture_3";
    for (const Json &row : { archiveRow(), photo }) {
        const ViewerCloudArchiveItem item = ViewerCloudArchiveItem::fromJson(row, kOwner);
        EXPECT_EQ(ViewerCloudArchiveItem::fromJson(item.toCacheJson(), kOwner), item);
    }

    // Here the key stays and its value is null, so the missing source has to survive the round
    // trip.
    Json sourceless = cardImageRow();
    sourceless["source_backup_id"] = nullptr;
    for (const Json &row : { cardImageRow(), sourceless }) {
        const auto image = ViewerCloudProjectCardImageMetadata::fromJson(row, kOwner);
        EXPECT_EQ(ViewerCloudProjectCardImageMetadata::fromJson(image.toCacheJson(), kOwner), image);
    }

    // A selection is read from an image row or from a tombstone row, so both kinds go through the
    // same pair of methods.
    for (const Json &row : { cardImageRow(), tombstoneRow() }) {
        const auto selection = ViewerCloudProjectCardImageSelection::fromJson(row, kOwner);
        EXPECT_EQ(ViewerCloudProjectCardImageSelection::fromJson(selection.toCacheJson(), kOwner), selection);
    }
}

// The round trip alone would still pass if reader and writer agreed on other column names.
// Comparing the keys with those of the server rows ties the cache form to the server's columns.
TEST(ViewerCloudRecords, CacheFormsUseTheServerColumnsInOrder)
{
    Json withPreview = revisionRow();
    withPreview["preview"] = previewRow();
    const ViewerCloudBackup previewed = ViewerCloudBackup::fromJson(withPreview, kOwner);
    Json deviceless = headRow();
    deviceless.erase("writer_device_id");

    struct Form
    {
        const char *name;
        Json json;
        std::vector<std::string> keys;
    };
    // The checks after the loop pick entries by position: 0 is the plain revision, 3 the head and
    // 6 the tombstone. A new entry belongs at the end, or those numbers must change too. The head
    // is parsed without its writer device but compared with the full row, so the key must
    // reappear.
    const std::vector<Form> forms {
        { "revision", ViewerCloudBackup::fromJson(revisionRow(), kOwner).toCacheJson(), keysOf(revisionRow()) },
        { "revision with preview", previewed.toCacheJson(), keysOf(withPreview) },
        { "preview", previewed.preview->toCacheJson(), keysOf(previewRow()) },
        { "head", ViewerCloudProjectHead::fromJson(deviceless, kOwner).toCacheJson(), keysOf(headRow()) },
        { "archive flag", ViewerCloudArchiveItem::fromJson(archiveRow(), kOwner).toCacheJson(), keysOf(archiveRow()) },
        { "card image", ViewerCloudProjectCardImageMetadata::fromJson(cardImageRow(), kOwner).toCacheJson(),
            keysOf(cardImageRow()) },
        { "tombstone", ViewerCloudProjectCardImageSelection::fromJson(tombstoneRow(), kOwner).toCacheJson(),
            keysOf(tombstoneRow()) },
    };
    for (const Form &form : forms) {
        SCOPED_TRACE(form.name);
        EXPECT_EQ(keysOf(form.json), form.keys);
    }

    // Times are written in UTC; a missing writer device is written as null.
    const Json revisionForm = forms[0].json;
    // Six fraction digits are expected here and three in the line below, so the writer must not
    // bring all times to one width.
    EXPECT_EQ(revisionForm["project_updated_at"], "2026-03-01T08:00:00.123456Z");
    EXPECT_EQ(revisionForm["created_at"], "2026-03-01T08:00:01.000Z");
    EXPECT_TRUE(forms[3].json["writer_device_id"].is_null());
    EXPECT_TRUE(forms[6].json["asset_id"].is_null());
}

// Groups four revisions of two projects, first without a head and then with one. The input mixes
// the projects and puts older revisions first, so the expected order can't come from the input
// alone.
TEST(ViewerCloudRecords, ProjectsTakeTheirHeadOrTheNewestRevision)
{
    const ViewerCloudBackup a1 = revision(id(1), "2026-01-01T00:00:00Z", "a");
    const ViewerCloudBackup a2 = revision(id(2), "2026-01-03T00:00:00Z", "a", "Nova hiša");
    const ViewerCloudBackup b1 = revision(id(3), "2026-01-02T00:00:00Z", "b", "Blok");
    // Made at the same time as a2 but listed after it, which makes this the tie that the order of
    // equal times is tested with.
    const ViewerCloudBackup a3 = revision(id(4), "2026-01-03T00:00:00Z", "a", "Enako stara");
    const QList<ViewerCloudBackup> backups { a1, b1, a2, a3 };

    const QList<ViewerCloudProject> headless = ViewerCloudProject::fromBackups(backups, {}, {});
    ASSERT_EQ(headless.size(), 2);
    EXPECT_EQ(headless[0].projectId, QStringLiteral("a"));
    // Equal times keep their first-seen order.
    EXPECT_EQ(idsOf(headless[0].revisions),
        (QStringList { QStringLiteral("02"), QStringLiteral("04"), QStringLiteral("01") }));
    // Without a head the first revision in the sorted list is the latest. Of the tied 02 and 04
    // that is 02, and the project takes its name from it.
    EXPECT_EQ(headless[0].latest, a2);
    EXPECT_EQ(headless[0].projectName, QStringLiteral("Nova hiša"));
    EXPECT_EQ(headless[1].latest, b1);

    // A head on the oldest revision also moves the project behind the other one.
    const QList<ViewerCloudProject> headed
        = ViewerCloudProject::fromBackups(backups, {}, { { QStringLiteral("a"), headOf(a1) } });
    // With the head on a1, project a counts as of 1 January and falls behind b, which is of 2
    // January. Its name also comes from a1, so it reads Hiša again.
    EXPECT_EQ(namesOf(headed), (QStringList { QStringLiteral("Blok"), QStringLiteral("Hiša") }));
    EXPECT_EQ(headed[1].latest, a1);
    // The head chooses the latest revision but does not reorder the list, which still starts with
    // the newest.
    EXPECT_EQ(
        idsOf(headed[1].revisions), (QStringList { QStringLiteral("02"), QStringLiteral("04"), QStringLiteral("01") }));
}

TEST(ViewerCloudRecords, AHeadOfAMissingRevisionFailsTheWholeGrouping)
{
    const ViewerCloudBackup a1 = revision(id(1), "2026-01-01T00:00:00Z", "a");
    const ViewerCloudBackup a2 = revision(id(2), "2026-01-02T00:00:00Z", "a");
    const ViewerCloudBackup b1 = revision(id(3), "2026-01-02T00:00:00Z", "b");
    // Carries the id of a1 and the key of a2. Both exist in project a, but no single revision has
    // the two together, so a match on only one of them would wrongly succeed.
    ViewerCloudProjectHead otherKey = headOf(a1);
    otherKey.revisionKey = a2.revisionKey;

    const std::vector<std::pair<const char *, ViewerCloudProjectHead>> heads {
        { "revision of another project", headOf(b1) },
        { "right id, another key", otherKey },
    };
    for (const auto &[name, head] : heads) {
        SCOPED_TRACE(name);
        try {
            ViewerCloudProject::fromBackups({ a1, a2, b1 }, {}, { { QStringLiteral("a"), head } });
            // Reached only if nothing was thrown; without it a silently accepted head would let
            // the test pass.
            ADD_FAILURE() << "grouping accepted the head";
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Cloud project head references a missing revision."));
        }
    }
}

// The inbox is recognised by its name despite the outer spaces and capitals, and leads although
// its revision is the oldest. Neurejeno 2 only begins with that name, so it is sorted by time,
// between Nova of 5 January and Stara of 2 January. The name is shown as it was stored, spaces
// included.
TEST(ViewerCloudRecords, TheInboxComesFirstThenTheNewest)
{
    const QList<ViewerCloudBackup> backups {
        revision(id(1), "2026-01-02T00:00:00Z", "old", "Stara"),
        revision(id(2), "2026-01-01T00:00:00Z", "inbox", " NEUREJENO "),
        revision(id(3), "2026-01-05T00:00:00Z", "new", "Nova"),
        revision(id(4), "2026-01-03T00:00:00Z", "mid", "Neurejeno 2"),
    };
    EXPECT_EQ(namesOf(ViewerCloudProject::fromBackups(backups, {}, {})),
        (QStringList { QStringLiteral(" NEUREJENO "), QStringLiteral("Nova"), QStringLiteral("Neurejeno 2"),
            QStringLiteral("Stara") }));
}

TEST(ViewerCloudRecords, CardImageSelectionsBelongToTheirProject)
{
    Json row = cardImageRow();
    const auto selection = ViewerCloudProjectCardImageSelection::fromJson(row, kOwner);
    const ViewerCloudBackup own = ViewerCloudBackup::fromJson(revisionRow(), kOwner);
    const ViewerCloudBackup other = revision(id(9), "2026-01-01T00:00:00Z", "project-2");

    const QList<ViewerCloudProject> projects
        = ViewerCloudProject::fromBackups({ own, other }, { { QString::fromStdString(kProject), selection } }, {});
    // The revision row dates from March 2026 and the other one from January, so the project that
    // owns the selection is at index 0.
    ASSERT_EQ(projects.size(), 2);
    EXPECT_EQ(projects[0].cardImageSelection, selection);
    EXPECT_EQ(projects[1].cardImageSelection, std::nullopt);

    EXPECT_EQ(projects[1].withProjectName(QStringLiteral("Preimenovan")).projectName, QStringLiteral("Preimenovan"));
    EXPECT_EQ(projects[0].withCardImage().cardImageSelection, std::nullopt);
    // Calling withCardImage() without an argument clears the selection. Putting it back must give
    // a project equal to the first, so neither step may touch another compared field.
    EXPECT_EQ(projects[0].withCardImage().withCardImageSelection(selection), projects[0]);
    try {
        projects[1].withCardImageSelection(selection);
        ADD_FAILURE() << "a selection of another project was attached";
    } catch (const FormatException &error) {
        EXPECT_EQ(
            error.message(), QStringLiteral("Cloud project card image selection does not belong to the project."));
    }
}

TEST(ViewerCloudRecords, ALibraryWithALoadIssueSharesEverythingElse)
{
    ViewerCloudLibrary library;
    library.projects = ViewerCloudProject::fromBackups({ ViewerCloudBackup::fromJson(revisionRow(), kOwner) }, {}, {});
    library.archivedPhotoIds.insert(QStringLiteral("p"), { QStringLiteral("c1") });
    library.fromCache = true;
    const ViewerCloudLibrary marked = library.withLoadIssue(ViewerCloudLoadIssue::unavailable);
    EXPECT_EQ(marked.loadIssue, ViewerCloudLoadIssue::unavailable);
    // Equal pointers prove that both libraries share one list buffer, which equal contents would
    // not. constData() is needed because it does not detach a shared list.
    EXPECT_EQ(marked.projects.constData(), library.projects.constData());
    // Taking the issue away must lead back to the original, including its archived photos and the
    // fromCache mark.
    EXPECT_EQ(marked.withLoadIssue(std::nullopt), library);
}

TEST(ViewerCloudRecords, ConflictsAndLoadFailuresCarryTheirTexts)
{
    // Exception pointers keep the concrete type, so different exceptions fit in one table and are
    // thrown again without being cut down to their base.
    const std::vector<std::pair<std::exception_ptr, QString>> cases {
        { std::make_exception_ptr(ViewerCloudHeadConflictException()),
            QStringLiteral("Projekt je bil med nalaganjem spremenjen na drugi napravi.") },
        { std::make_exception_ptr(ViewerCloudProjectCardImageConflictException(true)),
            QStringLiteral("Projekt je bil med izbiro slike posodobljen na drugi napravi.") },
        { std::make_exception_ptr(ViewerCloudProjectCardImageConflictException(false)),
            QStringLiteral("Projektna slika je bila med izbiro spremenjena na drugi napravi.") },
        { std::make_exception_ptr(ViewerCloudLoadException(ViewerCloudLoadIssue::integrity)),
            QStringLiteral("ViewerCloudLoadException(integrity)") },
    };
    for (const auto &[error, text] : cases) {
        try {
            std::rethrow_exception(error);
        } catch (const ModelException &e) {
            EXPECT_EQ(e.message(), text);
        }
    }
}

TEST(ViewerCloudRecords, DisposingAnArtifactDeletesOnlyItsFolder)
{
    const ScopedTemporaryFolder temporary;
    // Puts a file into the folder, so disposing has to delete a folder with contents. The QFile is
    // closed when the lambda returns.
    const auto makeFolder = [] {
        std::unique_ptr<OwnedTemporaryFolder> folder
            = OwnedTemporaryFolder::create(QStringLiteral("zorvel-viewer-artifact-"));
        QFile file(folder->directory() + QStringLiteral("/p.zorvel"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("zip");
        return folder;
    };
    std::unique_ptr<OwnedTemporaryFolder> initialFolder = makeFolder();
    std::unique_ptr<OwnedTemporaryFolder> revisionFolder = makeFolder();
    // The paths are copied before the folders move into the artifacts, because the moved pointers
    // can no longer be asked for them.
    const QString initialPath = initialFolder->directory();
    const QString revisionPath = revisionFolder->directory();
    // Shows that the pattern finds both folders, which gives the empty list at the end its
    // meaning.
    ASSERT_EQ(temporary.folders(QStringLiteral("zorvel-viewer-artifact-*")).size(), 2);

    ZorvelProject project;
    project.id = QStringLiteral("p");
    const ViewerCloudInitialProjectArtifact initial(initialPath + QStringLiteral("/p.zorvel"), project, 3,
        QString::fromStdString(kSha), Timestamp::now(), std::move(initialFolder));
    const ViewerCloudRevisionArtifact edited(revisionPath + QStringLiteral("/p.zorvel"), 3,
        QString::fromStdString(kSha), Timestamp::now(), QStringLiteral("p"), std::move(revisionFolder));

    awaitBlocking(initial.dispose());
    EXPECT_FALSE(QDir(initialPath).exists());
    EXPECT_TRUE(QFile::exists(edited.file));
    // A second dispose() of the same artifact must finish without an error and leave the other
    // artifact to its own call.
    awaitBlocking(initial.dispose());
    awaitBlocking(edited.dispose());
    EXPECT_TRUE(temporary.folders(QStringLiteral("zorvel-viewer-artifact-*")).isEmpty());
}
