/*
 * Table-driven GoogleTest checks of the fromJson parsers for cloud revisions, previews, project
 * heads, archive flags, card images and card image selections. A test takes a valid row from the
 * record_rows helpers plus a list of deviations; expectOutcomes applies each one to a fresh copy,
 * runs the parser through parseOutcomeOf and compares the resulting ParseOutcome with the expected
 * one. Failures are compared by exception kind and, for FormatException, by exact message, so a
 * row that breaks several rules also pins which rule is checked first. Assertions outside the
 * tables check parsed values.
 */
#include "cloud/viewer_cloud_records.h"

#include "contract/model_errors.h"
#include "tests/cloud/viewer_cloud_record_rows.h"

#include <functional>

using namespace record_rows;

namespace {

// What a parser made of a row: accepted, or the failure's kind and message.
struct ParseOutcome
{
    // The enumerator order is the index order of the names table in PrintTo, so the two must
    // change together.
    enum Kind { accepted, format, type } kind = accepted;
    // Filled for the format kind and left empty for the other two, whose comparison therefore
    // rests on the kind alone.
    QString message;

    bool operator==(const ParseOutcome &) const = default;
    // GoogleTest finds this friend through argument-dependent lookup when a comparison fails, so a
    // mismatch shows the kind and message instead of raw bytes.
    friend void PrintTo(const ParseOutcome &outcome, std::ostream *out)
    {
        static const char *const names[] = { "accepted", "format", "type" };
        *out << names[outcome.kind] << " \"" << outcome.message.toStdString() << '"';
    }
};

ParseOutcome accepted()
{
    return {};
}
// No length is passed to fromUtf16, so the text must end in a zero character. Both u"" literals
// and QString::utf16 provide one, and the characters are copied into the outcome.
ParseOutcome format(const char16_t *message)
{
    return { ParseOutcome::format, QString::fromUtf16(message) };
}
// The empty message means a TypeError matches whatever its text says, unlike a FormatException,
// whose wording must match exactly.
ParseOutcome typeError()
{
    return { ParseOutcome::type, {} };
}

// Turns "returned or threw" into a value that EXPECT_EQ can compare. An exception of a kind not
// caught here leaves the helper and reaches GoogleTest, which by default fails the test and skips
// its remaining cases.
ParseOutcome parseOutcomeOf(const std::function<void()> &parse)
{
    try {
        parse();
        return accepted();
    } catch (const FormatException &error) {
        // The pointer is obtained and consumed within one expression, so it stays valid until
        // format has copied the text. The cast is needed because utf16 returns ushort pointers
        // while format takes char16_t.
        return format(reinterpret_cast<const char16_t *>(error.message().utf16()));
    } catch (const TypeError &) {
        return typeError();
    }
}

struct RowCase
{
    const char *name;
    // Edits the case's own copy of the valid row in place. It may change several keys at once,
    // which keeps dependent fields consistent so that a single rule is left to break.
    std::function<void(Json &)> mutate;
    ParseOutcome expected;
};

// The value returned by the parser is of no interest here; what counts is whether it throws, which
// kind, and with which message.
void expectOutcomes(
    const Json &validRow, const std::vector<RowCase> &cases, const std::function<void(const Json &)> &parse)
{
    // The untouched row must parse first, otherwise a case could fail because of the base row and
    // not its mutation. ASSERT_EQ returns from this helper alone: the loop is skipped, but the
    // calling test continues after the call.
    ASSERT_EQ(parseOutcomeOf([&] { parse(validRow); }), accepted());
    for (const RowCase &c : cases) {
        // The comparison below sits on the same source line for all cases, so the trace is what
        // tells which row failed.
        SCOPED_TRACE(c.name);
        // A new copy per case keeps mutations from piling up; the cases can be reordered or
        // removed without affecting each other.
        Json row = validRow;
        c.mutate(row);
        EXPECT_EQ(parseOutcomeOf([&] { parse(row); }), c.expected);
    }
}

// Assigning through row[key] adds the key when the row lacks it, which is how "preview" gets into
// a revision row and "width" into a tombstone. The value is copied into the closure, but key is
// kept as a bare pointer, so pass a string literal or something that outlives the case list.
std::function<void(Json &)> set(const char *key, Json value)
{
    return [key, value](Json &row) { row[key] = value; };
}
// Makes the key absent, which is a different input from set(key, nullptr). Some parsers treat the
// two alike and others do not, so both forms appear in the tables.
std::function<void(Json &)> erase(const char *key)
{
    return [key](Json &row) { row.erase(key); };
}

// Works on its own copy and maps ASCII letters only, which is enough for hexadecimal digests. The
// cast to unsigned char matters because toupper is undefined for negative char values.
std::string upper(std::string text)
{
    for (char &c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Equals the storage_path that revisionRow builds, so the "leading slash" case differs from a
// valid path by that one character. The constants it joins are defined earlier in this translation
// unit and are therefore initialized first.
const std::string kRevisionPath = kOwnerText + "/" + kProject + "/" + kSha + ".zorvel";

} // namespace

// Some rows break two rules on purpose or as a side effect, and the expected message shows which
// check comes first. A project id of 101 characters also stops matching the stored path, yet the
// project metadata message is expected. Likewise a path with "//" matches no valid form, but must
// be reported as unsafe and not as a mismatch.
TEST(ViewerCloudRecordParsers, RevisionRowsFailOnTheFirstBrokenRule)
{
    // The "upper-case digest" lambda captures this by reference, so it has to outlive the
    // expectOutcomes call below.
    const std::string upperSha = upper(kSha);
    // The size limit is inclusive: 1073741824 (1024 * 1024 * 1024) passes and 1073741825 fails.
    // Sizes may be JSON reals if they are whole, so 1024.0 passes and 1024.5 does not, while text
    // and booleans are not converted. Name length is counted in characters and not UTF-8 bytes:
    // "č" plus 79 letters takes 81 bytes but is 80 characters, and passes. UUID cases vary the
    // digit count, the version digit and the variant digit in turn.
    const std::vector<RowCase> cases {
        { "missing id", erase("id"), format(u"Cloud backup is missing id.") },
        { "empty name", set("project_name", ""), format(u"Cloud backup is missing project_name.") },
        { "numeric digest", set("sha256", 5), format(u"Cloud backup is missing sha256.") },
        { "null path", set("storage_path", nullptr), format(u"Cloud backup is missing storage_path.") },
        { "size as text", set("byte_length", "1024"), format(u"Cloud backup contains invalid byte_length.") },
        { "fractional size", set("byte_length", 1024.5), format(u"Cloud backup contains invalid byte_length.") },
        { "size as boolean", set("byte_length", true), format(u"Cloud backup contains invalid byte_length.") },
        { "integral real size", set("byte_length", 1024.0), accepted() },
        { "unreadable time", set("created_at", "včeraj"), format(u"Cloud backup contains invalid created_at.") },
        { "missing change time", erase("project_updated_at"),
            format(u"Cloud backup contains invalid project_updated_at.") },
        { "malformed id", set("id", "aaaaaaaa-0000-4000-8000-00000000001"),
            format(u"Cloud backup contains an invalid UUID.") },
        { "version 6 id", set("id", "aaaaaaaa-0000-6000-8000-000000000001"),
            format(u"Cloud backup contains an invalid UUID.") },
        { "foreign variant id", set("id", "aaaaaaaa-0000-4000-c000-000000000001"),
            format(u"Cloud backup contains an invalid UUID.") },
        { "upper-case id", set("id", "AAAAAAAA-0000-4000-B000-00000000000F"), accepted() },
        { "foreign owner",
            [](Json &row) {
                // The path moves to the stranger together with user_id, so the row is consistent
                // in itself and only the comparison with the session owner can reject it.
                row["user_id"] = kStranger;
                row["storage_path"] = kStranger + "/" + kProject + "/" + kSha + ".zorvel";
            },
            format(u"Cloud backup owner does not match session.") },
        { "project id of 101", set("project_id", std::string(101, 'p')),
            format(u"Cloud backup project metadata is invalid.") },
        { "name of 81", set("project_name", std::string(81, 'n')),
            format(u"Cloud backup project metadata is invalid.") },
        { "name of 80 with č", set("project_name", "č" + std::string(79, 'n')), accepted() },
        { "blank name", set("project_name", " \t "), format(u"Cloud backup project metadata is invalid.") },
        { "zero size", set("byte_length", 0), format(u"Cloud backup size is outside safe limits.") },
        { "one byte over the cap", set("byte_length", 1073741825),
            format(u"Cloud backup size is outside safe limits.") },
        { "size at the cap", set("byte_length", 1073741824), accepted() },
        { "upper-case digest",
            [&](Json &row) {
                // All three places that carry the digest change together. They still agree with
                // each other, which leaves the letter case as the reason for the refusal.
                row["sha256"] = upperSha;
                row["revision_key"] = upperSha;
                row["storage_path"] = kOwnerText + "/" + kProject + "/" + upperSha + ".zorvel";
            },
            format(u"Cloud backup checksum metadata is invalid.") },
        { "key differs from digest", set("revision_key", std::string(64, 'b')),
            format(u"Cloud backup checksum metadata is invalid.") },
        { "empty segment", set("storage_path", kOwnerText + "//" + kProject + "/" + kSha + ".zorvel"),
            format(u"Cloud backup path is unsafe.") },
        { "backslash", set("storage_path", kOwnerText + "\\" + kProject + "/" + kSha + ".zorvel"),
            format(u"Cloud backup path is unsafe.") },
        { "leading slash", set("storage_path", "/" + kRevisionPath), format(u"Cloud backup path is unsafe.") },
        { "dot-dot segment", set("storage_path", kOwnerText + "/../" + kSha + ".zorvel"),
            format(u"Cloud backup path is unsafe.") },
        { "another project's path", set("storage_path", kOwnerText + "/project-2/" + kSha + ".zorvel"),
            format(u"Cloud backup path does not match metadata.") },
        { "another extension", set("storage_path", kOwnerText + "/" + kProject + "/" + kSha + ".zip"),
            format(u"Cloud backup path does not match metadata.") },
        { "manifest form", set("storage_path", kOwnerText + "/" + kProject + "/" + kSha + "/manifest.json"),
            accepted() },
        { "null preview", set("preview", nullptr), accepted() },
        { "preview as text", set("preview", "x"), format(u"Cloud preview cache metadata is invalid.") },
        { "valid preview", set("preview", previewRow()), accepted() },
        { "preview of another revision",
            [](Json &row) {
                // The preview stays well formed and its backup_id is a valid UUID, but it ends in
                // 2 while the row's id ends in 1. This shows that a nested preview is checked
                // against the revision that contains it.
                Json preview = previewRow();
                preview["backup_id"] = "aaaaaaaa-0000-4000-8000-000000000002";
                row["preview"] = preview;
            },
            format(u"Cloud preview contains invalid or foreign metadata.") },
    };
    expectOutcomes(revisionRow(), cases, [](const Json &row) { ViewerCloudBackup::fromJson(row, kOwner); });
}

// The tables above see only success or failure; this test checks what an accepted revision holds.
TEST(ViewerCloudRecordParsers, RevisionValuesAreReadAsWritten)
{
    Json row = revisionRow();
    // A whole JSON real must arrive as the integer 1024.
    row["byte_length"] = 1024.0;
    const ViewerCloudBackup plain = ViewerCloudBackup::fromJson(row, kOwner);
    EXPECT_EQ(plain.byteLength, 1024);
    EXPECT_FALSE(plain.isMultipart());
    EXPECT_FALSE(plain.preview.has_value());
    EXPECT_EQ(plain.projectName, QStringLiteral("Hiša Kovač"));
    // The row says 10:00:00.123456+02:00. Subtracting the two-hour offset gives 08:00:00.123456Z,
    // and all six fractional digits must survive.
    EXPECT_EQ(plain.projectUpdatedAt.toIso8601Utc(), QStringLiteral("2026-03-01T08:00:00.123456Z"));

    // The storage path alone separates the two forms: "<sha>.zorvel" is a single file, and
    // "<sha>/manifest.json" makes isMultipart true.
    row["storage_path"] = kOwnerText + "/" + kProject + "/" + kSha + "/manifest.json";
    row["preview"] = previewRow();
    const ViewerCloudBackup parts = ViewerCloudBackup::fromJson(row, kOwner);
    EXPECT_TRUE(parts.isMultipart());
    // ASSERT and not EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(parts.preview.has_value());
    EXPECT_EQ(parts.preview->captureCount, 7);
    EXPECT_EQ(parts.withPreview(std::nullopt).preview, std::nullopt);
}

// A preview parser takes the already parsed revision as well as the session owner, and the row has
// to agree with both. Missing or mistyped fields get a message naming the field, whereas range and
// ownership failures share one message.
TEST(ViewerCloudRecordParsers, PreviewRowsMustBelongToTheirRevision)
{
    const ViewerCloudBackup revision = ViewerCloudBackup::fromJson(revisionRow(), kOwner);
    const std::string previewFolder = kOwnerText + "/" + kProject + "/" + kSha + "/";
    const ParseOutcome foreign = format(u"Cloud preview contains invalid or foreign metadata.");
    // Both limits are inclusive: 0 to 500 captures, and up to 524288 bytes (512 * 1024). "path of
    // another digest" puts the revision's digest into the file name, where the JPEG's own is
    // required.
    const std::vector<RowCase> cases {
        { "missing media type", erase("media_type"), format(u"Cloud backup is missing media_type.") },
        { "count as text", set("capture_count", "7"), format(u"Cloud backup contains invalid capture_count.") },
        { "unreadable time", set("created_at", "soon"), format(u"Cloud backup contains invalid created_at.") },
        { "integral real count", set("capture_count", 3.0), accepted() },
        { "no captures", set("capture_count", 0), accepted() },
        { "500 captures", set("capture_count", 500), accepted() },
        { "501 captures", set("capture_count", 501), foreign },
        { "another revision", set("backup_id", "aaaaaaaa-0000-4000-8000-000000000002"), foreign },
        { "foreign owner", set("user_id", kStranger), foreign },
        { "another project", set("project_id", "project-2"), foreign },
        { "another key", set("revision_key", std::string(64, 'c')), foreign },
        { "path of another digest", set("storage_path", previewFolder + "preview-v1-" + kSha + ".jpg"), foreign },
        { "upper-case digest", set("sha256", upper(kJpegSha)), foreign },
        { "too large", set("byte_length", 524289), foreign },
        { "largest", set("byte_length", 524288), accepted() },
        { "png", set("media_type", "image/png"), foreign },
        { "wrong width", set("width", 721), foreign },
        { "wrong height", set("height", 404), foreign },
        { "variant 2", set("variant_version", 2), foreign },
    };
    expectOutcomes(
        previewRow(), cases, [&](const Json &row) { ViewerCloudPreviewMetadata::fromJson(row, kOwner, revision); });
    // The owner must be the session's as well as the revision's.
    EXPECT_EQ(parseOutcomeOf([&] {
        // Row and revision agree with each other here and only the session owner differs, so
        // comparing the row with the revision alone would not be enough to refuse it.
        ViewerCloudPreviewMetadata::fromJson(previewRow(), QString::fromStdString(kStranger), revision);
    }),
        foreign);
}

// Head rows are stricter about JSON types than revision rows: generation 3.0 is a TypeError here,
// although byte_length 1024.0 is accepted there. A wrong type gives a TypeError, while a value of
// the right type that breaks a rule gives the shared FormatException.
TEST(ViewerCloudRecordParsers, HeadRowsNeedExactTypesAndOwnMetadata)
{
    const ParseOutcome refused = format(u"Cloud project head contains invalid or foreign metadata.");
    // Absence is not handled uniformly. A missing backup_id is a TypeError, a missing updated_at
    // is a refusal, and a missing or null writer_device_id is accepted. A device id that is
    // present must have 1 to 160 characters, so "" and 161 characters fail. The project id limit
    // of 100 is inclusive.
    const std::vector<RowCase> cases {
        { "numeric user", set("user_id", 7), typeError() },
        { "missing backup", erase("backup_id"), typeError() },
        { "null key", set("revision_key", nullptr), typeError() },
        { "real generation", set("generation", 3.0), typeError() },
        { "generation as text", set("generation", "3"), typeError() },
        { "numeric time", set("updated_at", 5), typeError() },
        { "numeric device", set("writer_device_id", 5), typeError() },
        { "foreign owner", set("user_id", kStranger), refused },
        { "empty project", set("project_id", ""), refused },
        { "project id of 101", set("project_id", std::string(101, 'p')), refused },
        { "project id of 100", set("project_id", std::string(100, 'p')), accepted() },
        { "malformed backup id", set("backup_id", "head"), refused },
        { "upper-case key", set("revision_key", upper(kSha)), refused },
        { "generation zero", set("generation", 0), refused },
        { "missing time", erase("updated_at"), refused },
        { "unreadable time", set("updated_at", "later"), refused },
        { "empty device", set("writer_device_id", ""), refused },
        { "device of 161", set("writer_device_id", std::string(161, 'd')), refused },
        { "device of 160", set("writer_device_id", std::string(160, 'd')), accepted() },
        { "null device", set("writer_device_id", nullptr), accepted() },
        { "missing device", erase("writer_device_id"), accepted() },
    };
    expectOutcomes(headRow(), cases, [](const Json &row) { ViewerCloudProjectHead::fromJson(row, kOwner); });
}

// A flag of type "project" must repeat the project id as its item id, while a "photo" flag may
// name another item. Types are matched case-sensitively, so "Project" is refused.
TEST(ViewerCloudRecordParsers, ArchiveFlagsMustNameTheirItem)
{
    const ParseOutcome refused = format(u"Cloud archive contains invalid or foreign metadata.");
    const std::vector<RowCase> cases {
        { "numeric item", set("item_id", 4), typeError() },
        { "missing owner", erase("user_id"), refused },
        { "foreign owner", set("user_id", kStranger), refused },
        { "malformed owner", set("user_id", "owner"), refused },
        { "empty project", set("project_id", ""), refused },
        { "unknown type", set("item_type", "album"), refused },
        { "type in capitals", set("item_type", "Project"), refused },
        { "project flag of another item", set("item_id", "capture_1"), refused },
        { "photo flag",
            [](Json &row) {
                // The type has to change along with the id: "capture_1" under type "project" is
                // the refused case just above.
                row["item_type"] = "photo";
                row["item_id"] = "capture_1";
            },
            accepted() },
        { "item id of 161",
            [](Json &row) {
                // Switching to "photo" takes the rule that the item id equals the project id out
                // of play, so the length of 161 is what gets the row refused.
                row["item_type"] = "photo";
                row["item_id"] = std::string(161, 'c');
            },
            refused },
        { "missing time", erase("archived_at"), refused },
        { "unreadable time", set("archived_at", "never"), refused },
    };
    expectOutcomes(archiveRow(), cases, [](const Json &row) { ViewerCloudArchiveItem::fromJson(row, kOwner); });
}

// Missing or mistyped fields use the same "Cloud backup ..." wording as revision rows, since the
// message names the field and not the record. The optional source_backup_id may be null or absent;
// a number there has its own message, and text that is not a UUID gets the general refusal.
TEST(ViewerCloudRecordParsers, CardImageRowsMustDescribeTheOwnersJpeg)
{
    const ParseOutcome refused = format(u"Cloud project card image contains invalid or foreign metadata.");
    // Lambdas in the table capture this by reference and run inside expectOutcomes, so it must
    // stay alive until that call returns.
    const std::string folder = kOwnerText + "/" + kProject + "/card-images/v1/";
    const std::vector<RowCase> cases {
        { "missing asset", erase("asset_id"), format(u"Cloud backup is missing asset_id.") },
        { "width as text", set("width", "720"), format(u"Cloud backup contains invalid width.") },
        { "missing selection time", erase("selected_at"), format(u"Cloud backup contains invalid selected_at.") },
        { "numeric source", set("source_backup_id", 12),
            format(u"Cloud project card image source backup is invalid.") },
        { "null source", set("source_backup_id", nullptr), accepted() },
        { "missing source", erase("source_backup_id"), accepted() },
        { "integral real width", set("width", 720.0), accepted() },
        { "malformed source", set("source_backup_id", "source"), refused },
        { "foreign owner", set("user_id", kStranger), refused },
        { "malformed asset", set("asset_id", "asset"), refused },
        { "project id with a space",
            [&](Json &row) {
                // The path is rebuilt with the same id, so it still matches the metadata and the
                // refusal comes from the space in the id.
                row["project_id"] = "project 1";
                row["storage_path"] = kOwnerText + "/project 1/card-images/v1/capture_7-" + kJpegSha + ".jpg";
            },
            refused },
        { "capture id ..",
            [&](Json &row) {
                // The resulting file name begins with "..-", so no path segment is exactly "..".
                // The capture id itself has to be rejected.
                row["capture_id"] = "..";
                row["storage_path"] = folder + "..-" + kJpegSha + ".jpg";
            },
            refused },
        { "capture id with a slash",
            [&](Json &row) {
                // The slash would split the file name into two path segments even though path and
                // metadata agree.
                row["capture_id"] = "a/b";
                row["storage_path"] = folder + "a/b-" + kJpegSha + ".jpg";
            },
            refused },
        { "upper-case source key", set("source_revision_key", upper(kSha)), refused },
        { "path of another capture", set("storage_path", folder + "capture_8-" + kJpegSha + ".jpg"), refused },
        { "path of another variant",
            set("storage_path", kOwnerText + "/" + kProject + "/card-images/v2/capture_7-" + kJpegSha + ".jpg"),
            refused },
        { "zero bytes", set("byte_length", 0), refused },
        { "too large", set("byte_length", 524289), refused },
        { "png", set("media_type", "image/png"), refused },
        { "wrong width", set("width", 721), refused },
        { "wrong height", set("height", 404), refused },
        { "variant 2", set("variant_version", 2), refused },
        { "generation zero", set("generation", 0), refused },
    };
    expectOutcomes(
        cardImageRow(), cases, [](const Json &row) { ViewerCloudProjectCardImageMetadata::fromJson(row, kOwner); });
}

// The asset_id decides the route. Null or absent means a tombstone, which may carry null asset
// fields but no values. Anything else is parsed as a full card image, so a tombstone row given
// just an asset_id fails on the missing source_revision_key.
TEST(ViewerCloudRecordParsers, SelectionRowsAreImagesOrEmptyTombstones)
{
    const ParseOutcome refused = format(u"Cloud project card image selection is invalid or foreign.");
    // Expected when a row without an asset still has a non-null asset field such as width,
    // capture_id or asset_created_at.
    const ParseOutcome carriesAsset = format(u"Cloud project card image tombstone contains asset metadata.");
    const std::vector<RowCase> cases {
        { "missing project", erase("project_id"), format(u"Cloud backup is missing project_id.") },
        { "generation as text", set("generation", "4"), format(u"Cloud backup contains invalid generation.") },
        { "missing time", erase("selected_at"), format(u"Cloud backup contains invalid selected_at.") },
        { "foreign owner", set("user_id", kStranger), refused },
        { "unsafe project id", set("project_id", "project/1"), refused },
        { "generation zero", set("generation", 0), refused },
        { "missing asset key", erase("asset_id"), accepted() },
        { "width 405", set("width", 405), carriesAsset },
        { "width null", set("width", nullptr), accepted() },
        { "capture id", set("capture_id", "capture_7"), carriesAsset },
        { "asset time", set("asset_created_at", "2026-03-04T07:00:00Z"), carriesAsset },
        { "asset without metadata", set("asset_id", "bbbbbbbb-0000-4000-9000-000000000002"),
            format(u"Cloud backup is missing source_revision_key.") },
    };
    expectOutcomes(
        tombstoneRow(), cases, [](const Json &row) { ViewerCloudProjectCardImageSelection::fromJson(row, kOwner); });

    const ViewerCloudProjectCardImageSelection tombstone
        = ViewerCloudProjectCardImageSelection::fromJson(tombstoneRow(), kOwner);
    // A tombstone still has its own generation, so a cleared selection can be told apart from an
    // earlier or later one.
    EXPECT_FALSE(tombstone.image.has_value());
    EXPECT_EQ(tombstone.generation, 4);

    const ViewerCloudProjectCardImageSelection chosen
        = ViewerCloudProjectCardImageSelection::fromJson(cardImageRow(), kOwner);
    ASSERT_TRUE(chosen.image.has_value());
    // Parsing an image row as a selection must give the same value as wrapping the parsed image,
    // with generation and selection time taken over from it.
    EXPECT_EQ(chosen, ViewerCloudProjectCardImageSelection::fromImage(*chosen.image));
    EXPECT_EQ(chosen.generation, 2);
    EXPECT_EQ(chosen.selectedAt, chosen.image->selectedAt);

    // A bad image inside a selection keeps the card image message; it is not replaced by the
    // selection's own refusal text.
    Json broken = cardImageRow();
    broken["height"] = 404;
    EXPECT_EQ(parseOutcomeOf([&] { ViewerCloudProjectCardImageSelection::fromJson(broken, kOwner); }),
        format(u"Cloud project card image contains invalid or foreign metadata."));
}
