/*
 * Tests how catalog rows become a cloud library and how that library survives in a cache file.
 * Rows go through the decode functions first, then buildLibrary joins revisions, heads, archive
 * flags and card images; encodeLibraryCache writes the same pieces as one JSON text and
 * decodeLibraryCache rebuilds the library from it. Much of the checking concerns order: which
 * fault is reported when there are several, and which cache file is used when some are unfit.
 * Expected failures are compared by their exact text through formatMessage. The rows start from
 * valid samples and are changed in single places, so a failure can be traced to that change.
 */
#include "cloud/viewer_cloud_library.h"

#include "contract/model_errors.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/viewer_cloud_record_rows.h"
#include "tests/support/wide_json.h"

#include <QDir>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

using namespace record_rows;
namespace library = viewer_cloud_library;

namespace {

using cloud_test::writeFile;

// A second revision of another project, made from the valid row.
Json revisionRowOf(const std::string &id, const std::string &project, const std::string &name, const std::string &created)
{
    Json row = revisionRow();
    row["id"] = id;
    row["project_id"] = project;
    row["project_name"] = name;
    // The path names the owner and the project, so it is rebuilt together with project_id;
    // otherwise the row would contradict itself.
    row["storage_path"] = kOwnerText + "/" + project + "/" + kSha + ".zorvel";
    row["created_at"] = created;
    return row;
}

// Turns the outcome of a call into text that a table can compare: the message of a
// FormatException, "other: " before the text of another exception, or "no failure". The prefix
// keeps a wrong exception type from matching even when its wording is the same.
QString formatMessage(const std::function<void()> &run)
{
    try {
        run();
    } catch (const FormatException &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QStringLiteral("other: ") + QString::fromUtf8(error.what());
    }
    return QStringLiteral("no failure");
}

QByteArray cacheOf(const std::vector<Json> &revisions, const std::vector<Json> &heads, const QString &owner = kOwner)
{
    // Rows are always decoded for kOwner, while the owner parameter only goes into the document.
    // That is how a test gets a cache that is sound in itself but belongs to somebody else. Heads
    // are written as authoritative, so an empty heads list makes the projects unavailable.
    const auto backups = library::decodeBackups(revisions, kOwner);
    return library::encodeLibraryCache({}, backups, library::decodeHeads(heads, kOwner), owner, {}, true,
        Timestamp::parseIso8601(u"2026-03-06T10:00:00Z").value());
}

} // namespace

TEST(ViewerCloudLibrary, CatalogLimitsAndReferencesFailWithTheirOwnText)
{
    // The oversized lists are copies of valid rows, so no bad field can be the reason for the
    // refusal. The expected texts speak only of size.
    const std::vector<Json> tooManyRevisions(2001, revisionRow());
    const std::vector<Json> tooManyPreviews(2001, previewRow());
    const std::vector<Json> tooManyArchive(5001, archiveRow());
    const std::vector<Json> tooManyCards(2001, cardImageRow());
    Json strayPreview = previewRow();
    // An id that no revision in the test carries, so the preview has nothing to attach to.
    strayPreview["backup_id"] = "aaaaaaaa-0000-4000-8000-000000000099";
    Json otherProjectCard = cardImageRow();
    otherProjectCard["project_id"] = "project-2";
    // The path is changed along with the project, which leaves the missing project as the only
    // fault of this card.
    otherProjectCard["storage_path"] = kOwnerText + "/project-2/card-images/v1/capture_7-" + kJpegSha + ".jpg";
    Json inconsistentCard = cardImageRow();
    // source_backup_id still finds its revision, but the key no longer agrees with it; this is a
    // different failure from the missing source below.
    inconsistentCard["source_revision_key"] = kJpegSha;
    Json missingSourceCard = cardImageRow();
    missingSourceCard["source_backup_id"] = "aaaaaaaa-0000-4000-8000-000000000099";
    // The one-revision catalog that the card and head cases are checked against. It is decoded
    // outside the table because it must succeed.
    const auto revisions = library::decodeBackups({ revisionRow() }, kOwner);

    const struct
    {
        const char *label;
        // Wrapped in a function so that the failing call happens inside formatMessage. Called
        // directly in the table, the first exception would end the test before any comparison.
        std::function<void()> run;
        const char16_t *expected;
    } cases[] = {
        { "revisions", [&] { library::decodeBackups(tooManyRevisions, kOwner); }, u"Cloud backup catalog is too large." },
        // The preview limit is tested before the revisions are decoded.
        { "previews", [&] { library::decodeBackupsWithPreviews(tooManyRevisions, tooManyPreviews, kOwner); },
            u"Cloud preview catalog is too large." },
        { "archive", [&] { library::decodeArchiveItems(tooManyArchive, kOwner); },
            u"Cloud archive catalog is too large." },
        { "cards", [&] { library::decodeProjectCardImageSelections(tooManyCards, revisions, kOwner); },
            u"Cloud project card image catalog is too large." },
        { "stray preview", [&] { library::decodeBackupsWithPreviews({ revisionRow() }, { strayPreview }, kOwner); },
            u"Cloud preview references a missing revision." },
        { "double preview",
            [&] { library::decodeBackupsWithPreviews({ revisionRow() }, { previewRow(), previewRow() }, kOwner); },
            u"Cloud preview is duplicated." },
        { "card of another project",
            [&] { library::decodeProjectCardImageSelections({ otherProjectCard }, revisions, kOwner); },
            u"Cloud project card image references a missing or duplicate project." },
        { "two cards of a project",
            [&] { library::decodeProjectCardImageSelections({ tombstoneRow(), cardImageRow() }, revisions, kOwner); },
            u"Cloud project card image references a missing or duplicate project." },
        { "card source differs",
            [&] { library::decodeProjectCardImageSelections({ inconsistentCard }, revisions, kOwner); },
            u"Cloud project card image source identity is inconsistent." },
        { "card source missing",
            [&] { library::decodeProjectCardImageSelections({ missingSourceCard }, revisions, kOwner); },
            u"Cloud project card image references a missing revision." },
        { "double head",
            [&] {
                library::buildLibrary({}, revisions, library::decodeHeads({ headRow(), headRow() }, kOwner), {}, true);
            },
            u"Cloud project head is duplicated." },
        { "head without revisions",
            [&] { library::buildLibrary({}, {}, library::decodeHeads({ headRow() }, kOwner), {}, true); },
            u"Cloud project head references a project without revisions." },
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatMessage(c.run), QString::fromUtf16(c.expected)) << c.label;

    // The cache's own copy may name a revision that is gone.
    EXPECT_EQ(library::decodeProjectCardImageSelections({ missingSourceCard }, revisions, kOwner, true).size(), 1);
}

// With authoritative heads, a project that has revisions but no head is only reported as
// unavailable. Only project-1 gets a head here, so project-2 and project-3 end up in that list.
TEST(ViewerCloudLibrary, AHeadlessProjectIsOnlyUnavailableUnderItsNewestName)
{
    // project-2 has two revisions under different names. The one created on 2 March is newer than
    // the one of 1 March, so the project must be listed as Nova hiša.
    const std::vector<Json> rows { revisionRow(),
        revisionRowOf("aaaaaaaa-0000-4000-8000-000000000002", "project-2", "Stara hiša", "2026-03-01T08:00:00Z"),
        revisionRowOf("aaaaaaaa-0000-4000-8000-000000000003", "project-2", "Nova hiša", "2026-03-02T08:00:00Z"),
        revisionRowOf("aaaaaaaa-0000-4000-8000-000000000004", "project-3", "atelje", "2026-03-01T09:00:00Z") };
    const auto revisions = library::decodeBackups(rows, kOwner);
    const auto heads = library::decodeHeads({ headRow() }, kOwner);
    // Reuses the sample archive row as a photo flag for a project without any revision; such a
    // flag must neither fail nor create a project.
    Json photo = archiveRow();
    photo["item_type"] = "photo";
    photo["item_id"] = "capture_7";
    photo["project_id"] = "gone-project";
    const auto items = library::decodeArchiveItems({ archiveRow(), photo }, kOwner);

    const ViewerCloudLibrary built = library::buildLibrary(items, revisions, heads, {}, true);
    // project-1 has a head but is also flagged by the sample archive row, so it moves to the
    // archived list and none is left here.
    EXPECT_TRUE(built.projects.isEmpty());
    ASSERT_EQ(built.archivedProjects.size(), 1);
    EXPECT_EQ(built.archivedProjects[0].projectId, QStringLiteral("project-1"));
    // Sorted by name without splitting upper and lower case: by character code the capital N would
    // come before the small a of atelje.
    const QList<ViewerCloudUnavailableProject> expected { { QStringLiteral("project-3"), QStringLiteral("atelje") },
        { QStringLiteral("project-2"), QStringLiteral("Nova hiša") } };
    EXPECT_EQ(built.unavailableProjects, expected);
    // Photo flags are kept for projects that are not in the library.
    EXPECT_EQ(built.archivedPhotoIds.value(QStringLiteral("gone-project")), QSet<QString> { QStringLiteral("capture_7") });

    // Without authoritative heads every project with revisions is listed.
    const ViewerCloudLibrary loose = library::buildLibrary({}, revisions, heads, {}, false);
    // No archive items are passed this time, so project-1 counts among the ordinary projects
    // again, next to the two without heads.
    EXPECT_EQ(loose.projects.size(), 3);
    EXPECT_TRUE(loose.unavailableProjects.isEmpty());
}

TEST(ViewerCloudLibrary, UnavailableProjectsListInSlovenianOrder)
{
    // The names mix case and carons so that a plain comparison by character code fails: it would
    // put zid after Cesta but before Čebelnjak. Slovenian order places Č after C, Š after S and Ž
    // after Z, whatever the case.
    const char *names[] = { "Žaga", "zid", "Čebelnjak", "Cesta", "Šotor", "sonce" };
    // This project has the only head, so it stays out of the unavailable list and the six projects
    // added below are what remains.
    std::vector<Json> rows { revisionRow() };
    for (int i = 0; i < 6; ++i) {
        // For i = 0 this gives an id ending in 10 and the project project-a, for i = 5 one ending
        // in 15 and project-f. All share one creation time, so time cannot decide the order.
        rows.push_back(revisionRowOf("aaaaaaaa-0000-4000-8000-00000000001" + std::to_string(i),
            "project-" + std::string(1, char('a' + i)), names[i], "2026-03-01T08:00:00Z"));
    }
    const ViewerCloudLibrary built = library::buildLibrary(
        {}, library::decodeBackups(rows, kOwner), library::decodeHeads({ headRow() }, kOwner), {}, true);
    QStringList listed;
    for (const ViewerCloudUnavailableProject &project : built.unavailableProjects)
        listed.append(project.projectName);
    // Neither the order of insertion nor that of the project ids, which would both begin with
    // Žaga.
    EXPECT_EQ(listed,
        QStringList({ QStringLiteral("Cesta"), QString::fromUtf8("Čebelnjak"), QStringLiteral("sonce"),
            QString::fromUtf8("Šotor"), QStringLiteral("zid"), QString::fromUtf8("Žaga") }));
}

// Writes a library with a preview and a card image to the cache text, reads it back and compares
// it with one built directly from the same pieces.
TEST(ViewerCloudLibrary, TheCacheDocumentReadsBackAsTheSameLibrary)
{
    const auto revisions = library::decodeBackupsWithPreviews({ revisionRow() }, { previewRow() }, kOwner);
    const auto heads = library::decodeHeads({ headRow() }, kOwner);
    const auto cards = library::decodeProjectCardImageSelections({ cardImageRow() }, revisions, kOwner);
    const QByteArray text = library::encodeLibraryCache(
        {}, revisions, heads, kOwner, cards, true, Timestamp::parseIso8601(u"2026-03-06T10:00:00Z").value());
    // The version and the owner lead the text, and it is written without line breaks. Comparing
    // the raw start fixes the key order, which a parsed document would not show.
    EXPECT_TRUE(text.startsWith(R"({"schemaVersion":4,"ownerId":")"));
    EXPECT_FALSE(text.contains('\n'));

    const ViewerCloudLibrary decoded = library::decodeLibraryCache(text, kOwner);
    ViewerCloudLibrary expected = library::buildLibrary({}, revisions, heads, cards, true);
    // The one intended difference between a library read from the cache and one built from rows.
    // It must be set before the two are compared as a whole.
    expected.fromCache = true;
    EXPECT_EQ(decoded, expected);
    ASSERT_EQ(decoded.projects.size(), 1);
    // Equality would also hold if both sides had lost the preview or the card image, so their
    // presence is checked separately.
    EXPECT_TRUE(decoded.projects[0].latest.preview.has_value());
    EXPECT_TRUE(decoded.projects[0].cardImageSelection.has_value());

    // Cached previews and card selections go only to what is still on the server.
    const auto fresh = library::decodeBackups({ revisionRow() }, kOwner);
    // The fresh revision was decoded without a preview; taking it from the cached library must
    // give back exactly what was decoded with the preview row.
    EXPECT_EQ(library::attachCachedPreviews(fresh, decoded, kOwner), revisions);
    EXPECT_EQ(library::cachedCardSelections(decoded, { QStringLiteral("project-1") }, kOwner), cards);
    // The second argument lists the projects to serve. The cache holds a card for project-1 only,
    // so asking for project-2 yields nothing and not an error.
    EXPECT_TRUE(library::cachedCardSelections(decoded, { QStringLiteral("project-2") }, kOwner).isEmpty());
}

TEST(ViewerCloudLibrary, CacheMetadataIsCheckedBeforeTheRows)
{
    const Json valid = Json::parse(cacheOf({ revisionRow() }, { headRow() }).toStdString());
    // Applies one change to a copy of the valid document, so the cases do not build on each other
    // and the change is the sole cause of the failure.
    const auto edited = [&](const std::function<void(Json &)> &edit) {
        Json document = valid;
        edit(document);
        return QByteArray::fromStdString(document.dump());
    };
    // Two messages are kept apart. Text that is no JSON object, or is nested too deeply, makes the
    // cache itself invalid; 40 levels of arrays are already too many. An object with a wrong or
    // missing member, or with a list entry that is not an object, has invalid metadata.
    const struct
    {
        const char *label;
        QByteArray text;
        const char16_t *expected;
    } cases[] = {
        { "not an object", "[1,2]", u"Cloud library cache is invalid." },
        { "not JSON", "<html>", u"Cloud library cache is invalid." },
        { "too deep", QByteArray(40, '[') + QByteArray(40, ']'), u"Cloud library cache is invalid." },
        { "schema 5", edited([](Json &d) { d["schemaVersion"] = 5; }), u"Cloud library cache metadata is invalid." },
        { "another owner", edited([](Json &d) { d["ownerId"] = kStranger; }),
            u"Cloud library cache metadata is invalid." },
        { "bad time", edited([](Json &d) { d["cachedAt"] = "gestern"; }), u"Cloud library cache metadata is invalid." },
        { "heads flag as text", edited([](Json &d) { d["authoritativeHeads"] = "true"; }),
            u"Cloud library cache metadata is invalid." },
        { "no backups", edited([](Json &d) { d.erase("backups"); }), u"Cloud library cache metadata is invalid." },
        { "a row that is no object", edited([](Json &d) { d["archiveItems"].push_back(3); }),
            u"Cloud library cache metadata is invalid." },
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatMessage([&] { library::decodeLibraryCache(c.text, kOwner); }), QString::fromUtf16(c.expected))
            << c.label;

    // Schema 3 without heads, with heads not authoritative: nothing is unavailable.
    const QByteArray old = edited([](Json &d) {
        d["schemaVersion"] = 3;
        d["authoritativeHeads"] = false;
        // Heads may be absent here because the document says they are not authoritative. The card
        // images are removed too, and the document must still be read.
        d.erase("heads");
        d.erase("projectCardImages");
    });
    const ViewerCloudLibrary decoded = library::decodeLibraryCache(old, kOwner);
    EXPECT_TRUE(decoded.unavailableProjects.isEmpty());
    // The project is listed on the strength of its revision alone; with authoritative heads the
    // same missing head would have made it unavailable.
    EXPECT_EQ(decoded.projects.size(), 1);
    EXPECT_TRUE(decoded.fromCache);
}

// A cache with faults in several kinds of rows fails with the first one in the order revisions,
// archive flags, heads, card images, and within the card images in row order.
TEST(ViewerCloudLibrary, ACacheWithSeveralFaultyRowsFailsWithTheFirstInOrder)
{
    const Json valid = Json::parse(cacheOf({ revisionRow() }, { headRow() }).toStdString());
    // The four bad rows have one wrong field each, so any of them is refused when decoded alone,
    // which is what the expected texts are taken from.
    Json badRevision = revisionRow();
    badRevision["byte_length"] = 0;
    Json badFlag = archiveRow();
    badFlag["item_type"] = "folder";
    Json badHead = headRow();
    badHead["generation"] = "three";
    Json badCard = cardImageRow();
    badCard["generation"] = 0;
    // The expected texts come from the decoders themselves. The test therefore fixes only which
    // fault is reported first and does not break when a message is reworded.
    const QString revisionText = formatMessage([&] { library::decodeBackups({ badRevision }, kOwner); });
    const QString flagText = formatMessage([&] { library::decodeArchiveItems({ badFlag }, kOwner); });
    const QString headText = formatMessage([&] { library::decodeHeads({ badHead }, kOwner); });
    const QString cardText = formatMessage([&] {
        library::decodeProjectCardImageSelections({ badCard }, library::decodeBackups({ revisionRow() }, kOwner), kOwner);
    });
    // Makes sure that the rows really are faulty. If one decoded cleanly, its text would be "no
    // failure" and the comparisons below would prove nothing.
    for (const QString &text : { revisionText, flagText, headText, cardText })
        ASSERT_NE(text, QStringLiteral("no failure"));

    const struct
    {
        const char *label;
        // A row often holds faults in later lists as well, and those must stay unreported: in the
        // first one all four lists are bad and the revision's text wins.
        std::vector<Json> revisions, flags, heads, cards;
        // The card count is checked before the card rows, since 2001 bad cards give the size text;
        // but it is checked after the heads, since a bad head wins over 2001 cards.
        QString expected;
    } cases[] = {
        { "every kind faulty", { revisionRow(), badRevision }, { badFlag }, { headRow(), badHead }, { badCard },
            revisionText },
        { "flags and heads", { revisionRow() }, { archiveRow(), badFlag }, { badHead }, { badCard }, flagText },
        { "heads and cards", { revisionRow() }, {}, { badHead }, { badCard }, headText },
        { "a repeated project before a bad card", { revisionRow() }, {}, { headRow() },
            { cardImageRow(), cardImageRow(), badCard },
            QStringLiteral("Cloud project card image references a missing or duplicate project.") },
        { "a bad card before a repeated project", { revisionRow() }, {}, { headRow() },
            { cardImageRow(), badCard, cardImageRow() }, cardText },
        { "too many cards after bad heads", { revisionRow() }, {}, { badHead },
            std::vector<Json>(2001, cardImageRow()), headText },
        { "too many cards", { revisionRow() }, {}, { headRow() }, std::vector<Json>(2001, badCard),
            QStringLiteral("Cloud project card image catalog is too large.") },
    };
    for (const auto &c : cases) {
        // Only the four lists are replaced. The metadata stays valid, so decoding gets as far as
        // the rows.
        Json document = valid;
        document["backups"] = c.revisions;
        document["archiveItems"] = c.flags;
        document["heads"] = c.heads;
        document["projectCardImages"] = c.cards;
        const QByteArray text = QByteArray::fromStdString(document.dump());
        EXPECT_EQ(formatMessage([&] { library::decodeLibraryCache(text, kOwner); }), c.expected) << c.label;
    }
}

// The rows of a cache document are parsed in pieces; the text must still be one valid JSON value,
// whatever its spacing, and a fault between or inside the rows fails the whole document.
TEST(ViewerCloudLibrary, ACacheTextIsReadAsOneJsonValueWhateverItsLayout)
{
    Json named = revisionRow();
    // Quotes, brackets, braces, a comma and a backslash inside a name. A splitter that looked for
    // row ends without following strings and escapes would cut the row here.
    named["project_name"] = "Hiša \"[x]\" {y}, \\";
    Json second = revisionRowOf("aaaaaaaa-0000-4000-8000-000000000002", "project-2", "Drugi", "2026-03-01T09:00:00Z");
    // A second form of storage path, ending in a manifest under the hash folder instead of a
    // .zorvel file, which must be read equally well.
    second["storage_path"] = kOwnerText + "/project-2/" + kSha + "/manifest.json";
    // Without a head of its own project-2 would be unavailable, and the library would not have the
    // two projects expected below.
    Json secondHead = headRow();
    secondHead["project_id"] = "project-2";
    secondHead["backup_id"] = "aaaaaaaa-0000-4000-8000-000000000002";
    const std::string compact = cacheOf({ named, second }, { headRow(), secondHead }).toStdString();
    const ViewerCloudLibrary expected = library::decodeLibraryCache(QByteArray::fromStdString(compact), kOwner);
    ASSERT_EQ(expected.projects.size(), 2);
    EXPECT_TRUE(std::any_of(expected.projects.cbegin(), expected.projects.cend(),
        [](const ViewerCloudProject &p) { return p.projectName == u"Hiša \"[x]\" {y}, \\"; }));

    // Replaces the first match in the compact text. A pattern that is not found fails the test,
    // because the case would otherwise run on unchanged text and check nothing.
    const auto replaced = [&](const std::string &from, const std::string &to) {
        std::string text = compact;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
        return QByteArray::fromStdString(text);
    };
    // The seam between two rows: the end of one object and the id key that opens the next. The
    // cases put spaces into it, or spoil it with missing or doubled punctuation.
    const std::string between = "},{\"id\"";
    const QByteArray pretty = QByteArray::fromStdString(Json::parse(compact).dump(2));
    // For a repeated key the last one counts: an empty backups list placed before the real one
    // must not change the result. Text after the closing brace fails the document, even if it is a
    // second valid one.
    const struct
    {
        const char *label;
        QByteArray text;
        const char16_t *failure; // none: reads as the compact text
    } cases[] = {
        { "indented", pretty, nullptr },
        { "spaces around the rows", replaced(between, " }\r\n ,\t{\"id\""), nullptr },
        { "a repeated key", replaced("\"backups\":", "\"backups\":[],\"backups\":"), nullptr },
        { "a comma after the last row", replaced("}],\"archiveItems\"", "},],\"archiveItems\""),
            u"Cloud library cache is invalid." },
        { "no comma between rows", replaced(between, "}{\"id\""), u"Cloud library cache is invalid." },
        { "two commas between rows", replaced(between, "},,{\"id\""), u"Cloud library cache is invalid." },
        { "a broken row", replaced("\"byte_length\":1024", "\"byte_length\":"), u"Cloud library cache is invalid." },
        { "a row cut short", replaced(between, ",{\"id\""), u"Cloud library cache is invalid." },
        { "text after the document", QByteArray::fromStdString(compact + "x"), u"Cloud library cache is invalid." },
        { "a second document", QByteArray::fromStdString(compact + compact), u"Cloud library cache is invalid." },
        { "a row that is no object", replaced("\"heads\":[", "\"heads\":[7,"),
            u"Cloud library cache metadata is invalid." },
    };
    for (const auto &c : cases) {
        if (c.failure) {
            EXPECT_EQ(formatMessage([&] { library::decodeLibraryCache(c.text, kOwner); }), QString::fromUtf16(c.failure))
                << c.label;
        } else {
            // Comparing with the whole library read from the compact text shows that layout has no
            // influence on any field, not just that reading succeeded.
            EXPECT_EQ(library::decodeLibraryCache(c.text, kOwner), expected) << c.label;
        }
    }
}

TEST(ViewerCloudLibrary, CacheFilesAreTriedNewestFirstAndOversizedOrForeignOnesPassedOver)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir dir(folder.path());
    const QByteArray good = cacheOf({ revisionRow() }, { headRow() });
    const QByteArray foreign = cacheOf({ revisionRow() }, { headRow() }, QString::fromStdString(kStranger));
    // Differs from the good cache in its result, not in its validity: without a head its project
    // is unavailable. The checks below use that count to tell which file was read.
    const QByteArray headless = cacheOf({ revisionRow() }, {});

    // An empty folder is no error; it just gives no library.
    EXPECT_FALSE(library::readLibraryCacheFiles(folder.path(), kOwner).has_value());

    // One byte over the limit: the backup copy is read instead.
    QByteArray oversized = good;
    // Trailing spaces keep the JSON valid, so size is the only reason left to pass over this file.
    oversized.append(QByteArray(library::kMaxCacheBytes + 1 - good.size(), ' '));
    // The limit is 5 242 880 bytes, which is 5 times 1024 times 1024, and the file is one byte
    // longer.
    ASSERT_EQ(oversized.size(), 5'242'881);
    writeFile(dir.filePath(QStringLiteral("library-v4.json")), oversized);
    writeFile(dir.filePath(QStringLiteral("library-v4.json.bak")), headless);
    std::optional<ViewerCloudLibrary> read = library::readLibraryCacheFiles(folder.path(), kOwner);
    ASSERT_TRUE(read.has_value());
    // One unavailable project can only come from the headless backup copy; the oversized file
    // holds the head.
    EXPECT_EQ(read->unavailableProjects.size(), 1);

    // Another owner's file is skipped for the older version's.
    writeFile(dir.filePath(QStringLiteral("library-v4.json.bak")), foreign);
    // library-v4.json is still oversized from the step above and its backup is now foreign, so the
    // search goes on to this name. The text in it is of schema 4, so the name of the file need not
    // match the schema.
    writeFile(dir.filePath(QStringLiteral("library-v3.json")), good);
    read = library::readLibraryCacheFiles(folder.path(), kOwner);
    ASSERT_TRUE(read.has_value());
    // The good cache has its head, so an empty list shows that this file was used.
    EXPECT_TRUE(read->unavailableProjects.isEmpty());
    EXPECT_EQ(read->projects.size(), 1);

    // Exactly at the limit the file is used.
    QByteArray atLimit = headless;
    // Pads to exactly the limit, one byte less than the file that was refused above.
    atLimit.append(QByteArray(library::kMaxCacheBytes - headless.size(), ' '));
    writeFile(dir.filePath(QStringLiteral("library-v4.json")), atLimit);
    read = library::readLibraryCacheFiles(folder.path(), kOwner);
    ASSERT_TRUE(read.has_value());
    // library-v3.json still holds the good cache, so a count of 1 proves that the file at the
    // limit was taken first.
    EXPECT_EQ(read->unavailableProjects.size(), 1);
}

TEST(ViewerCloudLibrary, ACacheWithOneRowOfHundredsOfThousandsOfKeysIsRead)
{
    const std::string compact = cacheOf({ revisionRow() }, { headRow() }).toStdString();
    const ViewerCloudLibrary expected = library::decodeLibraryCache(QByteArray::fromStdString(compact), kOwner);
    // Near the 5 MiB cache limit: the head row carries 400 000 keys more.
    const std::string head = "\"heads\":[{";
    const std::size_t at = compact.find(head);
    // Stops here because the insert position below is computed from this match.
    ASSERT_NE(at, std::string::npos);
    std::string wide = compact;
    // Puts the extra keys in front of the head row's own fields. The leading brace of the
    // generated text is dropped, since the row already has one, and the added comma joins the last
    // extra key to the first real field.
    wide.insert(at + head.size(), wide_json::openObject(400000, 7).substr(1) + ',');
    ASSERT_GT(wide.size(), std::size_t(4'800'000));
    // Together with the lower bound above this keeps the text large enough to matter and still
    // within what a cache file may hold.
    ASSERT_LE(qint64(wide.size()), library::kMaxCacheBytes);
    // The extra keys belong to no field and must be ignored, so the result equals the library read
    // without them.
    EXPECT_EQ(library::decodeLibraryCache(QByteArray::fromStdString(wide), kOwner), expected);
}
