#pragma once

#include "contract/enum_names.h"
#include "contract/measurement_document.h"
#include "contract/timestamp.h"

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

// One capture of a project with its place in the structure, image facts, optional perspective
// correction and location, and its measurement document. Plain immutable values: every field is
// given on construction (fields in declaration order), a change is a copy; constructors check nothing.

enum class ZorvelCaptureKind { photo, floorPlan };
template <>
struct EnumNames<ZorvelCaptureKind>
{
    static constexpr std::array<std::string_view, 2> names{"photo", "floorPlan"};
};

// Where a photo was taken. Equal when every value is numerically equal and the instants match.
struct ZorvelCaptureLocation
{
    // Degrees, -90..90.
    double latitude = 0;
    // Degrees, -180..180.
    double longitude = 0;
    // 0 or more.
    std::optional<double> horizontalAccuracyMeters;
    std::optional<double> altitudeMeters;
    Timestamp capturedAt;

    // Latitude and longitude with six decimals each, joined by ", ".
    QString coordinateLabel() const;

    // Throws FormatException with the first failing rule: "Capture latitude is invalid.",
    // "Capture longitude is invalid.", "Capture location accuracy is invalid.", "Capture altitude is invalid.".
    void validate() const;

    // Reads and validates. Throws TypeError for a missing or wrongly typed member and
    // FormatException for a bad time stamp or a failed check.
    static ZorvelCaptureLocation fromJson(const nlohmann::ordered_json &json);
    // Accuracy and altitude are written only when present.
    nlohmann::ordered_json toJson() const;

    friend bool operator==(const ZorvelCaptureLocation &, const ZorvelCaptureLocation &) = default;
};
size_t qHash(const ZorvelCaptureLocation &location, size_t seed = 0) noexcept;

// The corners of a photographed plane in the source photo, named as they appear after correction
// (topLeft becomes the corrected image's top-left corner), and when the correction was applied.
// Equal when all eight coordinates are numerically equal and the instants match.
struct PhotoPerspectiveCorrection
{
    NormalizedPoint topLeft;
    NormalizedPoint topRight;
    NormalizedPoint bottomRight;
    NormalizedPoint bottomLeft;
    Timestamp appliedAt;

    // topLeft, topRight, bottomRight, bottomLeft.
    QList<NormalizedPoint> corners() const;
    // Area of the quadrilateral in normalized units.
    double normalizedArea() const;

    // Throws FormatException "Normalized coordinates must be finite values between 0 and 1." for a
    // corner outside the photo and "Perspective corners must form a valid quadrilateral." unless the
    // corners turn the same way at every corner (either winding) and enclose at least 0.01.
    void validate() const;

    // The source-photo point that lands at (u, v) of the corrected image ((0, 0) top-left,
    // (1, 1) bottom-right); u and v are clamped to 0..1 first. The result is neither clamped nor
    // checked. Never fails on a correction that passed validate.
    NormalizedPoint sourcePointAt(double u, double v) const;

    // Reads and validates; each corner is read as a point object. Throws TypeError for a missing
    // or wrongly typed member and FormatException for a bad point, time stamp or a failed check.
    static PhotoPerspectiveCorrection fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    friend bool operator==(const PhotoPerspectiveCorrection &a, const PhotoPerspectiveCorrection &b);
};
size_t qHash(const PhotoPerspectiveCorrection &correction, size_t seed = 0) noexcept;

// A capture has no equality beyond identity.
struct ZorvelCapture
{
    // Also a path segment inside a package.
    QString id;
    QString projectId;
    // Folder and space are none only for a photo opened on its own, outside any project.
    std::optional<QString> folderId;
    std::optional<QString> spaceId;
    std::optional<QString> floorLevelId;
    QString roomName;
    // The capture's own caption; may be blank.
    QString photoName;
    // Position among the captures of its space, ascending.
    qint64 sortOrder = 0;
    ZorvelCaptureKind kind = ZorvelCaptureKind::photo;
    // "captures/<id>/source.<ext>" inside the package.
    QString imageAssetName;
    QString originalFileName;
    // Pixel size of the source image.
    qint64 imageWidth = 0;
    qint64 imageHeight = 0;
    // Reserved; nothing sets it.
    std::optional<QString> sourceImageAssetName;
    std::optional<PhotoPerspectiveCorrection> perspectiveCorrection;
    std::optional<ZorvelCaptureLocation> location;
    // Its captureId equals id.
    MeasurementDocument document;
    Timestamp createdAt;
    Timestamp updatedAt;

    // The trimmed photo name when not empty, else the trimmed original file name when not empty,
    // else the room name as stored.
    QString displayPhotoName() const;

    // Arguments of copyWith: an unset optional keeps the old value; the clear flags drop one.
    // Members carry empty initializers so that callers may name only what they change.
    // id, spaceId, photoName, sortOrder, kind, originalFileName, location and createdAt are always
    // kept, and a correction cannot be removed here.
    struct Changes
    {
        bool clearFloorLevelId = false;
        bool clearSourceImageAssetName = false;
        std::optional<MeasurementDocument> document{};
        std::optional<QString> folderId{};
        std::optional<QString> imageAssetName{};
        std::optional<qint64> imageHeight{};
        std::optional<qint64> imageWidth{};
        std::optional<PhotoPerspectiveCorrection> perspectiveCorrection{};
        std::optional<QString> projectId{};
        std::optional<QString> roomName{};
        std::optional<Timestamp> updatedAt{};
    };
    ZorvelCapture copyWith(const Changes &changes) const;

    // The record's own form, every key always written (absent values as null). Package manifests
    // do not use it, and it has no reader.
    nlohmann::ordered_json toJson() const;
};
