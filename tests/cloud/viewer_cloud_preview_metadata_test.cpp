/*
 * Checks how a preview row from the cloud is turned into metadata, and that it survives the trip
 * through its cache form. Every test starts from the same good row, which agrees with the expected
 * owner and revision, and changes it where needed. Refusals come in two kinds: a missing or
 * mistyped field is named in the message, while a readable value that is out of range or belongs
 * elsewhere gets one common text.
 */
#include "cloud/viewer_cloud_preview_metadata.h"

#include "contract/model_errors.h"

#include <gtest/gtest.h>

#include <functional>

using Json = nlohmann::ordered_json;

namespace {

const QString kPreviewOwner = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kBackup = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
const std::string kKey(64, 'b');
const std::string kPreviewSha(64, 'c');

// These four values must match the corresponding fields of the good row; if only one side is
// edited, even the unchanged row becomes foreign.
ViewerCloudPreviewRevision previewRevision()
{
    return { kBackup, kPreviewOwner, QStringLiteral("project-1"), QString::fromStdString(kKey) };
}

// The storage path repeats the owner, project, revision key and digest, so changing one of those
// fields also puts the row at odds with its own path.
Json row()
{
    return Json { { "backup_id", kBackup.toStdString() }, { "user_id", kPreviewOwner.toStdString() },
        { "project_id", "project-1" }, { "revision_key", kKey },
        { "storage_path", kPreviewOwner.toStdString() + "/project-1/" + kKey + "/preview-v1-" + kPreviewSha + ".jpg" },
        { "byte_length", 4096 }, { "sha256", kPreviewSha }, { "media_type", "image/jpeg" }, { "width", 720 },
        { "height", 405 }, { "capture_count", 7 }, { "variant_version", 1 },
        { "created_at", "2024-03-05T08:09:10+01:00" } };
}

// A successful read gives a marker text, which lets the good row be tested with the same helper as
// the bad ones.
QString metadataMessageOf(const Json &value, const QString &owner = kPreviewOwner)
{
    try {
        ViewerCloudPreviewMetadata::fromJson(value, owner, previewRevision());
    } catch (const FormatException &error) {
        return error.message();
    }
    return QStringLiteral("(accepted)");
}

} // namespace

TEST(ViewerCloudPreviewMetadata, ReadsARowAndReadsItsCacheFormBack)
{
    Json value = row();
    value["byte_length"] = 4096.0; // a real number without a fraction counts
    const ViewerCloudPreviewMetadata metadata = ViewerCloudPreviewMetadata::fromJson(value, kPreviewOwner, previewRevision());

    EXPECT_EQ(metadata.byteLength, 4096);
    EXPECT_EQ(metadata.captureCount, 7);
    // 08:09:10 at an offset of +01:00 is 07:09:10 UTC. The cache form writes it in UTC with
    // milliseconds, and reading that back must give an equal object.
    EXPECT_EQ(metadata.createdAt, Timestamp::parseIso8601(u"2024-03-05T07:09:10Z"));
    const Json cached = metadata.toCacheJson();
    EXPECT_EQ(cached["created_at"], "2024-03-05T07:09:10.000Z");
    EXPECT_EQ(cached.size(), 13u);
    EXPECT_EQ(ViewerCloudPreviewMetadata::fromJson(cached, kPreviewOwner, previewRevision()), metadata);
}

// Limits are probed one step outside: 524289 bytes, 721 wide, 501 captures. An empty text counts
// as missing, not as invalid. Identifiers are compared as text, so even the same UUID in capitals
// is foreign.
TEST(ViewerCloudPreviewMetadata, RefusesMissingMistypedAndForeignRows)
{
    const QString foreign = QStringLiteral("Cloud preview contains invalid or foreign metadata.");
    struct Case
    {
        const char *name;
        std::function<void(Json &)> change;
        QString message;
    };
    const Case cases[] = {
        { "missing sha256", [](Json &r) { r.erase("sha256"); }, QStringLiteral("Cloud backup is missing sha256.") },
        { "empty media type", [](Json &r) { r["media_type"] = ""; },
            QStringLiteral("Cloud backup is missing media_type.") },
        { "width with a fraction", [](Json &r) { r["width"] = 720.5; },
            QStringLiteral("Cloud backup contains invalid width.") },
        { "count as text", [](Json &r) { r["capture_count"] = "7"; },
            QStringLiteral("Cloud backup contains invalid capture_count.") },
        { "bad time", [](Json &r) { r["created_at"] = "yesterday"; },
            QStringLiteral("Cloud backup contains invalid created_at.") },
        { "another revision", [](Json &r) { r["backup_id"] = "9c9e6679-7425-40de-944b-e07fc1f90ae7"; }, foreign },
        { "uppercase UUID of the revision is another text",
            [](Json &r) { r["backup_id"] = "7C9E6679-7425-40DE-944B-E07FC1F90AE7"; }, foreign },
        { "another project", [](Json &r) { r["project_id"] = "project-2"; }, foreign },
        { "path of another digest",
            [](Json &r) { r["storage_path"] = kPreviewOwner.toStdString() + "/project-1/" + kKey + "/preview-v1-x.jpg"; },
            foreign },
        { "uppercase digest", [](Json &r) { r["sha256"] = std::string(64, 'C'); }, foreign },
        { "too large", [](Json &r) { r["byte_length"] = 524289; }, foreign },
        { "empty file", [](Json &r) { r["byte_length"] = 0; }, foreign },
        { "png", [](Json &r) { r["media_type"] = "image/png"; }, foreign },
        { "721 wide", [](Json &r) { r["width"] = 721; }, foreign },
        { "501 captures", [](Json &r) { r["capture_count"] = 501; }, foreign },
        { "variant 2", [](Json &r) { r["variant_version"] = 2; }, foreign },
    };
    for (const Case &c : cases) {
        Json value = row();
        c.change(value);
        EXPECT_EQ(metadataMessageOf(value), c.message) << c.name;
    }
    // Here the row is untouched and the expected owner differs in its first digit, so ownership is
    // checked against the caller's value too.
    EXPECT_EQ(metadataMessageOf(row(), QStringLiteral("1f8fad5b-d9cb-469f-a165-70867728950e")), foreign) << "another owner";
    // Confirms that the unchanged row passes, without which the refusals above would prove nothing
    // about the individual changes.
    EXPECT_EQ(metadataMessageOf(row()), QStringLiteral("(accepted)"));
}
