/*
 * Finds the dominant straight edges of a photo and turns them into a four-corner perspective crop
 * with a score. detectPerspective runs the steps in order: edgeMap yields gradient pixels and a
 * histogram, strongEdgeThreshold picks a cut-off from that histogram, and houghLines lets the
 * remaining pixels vote for lines. The strongest near-vertical and near-horizontal lines then go
 * to the vanishing-point or surface geometry. Too few pixels or lines, or a degenerate shape, end
 * the run with an empty optional.
 */
#include "perspective/perspective_detection_detail.h"

#include "contract/enum_names.h"
#include "perspective/photo_perspective_auto_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

#include <emmintrin.h>

namespace perspective_detail {

namespace {

constexpr int kSmallestSide = 32;
constexpr int kEdgeMagnitude = 24;
constexpr size_t kFewestEdgePixels = 120;
constexpr size_t kFewestStrongPixels = 90;
constexpr int kAngleBins = 90;
constexpr double kAngleStep = 0.03490658503988659;
constexpr int kVoteDivisor = 28;
constexpr int kPeakVotes = 30;
constexpr size_t kPeaksExamined = 45;
constexpr double kSupportDistance = 2.4;
constexpr int kFewestSupport = 18;
constexpr double kShortestExtent = 0.17;
constexpr double kDuplicateAngle = 0.048869219055841226;
constexpr double kDuplicateOffset = 11;
constexpr size_t kCandidates = 9;
constexpr double kPi = std::numbers::pi;

struct HoughPeak
{
    int angle = 0;
    int distance = 0;
    int votes = 0;
};

struct AngleTables
{
    std::array<double, kAngleBins> cos {};
    std::array<double, kAngleBins> sin {};
    AngleTables()
    {
        for (int k = 0; k < kAngleBins; ++k) {
            cos[k] = std::cos(k * kAngleStep);
            sin[k] = std::sin(k * kAngleStep);
        }
    }
};

const AngleTables &angleTables()
{
    static const AngleTables tables;
    return tables;
}

// std::lround for v >= 0 (halves away from zero), inline: v minus its whole part is exact.
inline long roundNonNegative(double v)
{
    long whole = long(v);
    if (v - double(whole) >= 0.5)
        ++whole;
    return whole;
}

// The pixels within kSupportDistance of the line cosK·x + sinK·y + c = 0: their count, the sum of
// their magnitudes and the range of their positions along the line. Two pixels at a time; the sums
// are of whole numbers and the extremes do not depend on order, so the result is exact.
struct LineSupport
{
    int count = 0;
    double low = 0;
    double high = 0;
    double magnitudes = 0;
};

// With no pixel in reach, count stays 0 and low and high stay at plus and minus infinity, so a
// caller must test count before it uses the range.
LineSupport lineSupport(const std::vector<double> &xs, const std::vector<double> &ys,
    const std::vector<double> &magnitudeOf, double cosK, double sinK, double c)
{
    const size_t n = xs.size();
    const double infinity = std::numeric_limits<double>::infinity();
    const __m128d vCos = _mm_set1_pd(cosK), vSin = _mm_set1_pd(sinK), vC = _mm_set1_pd(c);
    const __m128d vLimit = _mm_set1_pd(kSupportDistance),
                  vSignless = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m128d vInfinity = _mm_set1_pd(infinity), vOne = _mm_set1_pd(1);
    __m128d vLow = vInfinity, vHigh = _mm_set1_pd(-infinity), vSum = _mm_setzero_pd(), vCount = _mm_setzero_pd();
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d x = _mm_loadu_pd(xs.data() + i), y = _mm_loadu_pd(ys.data() + i);
        const __m128d d = _mm_add_pd(_mm_add_pd(_mm_mul_pd(vCos, x), _mm_mul_pd(vSin, y)), vC);
        const __m128d near = _mm_cmple_pd(_mm_and_pd(d, vSignless), vLimit);
        const __m128d along = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(_mm_setzero_pd(), vSin), x), _mm_mul_pd(vCos, y));
        // Lanes outside the support distance are replaced by plus infinity here and minus infinity
        // below, which leaves the running minimum and maximum unchanged; in the sums the mask
        // turns them into zero.
        vLow = _mm_min_pd(vLow, _mm_or_pd(_mm_and_pd(near, along), _mm_andnot_pd(near, vInfinity)));
        vHigh = _mm_max_pd(
            vHigh, _mm_or_pd(_mm_and_pd(near, along), _mm_andnot_pd(near, _mm_sub_pd(_mm_setzero_pd(), vInfinity))));
        vSum = _mm_add_pd(vSum, _mm_and_pd(near, _mm_loadu_pd(magnitudeOf.data() + i)));
        vCount = _mm_add_pd(vCount, _mm_and_pd(near, vOne));
    }
    alignas(16) double low[2], high[2], sum[2], count[2];
    _mm_store_pd(low, vLow);
    _mm_store_pd(high, vHigh);
    _mm_store_pd(sum, vSum);
    _mm_store_pd(count, vCount);
    LineSupport out { int(count[0] + count[1]), std::min(low[0], low[1]), std::max(high[0], high[1]), sum[0] + sum[1] };
    for (; i < n; ++i) {
        if (std::abs(cosK * xs[i] + sinK * ys[i] + c) > kSupportDistance)
            continue;
        const double along = -sinK * xs[i] + cosK * ys[i];
        out.low = std::min(out.low, along);
        out.high = std::max(out.high, along);
        ++out.count;
        out.magnitudes += magnitudeOf[i];
    }
    return out;
}

PerspectiveDetectionResult result(const Quad &quad, int lineCount, double score)
{
    PerspectiveDetectionResult out;
    for (int i = 0; i < 4; ++i) {
        out.corners[2 * i] = quad[i].x;
        out.corners[2 * i + 1] = quad[i].y;
    }
    out.score = score;
    out.lineCount = lineCount;
    return out;
}

} // namespace

EdgeMap edgeMap(const uchar *rgba, int width, int height)
{
    EdgeMap map;
    // A gradient needs blurred neighbours and those need grey neighbours, which costs two pixels
    // on each side; below five nothing remains.
    if (width < 5 || height < 5)
        return map;
    // Three rows each of grey and blurred pixels, reused in turn: row y lives at y % 3.
    std::vector<uchar> greyRows(size_t(width) * 3);
    std::vector<uchar> blurRows(size_t(width) * 3, 0);
    const auto greyRow = [&](int y) { return greyRows.data() + size_t(y % 3) * width; };
    const auto blurRow = [&](int y) { return blurRows.data() + size_t(y % 3) * width; };
    for (int y = 0; y < height; ++y) {
        const uchar *p = rgba + size_t(y) * width * 4;
        uchar *grey = greyRow(y);
        for (int x = 0; x < width; ++x, p += 4)
            grey[x] = uchar((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);

        // Grey row y completes the rows needed to blur y - 1, which completes those for the
        // gradient of y - 2. Each step must run in this pass, because later rows overwrite its
        // input.
        const int by = y - 1;
        if (by >= 1 && by <= height - 2) {
            const uchar *up = greyRow(by - 1), *row = greyRow(by), *down = greyRow(by + 1);
            uchar *out = blurRow(by);
            for (int x = 1; x < width - 1; ++x) {
                const int sum = up[x - 1] + 2 * up[x] + up[x + 1] + 2 * row[x - 1] + 4 * row[x] + 2 * row[x + 1]
                    + down[x - 1] + 2 * down[x] + down[x + 1];
                out[x] = uchar(sum >> 4);
            }
        }

        const int gy0 = y - 2;
        if (gy0 >= 2 && gy0 <= height - 3) {
            const uchar *up = blurRow(gy0 - 1), *row = blurRow(gy0), *down = blurRow(gy0 + 1);
            for (int x = 2; x < width - 2; ++x) {
                const int gx = (up[x + 1] + 2 * row[x + 1] + down[x + 1]) - (up[x - 1] + 2 * row[x - 1] + down[x - 1]);
                const int gy = (down[x - 1] + 2 * down[x] + down[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1]);
                // A sharp corner can exceed the range: gx 1020 and gy 510 give 1530 >> 2 = 382.
                // The cap keeps the value a valid histogram index.
                const int magnitude = std::min((std::abs(gx) + std::abs(gy)) >> 2, 255);
                // Flat pixels stay out of the histogram, so large plain areas do not pull the
                // percentile down.
                if (magnitude == 0)
                    continue;
                ++map.histogram[magnitude];
                // Collecting from the floor upwards is enough because strongEdgeThreshold never
                // returns less; lowering that clamp alone would lose pixels.
                if (magnitude >= kStrongEdgeFloor)
                    map.pixels.push_back({ x, gy0, gx, gy, magnitude });
            }
        }
    }
    for (int m = kEdgeMagnitude; m < 256; ++m)
        map.edgeCount += map.histogram[m];
    return map;
}

int percentileThreshold(const std::array<std::uint32_t, 256> &histogram, double fraction)
{
    std::uint64_t total = 0;
    for (std::uint32_t n : histogram)
        total += n;
    // With 1000 counted pixels and a fraction of 0.80 the target is 800. An empty histogram has
    // target 0 and returns bin 1, which strongEdgeThreshold then raises to its floor.
    const std::int64_t target = std::llround(double(total) * fraction);
    std::int64_t running = 0;
    for (int bin = 1; bin < 256; ++bin) {
        running += histogram[bin];
        if (running >= target)
            return bin;
    }
    return 255;
}

int strongEdgeThreshold(const std::array<std::uint32_t, 256> &histogram, bool ultraWide)
{
    return std::clamp(percentileThreshold(histogram, ultraWide ? 0.83 : 0.80), kStrongEdgeFloor, 150);
}

double houghVoteWeight(int x, int y, int width, int height, bool ultraWide)
{
    if (!ultraWide)
        return 1;
    const double ax = (x - width / 2.0) / (width / 2.0);
    const double ay = (y - height / 2.0) / (height / 2.0);
    // The root is 1 at the middle of a side and about 1.41 in a corner. Up to 0.55 a vote keeps
    // its full weight; in a corner it gets 1 - 0.32 * 0.864, about 0.72.
    const double r = std::sqrt(ax * ax + ay * ay) - 0.55;
    return std::clamp(1 - 0.32 * std::max(r, 0.0), 0.52, 1.0);
}

std::vector<DetectedLine> houghLines(const std::vector<EdgePixel> &pixels, int width, int height, bool ultraWide)
{
    const AngleTables &tables = angleTables();
    // Rounded up so that cos * x + sin * y + diag is not negative for a pixel of the photo, as
    // roundNonNegative requires.
    const int diag = int(std::ceil(std::sqrt(double(width) * width + double(height) * height)));
    const int r = (2 * diag) / 4;
    // The columns beyond r let the peak search look two bins past r without leaving its row.
    const int columns = r + 3;
    std::vector<std::int32_t> accumulator(size_t(kAngleBins) * columns, 0);

    for (const EdgePixel &p : pixels) {
        // The gradient is perpendicular to the edge, so this is the angle of the line's normal.
        // Opposite gradients belong to the same line and are folded into 0..π.
        double theta = std::atan2(double(p.gy), double(p.gx));
        if (theta < 0)
            theta += kPi;
        if (theta >= kPi)
            theta -= kPi;
        const int t = int(roundNonNegative(theta / kAngleStep) % kAngleBins);
        const double weight = houghVoteWeight(p.x, p.y, width, height, ultraWide);
        // Magnitude 150 at full weight gives 150 / 28 = 5.36, so 5: the pixel's own angle bin gets
        // 10 and each neighbour 5, which absorbs small errors in the gradient angle.
        const int vote = std::max(1, int(roundNonNegative(p.magnitude * weight / kVoteDivisor)));
        for (int j = -1; j <= 1; ++j) {
            const int k = (t + j + kAngleBins) % kAngleBins;
            // The distance uses the wrapped bin's own cosine and sine, so it fits that bin's
            // normal even where k steps from 0 to 89.
            const long d = roundNonNegative((tables.cos[k] * p.x + tables.sin[k] * p.y + diag) / 4);
            if (d >= 0 && d < columns)
                accumulator[size_t(k) * columns + size_t(d)] += j == 0 ? 2 * vote : vote;
        }
    }

    std::vector<HoughPeak> peaks;
    for (int k = 0; k < kAngleBins; ++k) {
        for (int d = 2; d <= r; ++d) {
            const std::int32_t votes = accumulator[size_t(k) * columns + size_t(d)];
            if (votes < kPeakVotes)
                continue;
            bool peak = true;
            for (int dk = -1; dk <= 1 && peak; ++dk) {
                const size_t row = size_t((k + dk + kAngleBins) % kAngleBins) * columns;
                for (int dd = -2; dd <= 2; ++dd) {
                    // Only a strictly larger neighbour disqualifies a cell. Equal neighbours both
                    // stay, and the duplicate test further down can drop the extra one; with >=
                    // they would eliminate each other.
                    if ((dk != 0 || dd != 0) && accumulator[row + size_t(d + dd)] > votes) {
                        peak = false;
                        break;
                    }
                }
            }
            if (peak)
                peaks.push_back({ k, d, votes });
        }
    }
    std::stable_sort(
        peaks.begin(), peaks.end(), [](const HoughPeak &a, const HoughPeak &b) { return a.votes > b.votes; });
    if (peaks.size() > kPeaksExamined)
        peaks.resize(kPeaksExamined);

    // Positions and magnitudes as plain arrays, so the support pass per peak runs without branches.
    std::vector<double> xs(pixels.size()), ys(pixels.size()), magnitudeOf(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        xs[i] = pixels[i].x;
        ys[i] = pixels[i].y;
        magnitudeOf[i] = pixels[i].magnitude;
    }
    std::vector<DetectedLine> lines;
    const double longEdge = std::max(width, height);
    for (const HoughPeak &peak : peaks) {
        const double cosK = tables.cos[peak.angle];
        const double sinK = tables.sin[peak.angle];
        // Undoes the binning: with diag 500 and distance bin 150 the line lies 4 * 150 - 500 = 100
        // pixels from the origin along its normal, so c is -100.
        const double c = -(4.0 * peak.distance - diag);
        const LineSupport found = lineSupport(xs, ys, magnitudeOf, cosK, sinK, c);
        const int support = found.count;
        const double low = found.low, high = found.high, magnitudes = found.magnitudes;
        if (support < kFewestSupport)
            continue;
        // Turns the normal's angle into the direction of the line itself: bin 0, a horizontal
        // normal, becomes π / 2, a vertical line.
        const double phi = std::fmod(peak.angle * kAngleStep + kPi / 2, kPi);
        const double fromVertical = std::abs(phi - kPi / 2);
        const double fromHorizontal = std::min(phi, kPi - phi);
        const double extent = high - low;
        if (extent < kShortestExtent * (fromVertical >= fromHorizontal ? width : height))
            continue;
        const double strength = peak.votes * std::sqrt(extent / longEdge) + magnitudes / 255;
        // Peaks come in descending order of votes, so of two near-equal lines the one with more
        // votes stays, even if the other has the greater strength.
        const bool duplicate = std::any_of(lines.begin(), lines.end(), [&](const DetectedLine &kept) {
            return angleDistance(kept.angle, phi) < kDuplicateAngle && std::abs(kept.c - c) < kDuplicateOffset;
        });
        if (!duplicate)
            lines.push_back({ cosK, sinK, c, strength, phi });
    }
    std::stable_sort(lines.begin(), lines.end(),
        [](const DetectedLine &a, const DetectedLine &b) { return a.strength > b.strength; });
    return lines;
}

double angleDistance(double a, double b)
{
    // Line directions repeat after π: 1 and 179 degrees are 2 degrees apart, not 178.
    const double d = std::fmod(std::abs(a - b), kPi);
    return std::min(d, kPi - d);
}

double surfaceScore(const Quad &quad, int lineCount)
{
    // Both terms saturate, at 0.62 of the photo's area and at 14 lines. Half of each gives 0.31 +
    // 0.19 = 0.5.
    const double area = quadArea({ quad.begin(), quad.end() });
    return std::clamp(
        0.62 * std::clamp(area / 0.62, 0.0, 1.0) + 0.38 * std::clamp(lineCount / 14.0, 0.0, 1.0), 0.25, 0.96);
}

std::optional<PerspectiveDetectionResult> detectPerspective(const PerspectiveDetectionRequest &request)
{
    const int width = request.width;
    const int height = request.height;
    const PhotoPerspectiveAutoMode mode
        = enumFromName<PhotoPerspectiveAutoMode>(request.mode).value_or(PhotoPerspectiveAutoMode::automatic);
    // The byte count is computed in qsizetype because the product can exceed an int; the check
    // keeps edgeMap from reading past the buffer.
    if (width < kSmallestSide || height < kSmallestSide
        || request.rgba.size() < qsizetype(width) * qsizetype(height) * 4)
        return std::nullopt;

    EdgeMap edges = edgeMap(reinterpret_cast<const uchar *>(request.rgba.constData()), width, height);
    if (edges.edgeCount < kFewestEdgePixels)
        return std::nullopt;
    const int threshold = strongEdgeThreshold(edges.histogram, request.ultraWideHint);
    std::erase_if(edges.pixels, [threshold](const EdgePixel &p) { return p.magnitude < threshold; });
    if (edges.pixels.size() < kFewestStrongPixels)
        return std::nullopt;

    const std::vector<DetectedLine> lines = houghLines(edges.pixels, width, height, request.ultraWideHint);
    const int lineCount = int(lines.size());
    std::vector<DetectedLine> verticals, horizontals;
    for (const DetectedLine &line : lines) {
        // Lines arrive strongest first, so each list keeps its best nine. A line at 45 degrees
        // joins neither list, and a tenth vertical is dropped because it cannot pass the
        // horizontal test.
        if (verticals.size() < kCandidates && line.verticalDistanceDegrees() <= 38)
            verticals.push_back(line);
        else if (horizontals.size() < kCandidates && std::min(line.angle, kPi - line.angle) * 180 / kPi <= 34)
            horizontals.push_back(line);
    }
    if (verticals.size() < 2)
        return std::nullopt;
    const int candidates = int(verticals.size() + horizontals.size());

    // A surface search without a usable quadrilateral falls through to the vanishing-point method
    // instead of failing.
    if (mode == PhotoPerspectiveAutoMode::surface) {
        if (const std::optional<Quad> quad = surfaceQuadrilateral(verticals, horizontals, width, height))
            return result(*quad, lineCount, surfaceScore(*quad, candidates));
    }
    const VanishingDirection vertical = estimateVanishingDirection(verticals, width, height, true);
    // In verticals mode, or with fewer than two horizontals, the horizontal vanishing point lies
    // at infinity along x (w is 0), so level lines are taken as already parallel.
    const VanishingDirection horizontal = mode != PhotoPerspectiveAutoMode::verticals && horizontals.size() >= 2
        ? estimateVanishingDirection(horizontals, width, height, false)
        : VanishingDirection { { 1, 0, 0 }, 0.72 };
    const std::optional<Quad> quad = rectifiedCrop(horizontal, vertical, width, height, request.ultraWideHint);
    if (!quad)
        return std::nullopt;
    // Confidences 0.81 and 0.72 have the geometric mean 0.764; with 12 candidates the score is
    // 0.72 * 0.764 + 0.28 * 0.75, about 0.76.
    const double b = std::min(1.0, candidates / 16.0);
    const double c = mode == PhotoPerspectiveAutoMode::verticals
        ? vertical.confidence
        : std::sqrt(vertical.confidence * horizontal.confidence);
    return result(*quad, lineCount, std::clamp(0.72 * c + 0.28 * b, 0.18, 0.98));
}

} // namespace perspective_detail
