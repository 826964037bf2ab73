/*
 * Converts the viewer preferences to and from their stored JSON object and makes changed copies of
 * them. fromJson checks the shape and the schema version first, then reads field by field through
 * small helpers that either fall back to the default or throw, depending on the field. toJson
 * writes the same keys, so its output can be read back as long as the refresh period is one of the
 * allowed choices.
 */
#include "src/settings/viewer_settings.h"

#include "contract/json_reading.h"
#include "contract/model_errors.h"

#include <algorithm>

namespace {

using Json = nlohmann::ordered_json;

constexpr int kSchemaVersion = 1;

// Integers are compared in the signed or unsigned 64-bit type they are held in, so no value is
// narrowed before the test. A missing version, or one written as a string, does not count.
bool isSchemaVersion(const Json *value)
{
    if (value == nullptr)
        return false;
    if (value->is_number_integer())
        return value->is_number_unsigned() ? value->get<std::uint64_t>() == kSchemaVersion
                                           : value->get<std::int64_t>() == kSchemaVersion;
    // A number that equals 1 counts, written with a fraction or not.
    return value->is_number_float() && value->get<double>() == kSchemaVersion;
}

ViewerCaptureSort readCaptureSort(const Json *value)
{
    if (json_reading::isAbsentOrNull(value))
        return ViewerSettings::defaults().captureSort;
    if (!value->is_string())
        throw TypeError(QStringLiteral("captureSort must be a string."));
    return json_reading::enumByNameIfKnown<ViewerCaptureSort>(value).value_or(ViewerSettings::defaults().captureSort);
}

// Unlike the schema version, a period written with a fraction, such as 10.0, is not accepted and
// gives the default.
int readCloudRefreshSeconds(const Json *value)
{
    if (value != nullptr && value->is_number_integer()) {
        // The comparison is done in 64 bits, before get<int>() narrows the value. Otherwise
        // 4294967306, which is 2^32 + 10, could pass for 10.
        const bool allowed = std::ranges::any_of(kViewerCloudRefreshSecondsChoices, [value](int choice) {
            return value->is_number_unsigned() ? value->get<std::uint64_t>() == std::uint64_t(choice)
                                               : value->get<std::int64_t>() == choice;
        });
        if (allowed)
            return value->get<int>();
    }
    return ViewerSettings::defaults().cloudRefreshSeconds;
}

// The key is also used in the error text, so the message tells which flag has the wrong type.
bool readFlag(const Json &json, const char *key, bool fallback)
{
    const Json *value = json_reading::member(json, key);
    if (json_reading::isAbsentOrNull(value))
        return fallback;
    if (!value->is_boolean())
        throw TypeError(QString::fromLatin1(key) + QStringLiteral(" must be a boolean."));
    return value->get<bool>();
}

std::string storedName(auto value)
{
    return std::string(enumNameView(value));
}

} // namespace

// An optional holding false still counts as set, so a flag can be switched off this way. A new
// field needs its own line here, or changes to it are dropped without notice.
ViewerSettings ViewerSettings::copyWith(const Changes &changes) const
{
    ViewerSettings result = *this;
    result.captureSort = changes.captureSort.value_or(captureSort);
    result.autoPublishCloudEdits = changes.autoPublishCloudEdits.value_or(autoPublishCloudEdits);
    result.cloudRefreshSeconds = changes.cloudRefreshSeconds.value_or(cloudRefreshSeconds);
    result.compactProjectTree = changes.compactProjectTree.value_or(compactProjectTree);
    result.showMeasurementUnits = changes.showMeasurementUnits.value_or(showMeasurementUnits);
    result.imageExportFormat = changes.imageExportFormat.value_or(imageExportFormat);
    return result;
}

ViewerSettings ViewerSettings::fromJson(const nlohmann::ordered_json &json)
{
    if (!json.is_object())
        throw FormatException(QStringLiteral("Viewer settings are invalid."));
    if (!isSchemaVersion(json_reading::member(json, "schemaVersion")))
        throw FormatException(QStringLiteral("Unsupported Viewer settings version."));

    // The first field that throws ends the reading, and the partly filled record is discarded with
    // it.
    const ViewerSettings fallback = defaults();
    ViewerSettings settings;
    settings.captureSort = readCaptureSort(json_reading::member(json, "captureSort"));
    settings.cloudRefreshSeconds = readCloudRefreshSeconds(json_reading::member(json, "cloudRefreshSeconds"));
    settings.imageExportFormat
        = json_reading::enumByNameIfKnown<ViewerImageExportFormat>(json_reading::member(json, "imageExportFormat"))
              .value_or(fallback.imageExportFormat);
    settings.autoPublishCloudEdits = readFlag(json, "autoPublishCloudEdits", fallback.autoPublishCloudEdits);
    settings.compactProjectTree = readFlag(json, "compactProjectTree", fallback.compactProjectTree);
    settings.showMeasurementUnits = readFlag(json, "showMeasurementUnits", fallback.showMeasurementUnits);
    return settings;
}

// The enums are stored by name, so renaming an entry in EnumNames makes files already written fall
// back to the default for that field. The ordered JSON type keeps the keys in the order listed.
nlohmann::ordered_json ViewerSettings::toJson() const
{
    return Json {
        { "schemaVersion", kSchemaVersion },
        { "captureSort", storedName(captureSort) },
        { "autoPublishCloudEdits", autoPublishCloudEdits },
        { "cloudRefreshSeconds", cloudRefreshSeconds },
        { "compactProjectTree", compactProjectTree },
        { "showMeasurementUnits", showMeasurementUnits },
        { "imageExportFormat", storedName(imageExportFormat) },
    };
}
