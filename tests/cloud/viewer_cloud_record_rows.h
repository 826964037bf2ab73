/*
 * Builders for one valid JSON row per cloud record type, all describing the same owner, project
 * and revision. Each call returns a new object, so a test can mutate its row freely. The rows are
 * tied together through the shared constants: previews, heads and card images refer to the id and
 * digest of revisionRow, so changing a constant moves them all together.
 */
#pragma once

// Valid rows of one owner that the record tests mutate one rule at a time.

#include <QString>
#include <nlohmann/json.hpp>

namespace record_rows {

using Json = nlohmann::ordered_json;

// Parsers take the session owner as a QString and rows hold std::string, so the id exists in both
// forms. kOwnerText is derived from kOwner and must stay below it.
inline const QString kOwner = QStringLiteral("11111111-2222-4333-8444-555555555555");
inline const std::string kOwnerText = kOwner.toStdString();
// A well-formed UUID, so a refusal is about ownership and not about the format.
inline const std::string kStranger = "99999999-2222-4333-8444-555555555555";
inline const std::string kRevisionId = "aaaaaaaa-0000-4000-8000-000000000001";
// Both digests are 64 lower-case hexadecimal digits and contain letters, without which the
// upper-case cases would change nothing.
inline const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline const std::string kJpegSha = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
inline const std::string kProject = "project-1";

// The digest appears three times, in sha256, revision_key and the path, and these must agree.
// There is no preview key, so the plain row parses without one.
inline Json revisionRow()
{
    return Json { { "id", kRevisionId }, { "user_id", kOwnerText }, { "project_id", kProject },
        { "project_name", "Hiša Kovač" }, { "storage_path", kOwnerText + "/" + kProject + "/" + kSha + ".zorvel" },
        { "revision_key", kSha }, { "byte_length", 1024 }, { "sha256", kSha },
        { "project_updated_at", "2026-03-01T10:00:00.123456+02:00" }, { "created_at", "2026-03-01T08:00:01Z" } };
}

// The folder carries the revision's digest and the file name the JPEG's.
inline Json previewRow()
{
    return Json { { "backup_id", kRevisionId }, { "user_id", kOwnerText }, { "project_id", kProject },
        { "revision_key", kSha },
        { "storage_path", kOwnerText + "/" + kProject + "/" + kSha + "/preview-v1-" + kJpegSha + ".jpg" },
        { "byte_length", 30000 }, { "sha256", kJpegSha }, { "media_type", "image/jpeg" }, { "width", 720 },
        { "height", 405 }, { "capture_count", 7 }, { "variant_version", 1 }, { "created_at", "2026-03-02T09:30:00" } };
}

inline Json headRow()
{
    return Json { { "user_id", kOwnerText }, { "project_id", kProject }, { "backup_id", kRevisionId },
        { "revision_key", kSha }, { "generation", 3 }, { "updated_at", "2026-03-01T08:00:02Z" },
        { "writer_device_id", "laptop-7" } };
}

// For a project flag, item_id has to equal project_id.
inline Json archiveRow()
{
    return Json { { "user_id", kOwnerText }, { "project_id", kProject }, { "item_type", "project" },
        { "item_id", kProject }, { "archived_at", "2026-03-03T12:00:00Z" } };
}

// The file name joins capture_id and sha256, so changing either one requires a new storage_path.
inline Json cardImageRow()
{
    return Json { { "asset_id", "bbbbbbbb-0000-4000-9000-000000000002" }, { "user_id", kOwnerText },
        { "project_id", kProject }, { "source_backup_id", kRevisionId }, { "source_revision_key", kSha },
        { "capture_id", "capture_7" },
        { "storage_path", kOwnerText + "/" + kProject + "/card-images/v1/capture_7-" + kJpegSha + ".jpg" },
        { "byte_length", 40000 }, { "sha256", kJpegSha }, { "media_type", "image/jpeg" }, { "width", 720 },
        { "height", 405 }, { "variant_version", 1 }, { "generation", 2 },
        { "asset_created_at", "2026-03-04T07:00:00Z" }, { "selected_at", "2026-03-04T07:00:05.5Z" } };
}

// Asset fields other than the null asset_id are left out, so a test can add them one at a time.
inline Json tombstoneRow()
{
    return Json { { "asset_id", nullptr }, { "user_id", kOwnerText }, { "project_id", kProject }, { "generation", 4 },
        { "selected_at", "2026-03-05T07:00:00Z" } };
}

} // namespace record_rows
