/*
 * Checks the capture model and the two value types it holds, a place and a perspective correction:
 * what they accept, the JSON they write and read, equality and hashing, copying, and the mapping
 * from corrected image to photo. The helpers build values on a fixed time, so JSON can be compared
 * as literal text, key order included. For the two value types, messageOf checks refusals by
 * exception type and text: a JSON member of the wrong kind is a TypeError, a well-formed member
 * with a bad value a FormatException.
 */
#include "contract/model_errors.h"
#include "contract/zorvel_capture.h"
#include "tests/contract/contract_test_support.h"
#include "tests/support/project_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using Json = nlohmann::ordered_json;

using contract_test::kInfinity;
using contract_test::kNaN;

// The corners go around the outline, not row by row; convexity and area both depend on that order.
PhotoPerspectiveCorrection correction(NormalizedPoint topLeft, NormalizedPoint topRight, NormalizedPoint bottomRight,
                                      NormalizedPoint bottomLeft)
{
    return PhotoPerspectiveCorrection{topLeft, topRight, bottomRight, bottomLeft, fixtures::fixedTime()};
}

// A convex quadrilateral with no parallel sides.
PhotoPerspectiveCorrection skewedCorrection()
{
    // Top and bottom run along (0.7, -0.1) and (0.7, 0.2), right and left along (0.1, 0.8) and
    // (0.1, 0.5). Both pairs converge, so an affine map can't pass for the projective one.
    return correction({0.1, 0.2}, {0.8, 0.1}, {0.9, 0.9}, {0.2, 0.7});
}

// Accuracy and altitude start absent; a test that needs them sets them afterwards.
ZorvelCaptureLocation location(double latitude, double longitude)
{
    return ZorvelCaptureLocation{latitude, longitude, std::nullopt, std::nullopt, fixtures::fixedTime()};
}

// Where segment ab meets segment cd.
NormalizedPoint intersection(NormalizedPoint a, NormalizedPoint b, NormalizedPoint c, NormalizedPoint d)
{
    // Cross product of the two directions, zero for parallel lines, so the segments passed in must
    // not be parallel. For the unit square's diagonals, (0,0) to (1,1) and (1,0) to (0,1), it is
    // (-1)(-1) - (-1)(1) = 2.
    const double denominator = (a.x - b.x) * (c.y - d.y) - (a.y - b.y) * (c.x - d.x);
    // The share of the way from a to b. In the same example it is ((-1)(-1) - 0) / 2 = 0.5, which
    // gives the centre.
    const double t = ((a.x - c.x) * (c.y - d.y) - (a.y - c.y) * (c.x - d.x)) / denominator;
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

void expectPointNear(NormalizedPoint actual, NormalizedPoint expected)
{
    // The mapping is computed in floating point, so equality would fail on rounding alone; 1e-12
    // is still far too tight for a wrong formula.
    EXPECT_NEAR(actual.x, expected.x, 1e-12);
    EXPECT_NEAR(actual.y, expected.y, 1e-12);
}

// Runs the call and returns the message of the Error it throws. An exception that is not an Error
// leaves the function and fails the test, so callers check the type along with the text.
template <typename Error, typename Call>
QString messageOf(Call call)
{
    try {
        call();
    } catch (const Error &error) {
        return error.message();
    }
    // Matches none of the expected messages, so a call that throws nothing shows up as a mismatch.
    return QStringLiteral("<no error>");
}

} // namespace

// Location

TEST(ZorvelCaptureLocation, ValidationChecksTheValuesInOrder)
{
    struct Case
    {
        const char *description;
        std::function<void(ZorvelCaptureLocation &)> change;
        const char *message; // nullptr: valid
    };
    // The bounds themselves are valid: 90 and 180 pass with either sign, and so does an accuracy
    // of 0. Altitude has no sign rule, only that it be a number. NaN needs its own rows because it
    // compares false with both bounds and would slip past a plain "too low or too high" test. Rows
    // with two faults fix the order of the checks: latitude is reported before longitude, accuracy
    // before altitude.
    const std::vector<Case> cases{
        {"latitude 90 and longitude -180", [](ZorvelCaptureLocation &l) { l.latitude = 90, l.longitude = -180; },
         nullptr},
        {"latitude -90 and longitude 180", [](ZorvelCaptureLocation &l) { l.latitude = -90, l.longitude = 180; },
         nullptr},
        {"latitude 90.0000001", [](ZorvelCaptureLocation &l) { l.latitude = 90.0000001; },
         "Capture latitude is invalid."},
        {"latitude not a number", [](ZorvelCaptureLocation &l) { l.latitude = kNaN; }, "Capture latitude is invalid."},
        {"latitude and longitude both wrong", [](ZorvelCaptureLocation &l) { l.latitude = -91, l.longitude = 181; },
         "Capture latitude is invalid."},
        {"longitude -180.5", [](ZorvelCaptureLocation &l) { l.longitude = -180.5; }, "Capture longitude is invalid."},
        {"longitude infinite", [](ZorvelCaptureLocation &l) { l.longitude = kInfinity; },
         "Capture longitude is invalid."},
        {"accuracy 0", [](ZorvelCaptureLocation &l) { l.horizontalAccuracyMeters = 0; }, nullptr},
        {"accuracy -0.1", [](ZorvelCaptureLocation &l) { l.horizontalAccuracyMeters = -0.1; },
         "Capture location accuracy is invalid."},
        {"accuracy infinite", [](ZorvelCaptureLocation &l) { l.horizontalAccuracyMeters = kInfinity; },
         "Capture location accuracy is invalid."},
        {"altitude -50", [](ZorvelCaptureLocation &l) { l.altitudeMeters = -50; }, nullptr},
        {"altitude not a number", [](ZorvelCaptureLocation &l) { l.altitudeMeters = kNaN; },
         "Capture altitude is invalid."},
        {"bad accuracy before bad altitude",
         [](ZorvelCaptureLocation &l) { l.horizontalAccuracyMeters = -1, l.altitudeMeters = kNaN; },
         "Capture location accuracy is invalid."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        // Built anew for each row, so one row's change can't reach the next.
        ZorvelCaptureLocation place = location(46.056946, 14.505751);
        c.change(place);
        if (!c.message)
            EXPECT_NO_THROW(place.validate());
        else
            EXPECT_EQ(messageOf<FormatException>([&] { place.validate(); }), QString::fromUtf8(c.message));
    }
}

TEST(ZorvelCaptureLocation, CoordinateLabelHasSixDecimalsEach)
{
    // The decimal mark is a point, as the comma separates the two values. Short fractions are
    // padded: -0.5 becomes -0.500000.
    EXPECT_EQ(location(46.056946, 14.505751).coordinateLabel(), QStringLiteral("46.056946, 14.505751"));
    EXPECT_EQ(location(-0.5, 14).coordinateLabel(), QStringLiteral("-0.500000, 14.000000"));
    EXPECT_EQ(location(90, -180).coordinateLabel(), QStringLiteral("90.000000, -180.000000"));
}

TEST(ZorvelCaptureLocation, WritesAccuracyAndAltitudeOnlyWhenPresent)
{
    ZorvelCaptureLocation place = location(46.056946, 14.505751);
    // An absent value leaves its key out here, whereas a capture writes null.
    EXPECT_EQ(place.toJson().dump(),
              R"({"latitude":46.056946,"longitude":14.505751,"capturedAt":"2024-03-05T07:08:09.000Z"})");

    place.horizontalAccuracyMeters = 4.5;
    place.altitudeMeters = -12.0;
    const std::string full = R"({"latitude":46.056946,"longitude":14.505751,"horizontalAccuracyMeters":4.5,)"
                             R"("altitudeMeters":-12.0,"capturedAt":"2024-03-05T07:08:09.000Z"})";
    EXPECT_EQ(place.toJson().dump(), full);
    EXPECT_EQ(ZorvelCaptureLocation::fromJson(Json::parse(full)), place);
}

TEST(ZorvelCaptureLocation, ReaderWidensIntegersAndTakesNullAsAbsent)
{
    const ZorvelCaptureLocation place = ZorvelCaptureLocation::fromJson(Json::parse(
        R"({"latitude":46,"longitude":-14,"horizontalAccuracyMeters":null,"altitudeMeters":300,)"
        R"("capturedAt":"2024-03-05T08:08:09+01:00"})"));

    // 08:08:09 at +01:00 is the same instant as the fixed time 07:08:09Z, so the offset has to be
    // applied when reading.
    EXPECT_EQ(place, (ZorvelCaptureLocation{46, -14, std::nullopt, 300, fixtures::fixedTime()}));
    // Members are doubles, so an integer 46 comes back as 46.0: the value survives the round trip,
    // the text does not. The null accuracy is dropped.
    EXPECT_EQ(place.toJson().dump(),
              R"({"latitude":46.0,"longitude":-14.0,"altitudeMeters":300.0,"capturedAt":"2024-03-05T07:08:09.000Z"})");
}

TEST(ZorvelCaptureLocation, ReaderRefusesWrongKindsWithATypeErrorAndBadValuesWithAFormatError)
{
    // Gives back a call instead of a result, so that the exception is thrown inside messageOf. It
    // keeps just the pointer, which is enough for string literals.
    const auto read = [](const char *text) {
        return [text] { ZorvelCaptureLocation::fromJson(Json::parse(text)); };
    };
    EXPECT_EQ(messageOf<TypeError>(read(R"({"latitude":"46","longitude":14,"capturedAt":"2024-03-05"})")),
              QStringLiteral("location.latitude must be a number."));
    // A missing member is reported like one of the wrong kind.
    EXPECT_EQ(messageOf<TypeError>(read(R"({"latitude":46,"capturedAt":"2024-03-05"})")),
              QStringLiteral("location.longitude must be a number."));
    EXPECT_EQ(messageOf<TypeError>(
                  read(R"({"latitude":46,"longitude":14,"horizontalAccuracyMeters":true,"capturedAt":"2024-03-05"})")),
              QStringLiteral("location.horizontalAccuracyMeters must be a number."));
    EXPECT_EQ(messageOf<TypeError>(read(R"({"latitude":46,"longitude":14})")),
              QStringLiteral("location.capturedAt must be a string."));
    EXPECT_EQ(messageOf<TypeError>(read(R"([46,14])")), QStringLiteral("location must be an object."));
    // The JSON kind is right and only the content fails to parse, hence a format error.
    EXPECT_EQ(messageOf<FormatException>(read(R"({"latitude":46,"longitude":14,"capturedAt":"včeraj"})")),
              QStringLiteral("location.capturedAt must be a valid ISO-8601 string."));
    // The same message that validate() gives, so a place out of range can't come in through JSON.
    EXPECT_EQ(messageOf<FormatException>(read(R"({"latitude":91,"longitude":14,"capturedAt":"2024-03-05"})")),
              QStringLiteral("Capture latitude is invalid."));
}

TEST(ZorvelCaptureLocation, EqualityAndHashFollowTheNumericValues)
{
    const ZorvelCaptureLocation base{46.5, 0.0, 3.0, std::nullopt, fixtures::fixedTime()};

    ZorvelCaptureLocation negativeZero = base;
    // 0.0 and -0.0 compare equal but differ in their bits. Equal values must have equal hashes or
    // hashed containers miss entries, so hashing the raw bytes would break here.
    negativeZero.longitude = -0.0;
    EXPECT_EQ(base, negativeZero);
    EXPECT_EQ(qHash(base), qHash(negativeZero));

    // Each change touches one member of the base. An altitude of 0.0 must differ from no altitude,
    // and the time counts down to a single microsecond.
    const std::vector<std::function<void(ZorvelCaptureLocation &)>> differences{
        [](ZorvelCaptureLocation &l) { l.latitude = 46.6; },
        [](ZorvelCaptureLocation &l) { l.horizontalAccuracyMeters.reset(); },
        [](ZorvelCaptureLocation &l) { l.altitudeMeters = 0.0; },
        [](ZorvelCaptureLocation &l) {
            l.capturedAt = Timestamp::fromMicrosecondsSinceEpoch(l.capturedAt.microsecondsSinceEpoch() + 1);
        },
    };
    for (const auto &change : differences) {
        ZorvelCaptureLocation other = base;
        change(other);
        EXPECT_NE(base, other);
    }
    ZorvelCaptureLocation notANumber = base;
    notANumber.latitude = kNaN;
    // NaN differs from itself, so equality must not take a shortcut when both sides are the same
    // object.
    EXPECT_NE(notANumber, notANumber);
}

// Perspective correction

TEST(PhotoPerspectiveCorrection, ValidationAcceptsOnlyConvexQuadrilateralsInsideThePhoto)
{
    const QString coordinates = QStringLiteral("Normalized coordinates must be finite values between 0 and 1.");
    // One message covers crossed, concave, degenerate and too small outlines. It is given only
    // once the coordinates are in range, as the last row shows with a crossed outline that also
    // has x = -0.5.
    const QString shape = QStringLiteral("Perspective corners must form a valid quadrilateral.");
    struct Case
    {
        const char *description;
        PhotoPerspectiveCorrection correction;
        QString message; // empty: valid
    };
    const std::vector<Case> cases{
        {"whole photo, clockwise", correction({0, 0}, {1, 0}, {1, 1}, {0, 1}), {}},
        {"whole photo, counter-clockwise", correction({0, 0}, {0, 1}, {1, 1}, {1, 0}), {}},
        {"skewed convex", skewedCorrection(), {}},
        {"bow-tie", correction({0, 0}, {1, 1}, {1, 0}, {0, 1}), shape},
        {"concave dart", correction({0, 0}, {1, 0}, {0.3, 0.3}, {0, 1}), shape},
        {"three corners on a line", correction({0, 0}, {0.5, 0}, {1, 0}, {0.5, 1}), shape},
        {"two corners the same", correction({0, 0}, {1, 0}, {1, 0}, {0, 1}), shape},
        {"convex, area 0.0099", correction({0, 0}, {0.099, 0}, {0.099, 0.1}, {0, 0.1}), shape},
        {"convex, area 0.01", correction({0.5, 0.5}, {0.6, 0.5}, {0.6, 0.6}, {0.5, 0.6}), {}},
        {"corner at x = 1.0000001", correction({0, 0}, {1.0000001, 0}, {1, 1}, {0, 1}), coordinates},
        {"corner with y not a number", correction({0, 0}, {1, 0}, {1, kNaN}, {0, 1}), coordinates},
        {"coordinates before shape", correction({0, 0}, {1, 1}, {1, 0}, {-0.5, 1}), coordinates},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        if (c.message.isEmpty())
            EXPECT_NO_THROW(c.correction.validate());
        else
            EXPECT_EQ(messageOf<FormatException>([&] { c.correction.validate(); }), c.message);
    }
}

TEST(PhotoPerspectiveCorrection, CornersAndAreaFollowTheCornerOrder)
{
    const PhotoPerspectiveCorrection skewed = skewedCorrection();
    const QList<NormalizedPoint> corners = skewed.corners();

    // Stops the test here if the count is wrong, since the lines below index the list.
    ASSERT_EQ(corners.size(), 4);
    EXPECT_EQ(corners[1].x, 0.8);
    EXPECT_EQ(corners[2].y, 0.9);
    EXPECT_EQ(corners[3].x, 0.2);
    EXPECT_DOUBLE_EQ(correction({0, 0}, {1, 0}, {1, 1}, {0, 1}).normalizedArea(), 1);
    // Reversed winding flips the sign of the shoelace sum, so the area has to be its absolute
    // value.
    EXPECT_DOUBLE_EQ(correction({0, 0}, {0, 1}, {1, 1}, {1, 0}).normalizedArea(), 1);
    // Shoelace of the skewed quadrilateral: (-0.15 + 0.63 + 0.45 - 0.03) / 2.
    EXPECT_DOUBLE_EQ(skewed.normalizedArea(), 0.45);
    // The area is plain arithmetic and doesn't validate: an outline shrunk to a point gives 0, not
    // an error.
    EXPECT_EQ(correction({0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}).normalizedArea(), 0);
}

TEST(PhotoPerspectiveCorrection, SourcePointAtMapsTheCornersOfTheCorrectedImageOntoTheCorners)
{
    const PhotoPerspectiveCorrection skewed = skewedCorrection();

    // The first argument runs from left to right and the second from top to bottom, both from 0 to
    // 1.
    expectPointNear(skewed.sourcePointAt(0, 0), skewed.topLeft);
    expectPointNear(skewed.sourcePointAt(1, 0), skewed.topRight);
    expectPointNear(skewed.sourcePointAt(1, 1), skewed.bottomRight);
    expectPointNear(skewed.sourcePointAt(0, 1), skewed.bottomLeft);
}

TEST(PhotoPerspectiveCorrection, SourcePointAtIsProjectiveNotBilinear)
{
    const PhotoPerspectiveCorrection skewed = skewedCorrection();

    // A projective map keeps incidence: the centre lands where the diagonals cross, which is not
    // the mean of the corners that a bilinear map would give.
    const NormalizedPoint crossing =
        intersection(skewed.topLeft, skewed.bottomRight, skewed.topRight, skewed.bottomLeft);
    const NormalizedPoint centre = skewed.sourcePointAt(0.5, 0.5);
    expectPointNear(centre, crossing);
    // The diagonals cross at (0.42, 0.48), while the corners' mean x is (0.1 + 0.8 + 0.9 + 0.2) /
    // 4 = 0.5. A bilinear map would land on 0.5 and fail.
    EXPECT_GT(std::abs(centre.x - 0.5), 1e-3);

    // Points on the square's diagonal stay on the quadrilateral's diagonal.
    const NormalizedPoint onDiagonal = skewed.sourcePointAt(0.3, 0.3);
    // Cross product of the diagonal and the vector from the top left to the mapped point. It is
    // zero when the point lies on the diagonal's line, but doesn't tell where along it.
    const double cross = (skewed.bottomRight.x - skewed.topLeft.x) * (onDiagonal.y - skewed.topLeft.y)
        - (skewed.bottomRight.y - skewed.topLeft.y) * (onDiagonal.x - skewed.topLeft.x);
    EXPECT_NEAR(cross, 0, 1e-12);
}

TEST(PhotoPerspectiveCorrection, SourcePointAtOfAParallelogramIsAffine)
{
    // Opposite sides are equal, (0.5, 0.1) and (0.2, 0.5), so the perspective part vanishes and a
    // point is the top left plus u times one side plus v times the other. For u = 0.25 and v =
    // 0.75 that is (0.1 + 0.125 + 0.15, 0.1 + 0.025 + 0.375) = (0.375, 0.5).
    const PhotoPerspectiveCorrection parallelogram = correction({0.1, 0.1}, {0.6, 0.2}, {0.8, 0.7}, {0.3, 0.6});

    for (const auto &[u, v] : std::vector<std::pair<double, double>>{{0.25, 0.75}, {0.5, 0.5}, {0.9, 0.1}}) {
        SCOPED_TRACE(testing::Message() << u << ", " << v);
        expectPointNear(parallelogram.sourcePointAt(u, v), {0.1 + u * 0.5 + v * 0.2, 0.1 + u * 0.1 + v * 0.5});
    }
}

TEST(PhotoPerspectiveCorrection, SourcePointAtClampsItsArguments)
{
    const PhotoPerspectiveCorrection whole = correction({0, 0}, {1, 0}, {1, 1}, {0, 1});
    // With the whole photo as outline the mapping is the identity.
    expectPointNear(whole.sourcePointAt(0.5, 0.5), {0.5, 0.5});

    const PhotoPerspectiveCorrection skewed = skewedCorrection();
    // Each argument is clamped by itself: 2 becomes 1 and -1 becomes 0.
    expectPointNear(skewed.sourcePointAt(2, -1), skewed.sourcePointAt(1, 0));
    // Checked against the corner as well, because two calls that are wrong in the same way would
    // still agree.
    expectPointNear(skewed.sourcePointAt(2, -1), skewed.topRight);
    // Only the first argument is out of range; the second must stay 0.5.
    expectPointNear(skewed.sourcePointAt(-3, 0.5), skewed.sourcePointAt(0, 0.5));
}

TEST(PhotoPerspectiveCorrection, JsonKeepsTheCornerOrderAndReadsBackEqual)
{
    const PhotoPerspectiveCorrection skewed = skewedCorrection();
    const std::string text = R"({"topLeft":{"x":0.1,"y":0.2},"topRight":{"x":0.8,"y":0.1},)"
                             R"("bottomRight":{"x":0.9,"y":0.9},"bottomLeft":{"x":0.2,"y":0.7},)"
                             R"("appliedAt":"2024-03-05T07:08:09.000Z"})";

    EXPECT_EQ(skewed.toJson().dump(), text);
    EXPECT_EQ(PhotoPerspectiveCorrection::fromJson(Json::parse(text)), skewed);
}

TEST(PhotoPerspectiveCorrection, ReaderRefusesMissingCornersAndInvalidShapes)
{
    const Json valid = skewedCorrection().toJson();
    const auto readChanged = [&valid](std::function<void(Json &)> change) {
        // Each call changes its own copy, so faults don't add up. The valid JSON is held by
        // reference, so these calls must not outlive the test body.
        return [&valid, change] {
            Json json = valid;
            change(json);
            PhotoPerspectiveCorrection::fromJson(json);
        };
    };

    // A pair of numbers is no substitute for an object with x and y.
    EXPECT_EQ(messageOf<TypeError>(readChanged([](Json &j) { j["topRight"] = Json::array({0.8, 0.1}); })),
              QStringLiteral("perspectiveCorrection.topRight must be an object."));
    EXPECT_EQ(messageOf<TypeError>(readChanged([](Json &j) { j.erase("bottomLeft"); })),
              QStringLiteral("perspectiveCorrection.bottomLeft must be an object."));
    EXPECT_EQ(messageOf<TypeError>(readChanged([](Json &j) { j.erase("appliedAt"); })),
              QStringLiteral("perspectiveCorrection.appliedAt must be a string."));
    EXPECT_EQ(messageOf<FormatException>(readChanged([](Json &j) { j["topLeft"]["x"] = 1.5; })),
              QStringLiteral("Normalized coordinates must be finite values between 0 and 1."));
    // The corners themselves stay in range, but exchanging these two makes the sides cross.
    EXPECT_EQ(messageOf<FormatException>(readChanged([](Json &j) { std::swap(j["topRight"], j["bottomRight"]); })),
              QStringLiteral("Perspective corners must form a valid quadrilateral."));
}

TEST(PhotoPerspectiveCorrection, EqualityAndHashCoverEveryCornerAndTheTime)
{
    const PhotoPerspectiveCorrection base = correction({0, 0}, {1, 0}, {1, 1}, {0, 1});
    PhotoPerspectiveCorrection negativeZero = base;
    negativeZero.topLeft = {-0.0, -0.0};
    EXPECT_EQ(base, negativeZero);
    EXPECT_EQ(qHash(base), qHash(negativeZero));

    for (int coordinate = 0; coordinate < 8; ++coordinate) {
        SCOPED_TRACE(coordinate);
        PhotoPerspectiveCorrection other = base;
        NormalizedPoint *corners[] = {&other.topLeft, &other.topRight, &other.bottomRight, &other.bottomLeft};
        // Even numbers pick x and odd ones y, and half the number picks the corner: 5 is the y of
        // corner 2, the bottom right.
        double &value = coordinate % 2 == 0 ? corners[coordinate / 2]->x : corners[coordinate / 2]->y;
        // The base holds just zeros and ones, so 0.5 is a real change for each of the eight
        // coordinates.
        value = 0.5;
        EXPECT_NE(base, other);
    }
    PhotoPerspectiveCorrection later = base;
    later.appliedAt = fixtures::fixedTime(1);
    EXPECT_NE(base, later);
}

// Capture

TEST(ZorvelCapture, DisplayPhotoNamePrefersTheCaptionThenTheFileNameThenTheRoom)
{
    struct Case
    {
        QString photoName;
        QString originalFileName;
        QString expected;
    };
    // Caption and file name are trimmed, and a blank one counts as missing. The room name is the
    // last resort and comes back untrimmed, as the last row shows.
    const std::vector<Case> cases{
        {QStringLiteral(" Severna stena "), QStringLiteral("IMG_1.jpg"), QStringLiteral("Severna stena")},
        {QStringLiteral("  "), QStringLiteral(" IMG_1.jpg "), QStringLiteral("IMG_1.jpg")},
        {QString(), QStringLiteral("\t"), QStringLiteral(" Kuhinja ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        ZorvelCapture capture = fixtures::capture();
        capture.roomName = QStringLiteral(" Kuhinja ");
        capture.photoName = c.photoName;
        capture.originalFileName = c.originalFileName;
        EXPECT_EQ(capture.displayPhotoName(), c.expected);
    }
}

TEST(ZorvelCapture, JsonWritesEveryKeyInOrderWithNullForAbsentValues)
{
    const ZorvelCapture capture = fixtures::capture();

    // Fixed text, apart from the document, which is inserted in its own JSON form so that this
    // test depends on its place and not on its content.
    EXPECT_EQ(capture.toJson().dump(),
              R"({"id":"capture-1","projectId":"project-1","folderId":"folder-1","spaceId":"space-1",)"
              R"("floorLevelId":null,"roomName":"Kuhinja","photoName":"Severna stena","sortOrder":0,"kind":"photo",)"
              R"("imageAssetName":"captures/capture-1/source.jpg","originalFileName":"IMG_0001.jpg",)"
              R"("imageWidth":4000,"imageHeight":3000,"sourceImageAssetName":null,"perspectiveCorrection":null,)"
              R"("location":null,"document":)"
                  + capture.document.toJson().dump()
                  + R"(,"createdAt":"2024-03-05T07:08:09.000Z","updatedAt":"2024-03-05T07:08:09.000Z"})");
}

TEST(ZorvelCapture, JsonEmbedsTheCorrectionLocationAndKindByTheirOwnForms)
{
    ZorvelCapture capture = fixtures::capture();
    // The fixture has a folder and no floor level. Turning both round shows each of them in its
    // other state.
    capture.folderId.reset();
    capture.floorLevelId = QStringLiteral("level-0");
    capture.kind = ZorvelCaptureKind::floorPlan;
    capture.perspectiveCorrection = skewedCorrection();
    capture.location = location(46.056946, 14.505751);

    const Json json = capture.toJson();

    EXPECT_TRUE(json["folderId"].is_null());
    EXPECT_EQ(json["floorLevelId"], "level-0");
    EXPECT_EQ(json["kind"], "floorPlan");
    EXPECT_EQ(json["perspectiveCorrection"], skewedCorrection().toJson());
    EXPECT_EQ(json["location"], capture.location->toJson());
}

TEST(ZorvelCapture, CopyWithoutArgumentsKeepsEveryField)
{
    ZorvelCapture original = fixtures::capture();
    // The fixture leaves these optional members empty, and a copy that lost them would otherwise
    // go unnoticed.
    original.floorLevelId = QStringLiteral("level-0");
    original.perspectiveCorrection = skewedCorrection();
    original.location = location(46, 14);
    original.sourceImageAssetName = QStringLiteral("captures/capture-1/original.jpg");

    const ZorvelCapture copy = original.copyWith({});

    EXPECT_EQ(copy.toJson(), original.toJson());
    EXPECT_EQ(copy.document.updatedAt, original.document.updatedAt);
    EXPECT_EQ(copy.document.layers.size(), original.document.layers.size());
}

TEST(ZorvelCapture, CopyReplacesTheGivenValuesAndClearsOnlyOnRequest)
{
    ZorvelCapture original = fixtures::capture();
    original.floorLevelId = QStringLiteral("level-0");
    original.sourceImageAssetName = QStringLiteral("captures/capture-1/original.jpg");
    original.location = location(46, 14);
    original.perspectiveCorrection = correction({0, 0}, {1, 0}, {1, 1}, {0, 1});
    MeasurementDocument document = original.document;
    // Makes the new document differ from the old one, so the check on the copy means something.
    document.revision = 3;

    // An absent value means "keep", so it can't also mean "clear"; that is what the clear flags
    // are for. Designated initializers must follow the order in which the members are declared.
    const ZorvelCapture corrected = original.copyWith({
        .clearFloorLevelId = true,
        .clearSourceImageAssetName = true,
        .document = document,
        .folderId = QStringLiteral("folder-2"),
        .imageAssetName = QStringLiteral("captures/capture-1/source.png"),
        .imageHeight = 1200,
        .imageWidth = 1600,
        .perspectiveCorrection = skewedCorrection(),
        .projectId = QStringLiteral("project-2"),
        .roomName = QStringLiteral("Shramba"),
        .updatedAt = fixtures::fixedTime(60),
    });

    // Starts from the original, so members not named in the call, such as the location, must come
    // through unchanged. Assigning to an existing key keeps its place in the ordered object.
    Json expected = original.toJson();
    expected["projectId"] = "project-2";
    expected["folderId"] = "folder-2";
    expected["floorLevelId"] = nullptr;
    expected["roomName"] = "Shramba";
    expected["imageAssetName"] = "captures/capture-1/source.png";
    expected["imageWidth"] = 1600;
    expected["imageHeight"] = 1200;
    expected["sourceImageAssetName"] = nullptr;
    expected["perspectiveCorrection"] = skewedCorrection().toJson();
    expected["document"] = document.toJson();
    expected["updatedAt"] = fixtures::fixedTime(60).toIso8601Utc().toStdString();
    EXPECT_EQ(corrected.toJson(), expected);
    EXPECT_EQ(corrected.document.revision, 3);

    // Shows that the clear flags are off unless set, with values present that could be lost.
    const ZorvelCapture untouched = original.copyWith({.roomName = QStringLiteral("Klet")});
    EXPECT_EQ(untouched.floorLevelId, original.floorLevelId);
    EXPECT_EQ(untouched.sourceImageAssetName, original.sourceImageAssetName);
    EXPECT_EQ(untouched.perspectiveCorrection, original.perspectiveCorrection);
}
