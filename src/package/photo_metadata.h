#pragma once

#include "contract/timestamp.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

class QIODevice;

// Camera facts read from the EXIF block of a JPEG photo. Every field is absent when its tag is
// missing or unusable. Reading never fails: a photo without usable EXIF data gives `empty`.
// Reading is reentrant and may run on any thread.
struct ViewerPhotoMetadata
{
    std::optional<Timestamp> capturedAt;
    std::optional<QString> make;
    std::optional<QString> model;
    std::optional<QString> lensMake;
    std::optional<QString> lensModel;
    std::optional<QString> software;
    // Degrees, south negative.
    std::optional<double> latitude;
    // Degrees, west negative.
    std::optional<double> longitude;
    // Metres, below sea level negative.
    std::optional<double> altitude;
    // Seconds.
    std::optional<double> exposureTime;
    std::optional<double> fNumber;
    std::optional<int> iso;
    // Millimetres.
    std::optional<double> focalLength;
    // The EXIF orientation code as stored.
    std::optional<int> orientation;

    // Every field absent.
    static const ViewerPhotoMetadata empty;

    // Only the media type "image/jpeg" (in any letter case) is read; any other gives `empty`.
    static ViewerPhotoMetadata fromImageBytes(const QByteArray &bytes, QStringView mediaType) noexcept;
    // As fromImageBytes, reading only the file's JPEG header segments up to its EXIF segment.
    // A file that cannot be opened gives `empty`.
    static ViewerPhotoMetadata fromImageFile(const QString &path, QStringView mediaType) noexcept;

    // `make`, then `model` unless it equals `make` ignoring letter case, joined by one blank;
    // absent when both are absent.
    std::optional<QString> deviceLabel() const;
    // The same over `lensMake` and `lensModel`.
    std::optional<QString> lensLabel() const;

    bool operator==(const ViewerPhotoMetadata &) const = default;
};

// The payload of the first APP1 segment of a JPEG stream that starts with "Exif\0\0", read from
// the device's current position. Only the marker headers before it and that segment are read;
// other segments are skipped, and the search stops where the image data begins. None when the
// stream is not a JPEG, has no EXIF segment among its headers, or ends early.
std::optional<QByteArray> readJpegExifSegment(QIODevice &device);
