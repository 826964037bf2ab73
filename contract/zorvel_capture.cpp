/*
 * Turns captures, their locations and their perspective corrections into JSON, checks and hashes
 * the latter two, and maps corrected image positions back to the source photo. The two fromJson
 * readers fill a default record and end with validate, so what they return has passed its checks;
 * a record built directly has not. The area, the convexity check, the hash and the transform all
 * take the corners in the order corners() gives. Each hash covers the fields its record's equality
 * compares, so a field added to one belongs in the other.
 */
#include "contract/zorvel_capture.h"

#include "contract/contract_support.h"
#include "contract/decimal_format.h"
#include "contract/json_record_reader.h"
#include "contract/model_errors.h"
#include "contract/text_rules.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>

using contract_support::givenOr;
using contract_support::optionalTextJson;

namespace {

// Numerically equal values hash alike: -0 and 0 are one value.
size_t hashNumber(double value, size_t seed)
{
    return qHash(value == 0 ? 0.0 : value, seed);
}

// Presence is hashed before the value, so an absent number and a present 0 go different ways:
// qHash(0, seed) against 0.0 hashed with the seed qHash(1, seed).
size_t hashOptionalNumber(const std::optional<double> &value, size_t seed)
{
    return value ? hashNumber(*value, qHash(1, seed)) : qHash(0, seed);
}

// The hash of x seeds that of y, so the order of the coordinates counts.
size_t hashPoint(NormalizedPoint point, size_t seed)
{
    return hashNumber(point.y, hashNumber(point.x, seed));
}

// The square-to-quadrilateral projective transform that maps (0, 0), (1, 0), (1, 1) and (0, 1)
// exactly onto the four corners.
class ProjectiveTransform
{
public:
    ProjectiveTransform(NormalizedPoint p0, NormalizedPoint p1, NormalizedPoint p2, NormalizedPoint p3)
    {
        constexpr double kEpsilon = 1e-9;
        // Both sums are 0 when the corners form a parallelogram, as for (0, 0), (1, 0), (1, 1),
        // (0, 1). Then m_g and m_h stay 0, the divisor in map is 1 and the mapping is affine.
        const double sx = p0.x - p1.x + p2.x - p3.x;
        const double sy = p0.y - p1.y + p2.y - p3.y;
        if (std::abs(sx) > kEpsilon || std::abs(sy) > kEpsilon) {
            const double det = (p1.x - p2.x) * (p3.y - p2.y) - (p3.x - p2.x) * (p1.y - p2.y);
            // det is 0 when p1, p2 and p3 lie on one line, and dividing by it would give
            // infinities or NaN. Its size equals the turn that validate measures at p2, so
            // validated corners stay far above this limit.
            if (std::abs(det) > kEpsilon) {
                // Example: (0.2, 0), (0.8, 0), (1, 1), (0, 1) give sx = 0.4, sy = 0 and det = -1,
                // hence m_g = 0 and m_h = -0.4.
                m_g = ((p3.y - p2.y) * sx - (p3.x - p2.x) * sy) / det;
                m_h = ((p1.x - p2.x) * sy - sx * (p1.y - p2.y)) / det;
            }
        }
        // These follow from the corners and need m_g and m_h first. At (1, 0) the divisor is m_g +
        // 1, so m_a + m_c must equal p1.x * (m_g + 1) for the quotient to be p1.x.
        m_a = p1.x - p0.x + m_g * p1.x;
        m_b = p3.x - p0.x + m_h * p3.x;
        m_c = p0.x;
        m_d = p1.y - p0.y + m_g * p1.y;
        m_e = p3.y - p0.y + m_h * p3.y;
        m_f = p0.y;
    }

    NormalizedPoint map(double u, double v) const
    {
        // The divisor carries the perspective. With the corners of the example above, (0.5, 0.5)
        // gives w = 0.8 and lands at (0.5, 0.375), where the diagonals cross, not at half height.
        // Outside the unit square w can reach 0, here at v = 2.5.
        const double w = m_g * u + m_h * v + 1;
        return {(m_a * u + m_b * v + m_c) / w, (m_d * u + m_e * v + m_f) / w};
    }

private:
    double m_a = 0, m_b = 0, m_c = 0, m_d = 0, m_e = 0, m_f = 0;
    double m_g = 0, m_h = 0;
};

} // namespace

// ZorvelCaptureLocation

QString ZorvelCaptureLocation::coordinateLabel() const
{
    return formatFixedDecimal(latitude, 6) + QStringLiteral(", ") + formatFixedDecimal(longitude, 6);
}

void ZorvelCaptureLocation::validate() const
{
    // NaN compares false with both bounds, so the range test alone would let it through; isfinite
    // stops it. The bounds themselves are allowed.
    if (!std::isfinite(latitude) || latitude < -90 || latitude > 90)
        throw FormatException(QStringLiteral("Capture latitude is invalid."));
    if (!std::isfinite(longitude) || longitude < -180 || longitude > 180)
        throw FormatException(QStringLiteral("Capture longitude is invalid."));
    if (horizontalAccuracyMeters && (!std::isfinite(*horizontalAccuracyMeters) || *horizontalAccuracyMeters < 0))
        throw FormatException(QStringLiteral("Capture location accuracy is invalid."));
    // Altitude has no range, so negative heights pass.
    if (altitudeMeters && !std::isfinite(*altitudeMeters))
        throw FormatException(QStringLiteral("Capture altitude is invalid."));
}

ZorvelCaptureLocation ZorvelCaptureLocation::fromJson(const nlohmann::ordered_json &json)
{
    const JsonRecordReader reader(json, QStringLiteral("location"));
    ZorvelCaptureLocation location;
    location.latitude = reader.requiredNumber("latitude");
    location.longitude = reader.requiredNumber("longitude");
    location.horizontalAccuracyMeters = reader.optionalNumber("horizontalAccuracyMeters");
    location.altitudeMeters = reader.optionalNumber("altitudeMeters");
    location.capturedAt = reader.requiredTimestamp("capturedAt");
    location.validate();
    return location;
}

nlohmann::ordered_json ZorvelCaptureLocation::toJson() const
{
    nlohmann::ordered_json json{{"latitude", latitude}, {"longitude", longitude}};
    if (horizontalAccuracyMeters)
        json["horizontalAccuracyMeters"] = *horizontalAccuracyMeters;
    if (altitudeMeters)
        json["altitudeMeters"] = *altitudeMeters;
    json["capturedAt"] = capturedAt.toIso8601Utc().toStdString();
    return json;
}

size_t qHash(const ZorvelCaptureLocation &location, size_t seed) noexcept
{
    seed = hashNumber(location.latitude, seed);
    seed = hashNumber(location.longitude, seed);
    seed = hashOptionalNumber(location.horizontalAccuracyMeters, seed);
    seed = hashOptionalNumber(location.altitudeMeters, seed);
    return qHash(location.capturedAt.microsecondsSinceEpoch(), seed);
}

// PhotoPerspectiveCorrection

QList<NormalizedPoint> PhotoPerspectiveCorrection::corners() const
{
    // The corners run around the outline. In row order (bottomLeft before bottomRight) the outline
    // would cross itself, and both the area sum and the turn test would go wrong.
    return {topLeft, topRight, bottomRight, bottomLeft};
}

double PhotoPerspectiveCorrection::normalizedArea() const
{
    // Shoelace sum over the edges. For (0.1, 0.1), (0.9, 0.1), (0.9, 0.6), (0.1, 0.6) the terms
    // are -0.08, 0.45, 0.48 and -0.05, together 0.8, so the area is 0.4. The sign of the sum
    // depends only on the winding and is dropped.
    const QList<NormalizedPoint> points = corners();
    double sum = 0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const NormalizedPoint &current = points[i];
        // The remainder leads from the last corner back to the first and closes the outline.
        const NormalizedPoint &next = points[(i + 1) % points.size()];
        sum += current.x * next.y - next.x * current.y;
    }
    return sum == 0 ? 0 : std::abs(sum) / 2;
}

void PhotoPerspectiveCorrection::validate() const
{
    const QList<NormalizedPoint> points = corners();
    for (const NormalizedPoint &corner : points)
        corner.validate();

    // Turns must exceed this size, so coinciding neighbours and three corners on a line, whose
    // turn is 0, are refused.
    constexpr double kMinTurn = 0.00001;
    constexpr double kMinArea = 0.01;
    bool allLeft = true;
    bool allRight = true;
    for (qsizetype j = 0; j < points.size(); ++j) {
        const NormalizedPoint &a = points[j];
        const NormalizedPoint &b = points[(j + 1) % points.size()];
        const NormalizedPoint &c = points[(j + 2) % points.size()];
        // Cross product of the edges a-b and b-c; its sign tells which way the outline bends at b.
        // Four equal signs mean a convex quadrilateral, while a dent or a crossing mixes the
        // signs.
        const double turn = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
        allLeft = allLeft && turn > kMinTurn;
        allRight = allRight && turn < -kMinTurn;
    }
    // The area is a separate limit: a 0.05 by 0.1 rectangle has turns of size 0.005, well over
    // kMinTurn, yet its area of 0.005 is too small. Written as a negated >=, the test refuses NaN
    // as well.
    if (!(allLeft || allRight) || !(normalizedArea() >= kMinArea))
        throw FormatException(QStringLiteral("Perspective corners must form a valid quadrilateral."));
}

NormalizedPoint PhotoPerspectiveCorrection::sourcePointAt(double u, double v) const
{
    // Coefficients are derived on every call; the record stays a plain value.
    return ProjectiveTransform(topLeft, topRight, bottomRight, bottomLeft)
        .map(std::clamp(u, 0.0, 1.0), std::clamp(v, 0.0, 1.0));
}

PhotoPerspectiveCorrection PhotoPerspectiveCorrection::fromJson(const nlohmann::ordered_json &json)
{
    const JsonRecordReader reader(json, QStringLiteral("perspectiveCorrection"));
    PhotoPerspectiveCorrection correction;
    correction.topLeft = NormalizedPoint::fromJson(reader.requiredObject("topLeft"));
    correction.topRight = NormalizedPoint::fromJson(reader.requiredObject("topRight"));
    correction.bottomRight = NormalizedPoint::fromJson(reader.requiredObject("bottomRight"));
    correction.bottomLeft = NormalizedPoint::fromJson(reader.requiredObject("bottomLeft"));
    correction.appliedAt = reader.requiredTimestamp("appliedAt");
    correction.validate();
    return correction;
}

nlohmann::ordered_json PhotoPerspectiveCorrection::toJson() const
{
    return nlohmann::ordered_json{
        {"topLeft", topLeft.toJson()},
        {"topRight", topRight.toJson()},
        {"bottomRight", bottomRight.toJson()},
        {"bottomLeft", bottomLeft.toJson()},
        {"appliedAt", appliedAt.toIso8601Utc().toStdString()},
    };
}

bool operator==(const PhotoPerspectiveCorrection &a, const PhotoPerspectiveCorrection &b)
{
    // Exact comparison without tolerance. Corners are matched by name, so the same outline
    // starting at another corner is a different correction.
    const auto samePoint = [](NormalizedPoint p, NormalizedPoint q) { return p.x == q.x && p.y == q.y; };
    return samePoint(a.topLeft, b.topLeft) && samePoint(a.topRight, b.topRight)
        && samePoint(a.bottomRight, b.bottomRight) && samePoint(a.bottomLeft, b.bottomLeft)
        && a.appliedAt == b.appliedAt;
}

size_t qHash(const PhotoPerspectiveCorrection &correction, size_t seed) noexcept
{
    for (const NormalizedPoint &corner : correction.corners())
        seed = hashPoint(corner, seed);
    return qHash(correction.appliedAt.microsecondsSinceEpoch(), seed);
}

// ZorvelCapture

QString ZorvelCapture::displayPhotoName() const
{
    // The view points into the member's text, so nothing is copied until a name is chosen. With a
    // photo name of only spaces and the file name " a.jpg " the result is "a.jpg".
    if (const QStringView caption = trimmedView(photoName); !caption.isEmpty())
        return caption.toString();
    if (const QStringView fileName = trimmedView(originalFileName); !fileName.isEmpty())
        return fileName.toString();
    return roomName;
}

ZorvelCapture ZorvelCapture::copyWith(const Changes &changes) const
{
    ZorvelCapture result = *this;
    result.projectId = givenOr(changes.projectId, projectId);
    // The field is optional itself, so an unset change means keep, not clear; a folder can be
    // replaced here but not removed.
    if (changes.folderId)
        result.folderId = changes.folderId;
    if (changes.clearFloorLevelId)
        result.floorLevelId.reset();
    result.roomName = givenOr(changes.roomName, roomName);
    // Image name, width and height are merged independently: a change that gives only a new name
    // keeps the old pixel size.
    result.imageAssetName = givenOr(changes.imageAssetName, imageAssetName);
    result.imageWidth = givenOr(changes.imageWidth, imageWidth);
    result.imageHeight = givenOr(changes.imageHeight, imageHeight);
    if (changes.clearSourceImageAssetName)
        result.sourceImageAssetName.reset();
    if (changes.perspectiveCorrection)
        result.perspectiveCorrection = changes.perspectiveCorrection;
    // The new document is taken as it is; its captureId is not compared with id here.
    if (changes.document)
        result.document = *changes.document;
    // The time does not advance by itself; a caller that wants a new one passes it.
    result.updatedAt = givenOr(changes.updatedAt, updatedAt);
    return result;
}

nlohmann::ordered_json ZorvelCapture::toJson() const
{
    return nlohmann::ordered_json{
        {"id", id.toStdString()},
        {"projectId", projectId.toStdString()},
        {"folderId", optionalTextJson(folderId)},
        {"spaceId", optionalTextJson(spaceId)},
        {"floorLevelId", optionalTextJson(floorLevelId)},
        {"roomName", roomName.toStdString()},
        {"photoName", photoName.toStdString()},
        {"sortOrder", sortOrder},
        {"kind", std::string(enumNameView(kind))},
        {"imageAssetName", imageAssetName.toStdString()},
        {"originalFileName", originalFileName.toStdString()},
        {"imageWidth", imageWidth},
        {"imageHeight", imageHeight},
        {"sourceImageAssetName", optionalTextJson(sourceImageAssetName)},
        {"perspectiveCorrection",
         perspectiveCorrection ? perspectiveCorrection->toJson() : nlohmann::ordered_json(nullptr)},
        {"location", location ? location->toJson() : nlohmann::ordered_json(nullptr)},
        {"document", document.toJson()},
        {"createdAt", createdAt.toIso8601Utc().toStdString()},
        {"updatedAt", updatedAt.toIso8601Utc().toStdString()},
    };
}
