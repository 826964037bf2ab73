#pragma once

// The pixel analysis of automatic perspective detection, run on a worker. Only the detector and
// its tests include this header.
#include "perspective/perspective_quad_detail.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace perspective_detail {

// What the worker receives: the analysed photo as RGBA bytes, row by row from the top.
struct PerspectiveDetectionRequest
{
    int width = 0;
    int height = 0;
    QByteArray rgba;
    // "auto", "verticals" or "surface"; any other name counts as "auto".
    QString mode;
    bool ultraWideHint = false;
};

struct PerspectiveDetectionResult
{
    // topLeft x, y, topRight x, y, bottomRight x, y, bottomLeft x, y as fractions of the photo.
    std::array<double, 8> corners {};
    double score = 0;
    int lineCount = 0;
};

struct EdgePixel
{
    int x = 0;
    int y = 0;
    int gx = 0;
    int gy = 0;
    int magnitude = 0;
};

// The strong-edge threshold is never below this magnitude.
inline constexpr int kStrongEdgeFloor = 38;

struct EdgeMap
{
    // Pixels that may be strong edges (magnitude kStrongEdgeFloor or more), in row-major order.
    std::vector<EdgePixel> pixels;
    // Edge pixels: magnitude 24 or more.
    size_t edgeCount = 0;
    std::array<std::uint32_t, 256> histogram {};
};

// Grey, 3x3 blur and Sobel gradient, with integer arithmetic on one byte per pixel.
EdgeMap edgeMap(const uchar *rgba, int width, int height);
// The first magnitude 1..255 at which the histogram's running count reaches the fraction; 255 if none.
int percentileThreshold(const std::array<std::uint32_t, 256> &histogram, double fraction);
// The strong-edge magnitude: the 80th percentile (83rd for ultra-wide photos), clamped to 38..150.
int strongEdgeThreshold(const std::array<std::uint32_t, 256> &histogram, bool ultraWide);
// A Hough vote's weight at a pixel: 1, or less towards the corners of an ultra-wide photo.
double houghVoteWeight(int x, int y, int width, int height, bool ultraWide);
std::vector<DetectedLine> houghLines(const std::vector<EdgePixel> &pixels, int width, int height, bool ultraWide);
// Distance of two line angles, 0..π/2.
double angleDistance(double a, double b);
double surfaceScore(const Quad &quad, int lineCount);
std::optional<PerspectiveDetectionResult> detectPerspective(const PerspectiveDetectionRequest &request);

} // namespace perspective_detail
