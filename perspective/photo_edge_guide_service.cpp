/*
 * Snaps a hand-marked segment to the straight image edge beside it. The detector validates the
 * guide, then decodes a reduced photo on a worker and passes its RGBA pixels to the fit. The fit
 * looks across the segment at 80 stations for the strongest brightness step, finds the line that
 * most of those steps agree on, and refines it by least squares. Failed checks along the way give
 * no result instead of a doubtful edge, while an unreadable photo throws.
 */
#include "perspective/photo_edge_guide_service.h"

#include "contract/model_errors.h"
#include "rendering/viewer_image_decoder.h"
#include "src/package/run_on_worker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kStations = 80;
// Of the 80 stations, 48 must show a step and 47 must agree on one line, since the inlier count is
// compared with 46.4.
constexpr int kMinimumSamples = 48;
constexpr double kMinimumInliers = 46.4;
// In radians; equal to 12 degrees.
constexpr double kLargestTurn = 0.20943951023931953;

// A brightness step found at one station: t is the fraction of the way from start to end, s the
// signed offset in pixels along the segment's normal, strength the contrast in gray levels.
struct EdgeSample
{
    double t = 0;
    double s = 0;
    double strength = 0;
};

} // namespace

QSize photoEdgeWorkingSize(QSize size)
{
    // The factor is capped at 1, so small photos keep their size: 4000 × 3000 gives 0.3 and 1200 ×
    // 900, while 800 × 600 stays as it is.
    const double k = std::min(1.0, 1200.0 / std::max(size.width(), size.height()));
    return { std::max(1, int(std::round(size.width() * k))), std::max(1, int(std::round(size.height() * k))) };
}

std::optional<PhotoEdgeGuide> fitPhotoEdge(const PhotoEdgeInput &input)
{
    const int w = input.width;
    const int h = input.height;
    // The byte count is checked here because the gray lookup below reads the buffer without
    // further checks.
    if (w < 32 || h < 32 || input.rgba.size() < qsizetype(w) * h * 4)
        return std::nullopt;
    const PhotoEdgeGuide &guide = input.guide;
    const double x0 = guide.start.x * (w - 1), y0 = guide.start.y * (h - 1);
    const double x1 = guide.end.x * (w - 1), y1 = guide.end.y * (h - 1);
    const double dx = x1 - x0, dy = y1 - y0;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (!(length >= 35))
        return std::nullopt;
    // Unit normal of the segment; offsets along it are therefore in pixels.
    const double nx = -dy / length, ny = dx / length;
    // The search reaches 3.5% of the shorter side, at most 28 pixels: 14 for a 600 × 400 image, 28
    // for 1200 × 900.
    const double radius = std::min(28.0, 0.035 * std::min(w, h));
    const auto *pixels = reinterpret_cast<const uchar *>(input.rgba.constData());
    const auto gray = [&](double x, double y) {
        const int px = std::clamp(int(std::round(x)), 0, w - 1);
        const int py = std::clamp(int(std::round(y)), 0, h - 1);
        const uchar *p = pixels + (qsizetype(py) * w + px) * 4;
        return (77.0 * p[0] + 150.0 * p[1] + 29.0 * p[2]) / 256.0;
    };

    std::vector<EdgeSample> samples;
    samples.reserve(kStations);
    for (int k = 0; k < kStations; ++k) {
        // Stations run from 0.04 to 0.96 of the segment, leaving out its very ends.
        const double t = 0.04 + 0.92 * k / (kStations - 1);
        const double bx = x0 + dx * t, by = y0 + dy * t;
        double bestScore = 0;
        std::optional<EdgeSample> best;
        for (int step = 0;; ++step) {
            const double s = -radius + 0.75 * step;
            if (s > radius)
                break;
            const double px = bx + s * nx, py = by + s * ny;
            // The margin of 3 keeps both contrast samples, 2 pixels to either side, inside the
            // image; clamped samples would distort the difference.
            if (!(px >= 3 && px < w - 3 && py >= 3 && py < h - 3))
                continue;
            const double strength = std::abs(gray(px + 2 * nx, py + 2 * ny) - gray(px - 2 * nx, py - 2 * ny));
            // Nearer steps are preferred: a contrast of 40 at the full radius scores 26 and loses
            // to 27 on the marked line. The minimum of 10 below is tested on the unweighted
            // strength.
            const double score = strength * (1 - 0.35 * std::abs(s / radius));
            if (score > bestScore) {
                bestScore = score;
                best = EdgeSample { t, s, strength };
            }
        }
        if (best && best->strength >= 10)
            samples.push_back(*best);
    }
    const int count = int(samples.size());
    if (count < kMinimumSamples)
        return std::nullopt;

    // Slopes are offset pixels per whole segment, so the 12 degree limit scales with length: about
    // 106 pixels for a segment of 500.
    const double largestSlope = length * std::tan(kLargestTurn);
    std::vector<int> bestInliers;
    std::vector<int> inliers;
    for (int i = 0; i < count - 1; i += 3) {
        // Samples are in rising order of t, so starting 8 further on keeps the pair apart and the
        // slope's divisor above zero. Trying each third sample limits the number of pairs.
        for (int j = i + 8; j < count; j += 3) {
            const double slope = (samples[j].s - samples[i].s) / (samples[j].t - samples[i].t);
            if (std::abs(slope) > largestSlope)
                continue;
            const double intercept = samples[i].s - slope * samples[i].t;
            inliers.clear();
            for (int k = 0; k < count; ++k) {
                if (std::abs(samples[k].s - intercept - slope * samples[k].t) <= 2.5)
                    inliers.push_back(k);
            }
            if (inliers.size() > bestInliers.size())
                bestInliers = inliers;
        }
    }
    if (double(bestInliers.size()) < kMinimumInliers)
        return std::nullopt;
    // Inliers were gathered in order of t, so the first and last give their extent. They must
    // cover 70% of the segment; a short stretch says little about its direction.
    if (samples[bestInliers.back()].t - samples[bestInliers.front()].t < 0.7)
        return std::nullopt;

    double st = 0, ss = 0, stt = 0, sts = 0;
    for (const int k : bestInliers) {
        st += samples[k].t;
        ss += samples[k].s;
        stt += samples[k].t * samples[k].t;
        sts += samples[k].t * samples[k].s;
    }
    const double n = double(bestInliers.size());
    // Least squares line s = m·t + c over the inliers. The extent checked above keeps the divisor
    // from being zero.
    const double m = (n * sts - st * ss) / (n * stt - st * st);
    const double c = (ss - st * m) / n;
    // c is the offset at the start and c + m the offset at the end; both have to stay within the
    // searched band.
    if (!std::isfinite(m) || !std::isfinite(c) || std::abs(c) > radius || std::abs(c + m) > radius)
        return std::nullopt;

    // Each end moves only along the normal, so start and end keep their order, and pixels turn
    // back into fractions by the same width − 1 and height − 1 used above.
    const PhotoEdgeGuide refined {
        .axis = guide.axis,
        .start = { (x0 + nx * c) / (w - 1), (y0 + ny * c) / (h - 1) },
        .end = { (x1 + nx * (c + m)) / (w - 1), (y1 + ny * (c + m)) / (h - 1) },
    };
    try {
        refined.validate();
    } catch (const FormatException &) {
        // Moved ends that no longer validate count as no edge found, not as an error of the
        // caller.
        return std::nullopt;
    }
    return refined;
}

QCoro::Task<std::optional<PhotoEdgeGuide>> LocalPhotoEdgeGuideDetector::detect(
    PhotoEdgeGuide guide, QByteArray photoBytes) const
{
    guide.validate();
    // The codec's reads run on a worker too, so that a large photo never holds up the UI thread.
    auto fitting = runOnWorker([guide, photoBytes = std::move(photoBytes)]() -> std::optional<PhotoEdgeGuide> {
        const std::optional<QSize> size = readViewerImageSize(photoBytes);
        if (!size)
            throw FormatException(QStringLiteral("Fotografije ni mogoče prebrati."));
        const QSize working = photoEdgeWorkingSize(*size);
        ViewerDecodedImage decoded
            = decodeViewerImage(photoBytes, { .width = working.width(), .height = working.height() });
        if (!decoded.isLoaded())
            throw FormatException(QStringLiteral("Fotografije ni mogoče prebrati."));
        QImage pixels = decoded.image.convertToFormat(QImage::Format_RGBA8888);
        decoded = {};
        if (pixels.isNull())
            return std::nullopt;
        // The size comes from the decoded image itself, not from the requested size, so it matches
        // the rows copied below.
        PhotoEdgeInput input { .width = pixels.width(), .height = pixels.height(), .rgba = {}, .guide = guide };
        input.rgba.resize(qsizetype(input.width) * input.height * 4);
        // Rows are copied one by one because a QImage's stride may exceed width × 4, while the fit
        // expects rows without gaps.
        for (int y = 0; y < input.height; ++y)
            std::memcpy(
                input.rgba.data() + qsizetype(y) * input.width * 4, pixels.constScanLine(y), size_t(input.width) * 4);
        return fitPhotoEdge(input);
    });
    co_return co_await fitting;
}
