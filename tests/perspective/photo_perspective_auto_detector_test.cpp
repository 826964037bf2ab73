#include "perspective/photo_perspective_auto_detector.h"

#include "contract/model_errors.h"
#include "perspective/perspective_detection_detail.h"
#include "tests/perspective/perspective_test_support.h"
#include "tests/support/await_blocking.h"

#include <QBuffer>
#include <QPainter>
#include <QPolygonF>
#include <QTransform>

#include <gtest/gtest.h>

#include <numbers>

using namespace perspective_detail;

namespace {

constexpr int kSceneWidth = 840;
constexpr int kSceneHeight = 630;

// The wall's corners in pixels: verticals lean together towards the bottom, horizontals to the right.
const QPolygonF kWall({ QPointF(150, 60), QPointF(690, 140), QPointF(670, 500), QPointF(170, 580) });
// A flat panel seen at an angle.
const QPolygonF kPanel({ QPointF(170, 100), QPointF(680, 140), QPointF(650, 540), QPointF(190, 500) });

QImage blankScene(QSize size = QSize(kSceneWidth, kSceneHeight))
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(QColor(128, 128, 128));
    return image;
}

// Six by five tiles with dark grout, drawn through the homography from the unit square to `quad`.
QImage tiledWall(const QPolygonF &quad = kWall)
{
    QImage image = blankScene();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QTransform transform;
    const QPolygonF square({ QPointF(0, 0), QPointF(600, 0), QPointF(600, 500), QPointF(0, 500) });
    if (!QTransform::quadToQuad(square, quad, transform))
        return image;
    painter.setTransform(transform);
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 6; ++column) {
            const QColor tile = (row + column) % 2 ? QColor(225, 220, 210) : QColor(190, 200, 215);
            painter.fillRect(QRectF(column * 100, row * 100, 100, 100), tile);
        }
    }
    painter.setPen(QPen(QColor(40, 40, 40), 5));
    for (int i = 0; i <= 6; ++i)
        painter.drawLine(QLineF(i * 100, 0, i * 100, 500));
    for (int i = 0; i <= 5; ++i)
        painter.drawLine(QLineF(0, i * 100, 600, i * 100));
    return image;
}

QImage framedPanel(QSize size = QSize(kSceneWidth, kSceneHeight))
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(QColor(210, 205, 195));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size.width() / double(kSceneWidth), size.height() / double(kSceneHeight));
    painter.setPen(QPen(QColor(20, 20, 20), 6));
    painter.setBrush(QColor(45, 50, 60));
    painter.drawPolygon(kPanel);
    return image;
}

PerspectiveDetectionRequest requestFor(const QImage &image, const QString &mode, bool ultraWide = false)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    PerspectiveDetectionRequest request;
    request.width = rgba.width();
    request.height = rgba.height();
    for (int y = 0; y < rgba.height(); ++y)
        request.rgba.append(reinterpret_cast<const char *>(rgba.constScanLine(y)), rgba.width() * 4);
    request.mode = mode;
    request.ultraWideHint = ultraWide;
    return request;
}

using perspective_test::encoded;

// Angle in degrees between the side from corner `from` to corner `to` (pixels) and the line from `from`
// to the vanishing point `target`.
double degreesOff(const std::array<double, 8> &corners, int from, int to, QPointF target)
{
    const QPointF a(corners[2 * from] * kSceneWidth, corners[2 * from + 1] * kSceneHeight);
    const QPointF b(corners[2 * to] * kSceneWidth, corners[2 * to + 1] * kSceneHeight);
    const QLineF side(a, b), towards(a, target);
    const double angle = std::abs(side.angleTo(towards));
    return std::min({ angle, std::abs(angle - 180), 360 - angle });
}

QPointF meetingPoint(QPointF a1, QPointF a2, QPointF b1, QPointF b2)
{
    QPointF p;
    QLineF(a1, a2).intersects(QLineF(b1, b2), &p);
    return p;
}

void expectValid(const PerspectiveDetectionResult &result, const char *what)
{
    PhotoPerspectiveCorrection correction { { result.corners[0], result.corners[1] },
        { result.corners[2], result.corners[3] }, { result.corners[4], result.corners[5] },
        { result.corners[6], result.corners[7] }, {} };
    EXPECT_NO_THROW(correction.validate()) << what;
    std::vector<Point> points;
    for (int i = 0; i < 4; ++i)
        points.push_back({ result.corners[2 * i], result.corners[2 * i + 1] });
    EXPECT_TRUE(validQuad(points)) << what;
    EXPECT_GE(result.score, 0.18) << what;
    EXPECT_LE(result.score, 0.98) << what;
    EXPECT_GT(result.lineCount, 0) << what;
}

} // namespace

TEST(PhotoPerspectiveAutoDetection, AnalysedSizeAndConfidence)
{
    struct SizeCase
    {
        QSize photo;
        std::optional<QSize> analysed;
    };
    const SizeCase sizes[] = {
        { QSize(63, 4000), std::nullopt },
        { QSize(4000, 63), std::nullopt },
        { QSize(3000, 200), QSize(840, 64) },
        { QSize(800, 600), QSize(800, 600) },
        { QSize(4000, 3000), QSize(840, 630) },
        { QSize(3000, 4001), QSize(630, 840) },
        { QSize(64, 64), QSize(64, 64) },
    };
    for (const SizeCase &c : sizes)
        EXPECT_EQ(photoPerspectiveAnalysedSize(c.photo, 840), c.analysed) << c.photo.width() << "x" << c.photo.height();

    struct ScoreCase
    {
        double score;
        PhotoPerspectiveConfidence confidence;
    };
    const ScoreCase scores[] = {
        { 0.76, PhotoPerspectiveConfidence::high },
        { 0.7599, PhotoPerspectiveConfidence::medium },
        { 0.5, PhotoPerspectiveConfidence::medium },
        { 0.4999, PhotoPerspectiveConfidence::low },
        { 1.7, PhotoPerspectiveConfidence::high },
        { -0.2, PhotoPerspectiveConfidence::low },
    };
    for (const ScoreCase &c : scores)
        EXPECT_EQ(photoPerspectiveConfidence(c.score), c.confidence) << c.score;
}

TEST(PhotoPerspectiveAutoDetection, PercentileAndAngleHelpers)
{
    std::array<std::uint32_t, 256> histogram {};
    histogram[0] = 1000; // never counted towards the running sum
    histogram[10] = 50;
    histogram[40] = 30;
    histogram[60] = 3;
    histogram[90] = 17;
    // total 1100, so 0.8 asks for 880 and is never reached by bins 1..255 (only 100 there).
    EXPECT_EQ(percentileThreshold(histogram, 0.8), 255);
    histogram[0] = 0;
    EXPECT_EQ(percentileThreshold(histogram, 0.5), 10);
    EXPECT_EQ(percentileThreshold(histogram, 0.8), 40);
    EXPECT_EQ(percentileThreshold(histogram, 0.83), 60);
    EXPECT_EQ(percentileThreshold(histogram, 0.835), 90); // 83.5 rounds half away from zero to 84
    EXPECT_EQ(percentileThreshold({}, 0.8), 1);
    // The ultra-wide hint moves the threshold from the 80th to the 83rd percentile, within 38..150.
    EXPECT_EQ(strongEdgeThreshold(histogram, false), 40);
    EXPECT_EQ(strongEdgeThreshold(histogram, true), 60);
    histogram = {};
    histogram[5] = 10;
    EXPECT_EQ(strongEdgeThreshold(histogram, false), 38);
    histogram[200] = 90;
    EXPECT_EQ(strongEdgeThreshold(histogram, true), 150);

    constexpr double pi = std::numbers::pi;
    EXPECT_NEAR(angleDistance(0, pi), 0, 1e-12);
    EXPECT_NEAR(angleDistance(0.1, pi - 0.1), 0.2, 1e-12);
    EXPECT_NEAR(angleDistance(0, pi / 2), pi / 2, 1e-12);
    EXPECT_NEAR(angleDistance(3, 0.2), pi - 2.8, 1e-12);
    EXPECT_NEAR(angleDistance(0.3, 0.3 + 2 * pi + 0.05), 0.05, 1e-12);

    EXPECT_EQ(houghVoteWeight(0, 0, 840, 630, false), 1);
    EXPECT_EQ(houghVoteWeight(420, 315, 840, 630, true), 1);
    EXPECT_NEAR(houghVoteWeight(0, 0, 840, 630, true), 1 - 0.32 * (std::sqrt(2.0) - 0.55), 1e-12);
    EXPECT_EQ(houghVoteWeight(-4000, 0, 840, 630, true), 0.52);
}

TEST(PhotoPerspectiveAutoDetection, BlankOrTinyPhotoFindsNothing)
{
    EXPECT_FALSE(detectPerspective(requestFor(blankScene(), QStringLiteral("auto"))));
    PerspectiveDetectionRequest small = requestFor(framedPanel().scaled(31, 40), QStringLiteral("auto"));
    EXPECT_FALSE(detectPerspective(small));
    PerspectiveDetectionRequest shortBytes = requestFor(tiledWall(), QStringLiteral("auto"));
    shortBytes.rgba.chop(1);
    EXPECT_FALSE(detectPerspective(shortBytes));
}

TEST(PhotoPerspectiveAutoDetection, TiledWallGivesASuggestionInEveryMode)
{
    const QImage wall = tiledWall();
    std::map<QString, PerspectiveDetectionResult> results;
    for (const QString &mode :
        { QStringLiteral("auto"), QStringLiteral("verticals"), QStringLiteral("surface"), QStringLiteral("room") }) {
        const std::optional<PerspectiveDetectionResult> result = detectPerspective(requestFor(wall, mode));
        ASSERT_TRUE(result) << mode.toStdString();
        expectValid(*result, mode.toUtf8().constData());
        results[mode] = *result;
    }
    // An unknown mode name is searched as "auto".
    EXPECT_EQ(results[QStringLiteral("room")].corners, results[QStringLiteral("auto")].corners);
    EXPECT_EQ(results[QStringLiteral("room")].score, results[QStringLiteral("auto")].score);

    // Horizontal lines converge to the right: "auto" follows them, "verticals" keeps the top and
    // bottom edges level.
    const auto &automatic = results[QStringLiteral("auto")].corners;
    const auto &verticals = results[QStringLiteral("verticals")].corners;
    EXPECT_GT(std::abs(automatic[1] - automatic[3]), 0.01);
    EXPECT_NEAR(verticals[1], verticals[3], 1e-9);
    EXPECT_NEAR(verticals[5], verticals[7], 1e-9);
    // Both lean their sides the same way: the verticals meet below the photo.
    EXPECT_LT(verticals[4] - verticals[6], verticals[2] - verticals[0]);

    // The crop's sides point at the wall's vanishing points; "verticals" only at the vertical one.
    const QPointF verticalPoint = meetingPoint(kWall[0], kWall[3], kWall[1], kWall[2]);
    const QPointF horizontalPoint = meetingPoint(kWall[0], kWall[1], kWall[3], kWall[2]);
    EXPECT_LT(degreesOff(automatic, 0, 3, verticalPoint), 1.0);
    EXPECT_LT(degreesOff(automatic, 1, 2, verticalPoint), 1.0);
    EXPECT_LT(degreesOff(automatic, 0, 1, horizontalPoint), 1.0);
    EXPECT_LT(degreesOff(automatic, 3, 2, horizontalPoint), 1.0);
    EXPECT_LT(degreesOff(verticals, 0, 3, verticalPoint), 1.0);
    EXPECT_LT(degreesOff(verticals, 1, 2, verticalPoint), 1.0);
    EXPECT_GT(degreesOff(verticals, 0, 1, horizontalPoint), 5.0);

    // The ultra-wide hint insets the crop further.
    const std::optional<PerspectiveDetectionResult> ultraWide
        = detectPerspective(requestFor(wall, QStringLiteral("auto"), true));
    ASSERT_TRUE(ultraWide);
    expectValid(*ultraWide, "ultra-wide");
    EXPECT_GT(ultraWide->corners[0], automatic[0]);
    EXPECT_LT(ultraWide->corners[2], automatic[2]);
}

TEST(PhotoPerspectiveAutoDetection, SurfaceModeFindsThePanelCorners)
{
    const QImage panel = framedPanel();
    const std::optional<PerspectiveDetectionResult> surface
        = detectPerspective(requestFor(panel, QStringLiteral("surface")));
    ASSERT_TRUE(surface);
    expectValid(*surface, "surface");
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(surface->corners[2 * i], kPanel[i].x() / kSceneWidth, 0.02) << i;
        EXPECT_NEAR(surface->corners[2 * i + 1], kPanel[i].y() / kSceneHeight, 0.02) << i;
    }
    // The score is the surface score of the found quadrilateral for some number of candidates.
    const Quad quad { Point { surface->corners[0], surface->corners[1] },
        Point { surface->corners[2], surface->corners[3] }, Point { surface->corners[4], surface->corners[5] },
        Point { surface->corners[6], surface->corners[7] } };
    bool scored = false;
    for (int candidates = 4; candidates <= 18; ++candidates)
        scored = scored || std::abs(surfaceScore(quad, candidates) - surface->score) < 1e-12;
    EXPECT_TRUE(scored) << surface->score;
    // Without the surface search the panel's verticals still give a rectified crop.
    const std::optional<PerspectiveDetectionResult> automatic
        = detectPerspective(requestFor(panel, QStringLiteral("auto")));
    ASSERT_TRUE(automatic);
    EXPECT_NE(automatic->corners, surface->corners);
}

TEST(PhotoPerspectiveAutoDetection, DetectDecodesAtTheWorkingSize)
{
    const LocalPhotoPerspectiveAutoDetector detector;
    EXPECT_EQ(detector.workingLongEdge(), 840);
    EXPECT_FALSE(awaitBlocking(detector.detect(PhotoPerspectiveAutoMode::automatic, QByteArray(), false)));
    EXPECT_THROW(awaitBlocking(detector.detect(PhotoPerspectiveAutoMode::automatic, QByteArray("not a photo"), false)),
        FormatException);

    // Twice the working size: the corners are fractions, so the scaled analysis finds the same panel.
    const QByteArray png = encoded(framedPanel(QSize(2 * kSceneWidth, 2 * kSceneHeight)), "PNG");
    const std::optional<PhotoPerspectiveSuggestion> suggestion
        = awaitBlocking(detector.detect(PhotoPerspectiveAutoMode::surface, png, false));
    ASSERT_TRUE(suggestion);
    const QList<NormalizedPoint> corners = suggestion->correction.corners();
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(corners[i].x, kPanel[i].x() / kSceneWidth, 0.02) << i;
        EXPECT_NEAR(corners[i].y, kPanel[i].y() / kSceneHeight, 0.02) << i;
    }
    EXPECT_NE(suggestion->correction.appliedAt.microsecondsSinceEpoch(), 0);
}

TEST(PhotoPerspectiveAutoDetection, NarrowPhotoIsRefusedFromItsHeader)
{
    // The header says 63 x 4000; the pixel data after it is cut off, so any decode of pixels fails.
    QImage narrow(63, 4000, QImage::Format_RGB32);
    narrow.fill(Qt::white);
    const QByteArray png = encoded(narrow, "PNG");
    const QByteArray headerOnly = png.left(png.indexOf("IDAT") + 8);
    const LocalPhotoPerspectiveAutoDetector detector;
    EXPECT_FALSE(awaitBlocking(detector.detect(PhotoPerspectiveAutoMode::automatic, headerOnly, false)));

    QImage wide(800, 600, QImage::Format_RGB32);
    wide.fill(Qt::white);
    const QByteArray widePng = encoded(wide, "PNG");
    EXPECT_THROW(awaitBlocking(detector.detect(
                     PhotoPerspectiveAutoMode::automatic, widePng.left(widePng.indexOf("IDAT") + 8), false)),
        FormatException);
}

TEST(PhotoPerspectiveAutoDetection, HoughFindsDrawnEdgeLines)
{
    std::vector<EdgePixel> pixels;
    for (int y = 50; y < 550; ++y) {
        pixels.push_back({ 60, y, 100, 0, 100 });
        pixels.push_back({ 65, y, 100, 0, 100 }); // within 11 px of the first: a duplicate
    }
    for (int x = 100; x < 700; ++x)
        pixels.push_back({ x, 300, 0, 100, 100 });
    for (int y = 200; y < 260; ++y)
        pixels.push_back({ 500, y, 100, 0, 100 }); // shorter than 0.17 of the height
    std::stable_sort(pixels.begin(), pixels.end(),
        [](const EdgePixel &a, const EdgePixel &b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });

    const std::vector<DetectedLine> lines = houghLines(pixels, kSceneWidth, kSceneHeight, false);
    // The two drawn lines lead; the rest are faint neighbours in angle that only cross them.
    ASSERT_GE(lines.size(), 2u);
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_GE(lines[i - 1].strength, lines[i].strength);
        if (i >= 2) {
            EXPECT_LT(lines[i].strength, 0.25 * lines[1].strength);
        }
    }
    EXPECT_EQ(lines[0].angle, 0);
    EXPECT_NEAR(-lines[0].c / lines[0].b, 300, 2);
    EXPECT_NEAR(lines[1].angle, std::numbers::pi / 2, 1e-12);
    EXPECT_NEAR(-lines[1].c / lines[1].a, 62.5, 3);
    // Neither the duplicate 5 px beside the vertical line nor the short segment is kept.
    for (size_t i = 2; i < lines.size(); ++i) {
        EXPECT_GT(angleDistance(lines[i].angle, lines[0].angle), 0.01) << i;
        EXPECT_GT(angleDistance(lines[i].angle, lines[1].angle), 0.01) << i;
    }
    const auto vertical = lines.begin() + 1;

    // With the ultra-wide hint the line near the left border votes less; the central one keeps its votes.
    const std::vector<DetectedLine> hinted = houghLines(pixels, kSceneWidth, kSceneHeight, true);
    const auto hintedVertical = std::find_if(
        hinted.begin(), hinted.end(), [](const DetectedLine &l) { return l.verticalDistanceDegrees() < 1e-9; });
    ASSERT_NE(hintedVertical, hinted.end());
    EXPECT_LT(hintedVertical->strength, vertical->strength);
}
