#pragma once

#include "contract/enum_names.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <optional>

// Order of spaces and captures in the project tree; the home screen sorts with it too.
enum class ViewerCaptureSort { packageOrder, capturedNewestFirst, capturedOldestFirst };
template <> struct EnumNames<ViewerCaptureSort>
{
    static constexpr std::array<std::string_view, 3> names { "packageOrder", "capturedNewestFirst",
        "capturedOldestFirst" };
};

// Image format of photo exports that do not name one.
enum class ViewerImageExportFormat { png, jpg };
template <> struct EnumNames<ViewerImageExportFormat>
{
    static constexpr std::array<std::string_view, 2> names { "png", "jpg" };
};

// The periods of the background cloud refresh the settings allow, in seconds.
inline constexpr std::array<int, 4> kViewerCloudRefreshSecondsChoices { 5, 10, 20, 60 };

// The per-computer preferences. An immutable value; a default-constructed record holds the
// defaults (defaults() names them where that reads better).
struct ViewerSettings
{
    ViewerCaptureSort captureSort = ViewerCaptureSort::packageOrder;
    // Publish edits of an open cloud project automatically after a short pause.
    bool autoPublishCloudEdits = true;
    // One of kViewerCloudRefreshSecondsChoices.
    int cloudRefreshSeconds = 10;
    bool compactProjectTree = false;
    // Measured values are shown with their unit.
    bool showMeasurementUnits = true;
    ViewerImageExportFormat imageExportFormat = ViewerImageExportFormat::jpg;

    static constexpr ViewerSettings defaults() { return ViewerSettings {}; }

    std::chrono::seconds cloudRefreshInterval() const { return std::chrono::seconds(cloudRefreshSeconds); }

    // Arguments of copyWith: an unset optional keeps the field. Nothing is checked.
    struct Changes
    {
        std::optional<ViewerCaptureSort> captureSort {};
        std::optional<bool> autoPublishCloudEdits {};
        std::optional<int> cloudRefreshSeconds {};
        std::optional<bool> compactProjectTree {};
        std::optional<bool> showMeasurementUnits {};
        std::optional<ViewerImageExportFormat> imageExportFormat {};
    };
    ViewerSettings copyWith(const Changes &changes) const;

    // Reads the stored object. "schemaVersion" must be 1, else FormatException
    // "Unsupported Viewer settings version."; a value that is not an object throws FormatException
    // "Viewer settings are invalid.". A "captureSort" that is not a string and a flag that is not a
    // boolean throw TypeError; unknown names, refresh periods that are not allowed and anything in
    // "imageExportFormat" that is not a known name fall back to the defaults; null counts as absent.
    static ViewerSettings fromJson(const nlohmann::ordered_json &json);
    // "schemaVersion" 1 followed by the six fields in declaration order.
    nlohmann::ordered_json toJson() const;

    bool operator==(const ViewerSettings &) const = default;
};
