#pragma once

// Anti-aliased strokes of one ink as an 8-bit coverage mask, the rasteriser of DXF drawings. A
// stroke is a capsule: the points within half the pen's width of its segment, round at both ends.
// A pixel's coverage follows the distance of its centre from the segment, smoothed over one pixel;
// where strokes meet, the higher one stays, as when one path of one colour is filled.
//
// Reentrant: one mask per image, used on one thread.

#include <QImage>
#include <QPointF>

#include <algorithm>
#include <array>
#include <cmath>

class CoverageMask
{
public:
    CoverageMask(QImage &mask, double penWidth)
        : m_bits(mask.bits())
        , m_stride(mask.bytesPerLine())
        , m_width(mask.width())
        , m_height(mask.height())
        , m_outer(penWidth / 2 + 0.5)
        , m_steps(double(kCoverageSteps) / (m_outer * m_outer))
    {
        // Coverage by squared distance: no square root per pixel.
        const double inner = std::max(0.0, penWidth / 2 - 0.5);
        for (int step = 0; step <= kCoverageSteps; ++step) {
            const double distance = std::sqrt((step + 0.5) / m_steps);
            m_coverage[step] = distance <= inner ? 255 : uchar(std::clamp((m_outer - distance) * 255 + 0.5, 0.0, 255.0));
        }
        m_coverage[kCoverageSteps] = 0;
    }

    // About the pixels `stroke` visits, without drawing. Each row is cut to the smaller of two spans:
    // the segment's part within reach of the row, widened by the reach on both sides, and the span
    // within reach of the segment's line. Summed over the rows the capsule reaches (dy + 2 reach),
    // the first gives 2 reach (dx + dy + 2 reach), since every point of the segment is within reach
    // of 2 reach rows; the second gives (dy + 2 reach) 2 reach length / dy. The smaller of the sums
    // bounds the pixels from above and follows them closely for any direction: a nearly level
    // segment costs what a level one does.
    static double visits(QPointF a, QPointF b, double penWidth)
    {
        const double outer = penWidth / 2 + 0.5;
        const double dx = std::abs(b.x() - a.x());
        const double dy = std::abs(b.y() - a.y());
        double width = dx + dy + 2 * outer;
        if (dy > 0)
            width = std::min(width, (dy + 2 * outer) * std::hypot(dx, dy) / dy);
        return 2 * outer * width;
    }

    // Draws the stroke from `a` to `b`; returns how many pixels it visited.
    qint64 stroke(QPointF a, QPointF b)
    {
        const double ax = a.x();
        const double ay = a.y();
        const double dx = b.x() - ax;
        const double dy = b.y() - ay;
        const double length2 = dx * dx + dy * dy;
        const double inverse = length2 > 0 ? 1 / length2 : 0;
        const double outer = m_outer;
        const double inverseDy = dy != 0 ? 1 / dy : 0;
        // Half the span within reach of the segment's line, across a row.
        const double halfSpan = outer * std::sqrt(length2) * std::abs(inverseDy);
        const int firstRow = pixelAtOrAfter(std::min(ay, b.y()) - outer, m_height);
        const int lastRow = pixelAtOrBefore(std::max(ay, b.y()) + outer, m_height);
        qint64 visited = 0;
        for (int row = firstRow; row <= lastRow; ++row) {
            const double py = row + 0.5 - ay;
            // The x extent of the segment's part within reach of this row, cut to the span within reach
            // of its line; a level segment reaches along its whole length.
            double left = std::min(ax, b.x()) - outer;
            double right = std::max(ax, b.x()) + outer;
            if (dy != 0) {
                const double near = ax + std::clamp((py - outer) * inverseDy, 0.0, 1.0) * dx;
                const double far = ax + std::clamp((py + outer) * inverseDy, 0.0, 1.0) * dx;
                const double crossing = ax + py * dx * inverseDy;
                left = std::max(std::min(near, far) - outer, crossing - halfSpan);
                right = std::min(std::max(near, far) + outer, crossing + halfSpan);
            }
            const int firstColumn = pixelAtOrAfter(left, m_width);
            const int lastColumn = pixelAtOrBefore(right, m_width);
            visited += std::max(0, lastColumn - firstColumn + 1);
            uchar *line = m_bits + qsizetype(row) * m_stride;
            for (int column = firstColumn; column <= lastColumn; ++column) {
                const double px = column + 0.5 - ax;
                const double t = std::clamp((px * dx + py * dy) * inverse, 0.0, 1.0);
                const double ex = px - t * dx;
                const double ey = py - t * dy;
                const double step = std::min((ex * ex + ey * ey) * m_steps, double(kCoverageSteps));
                line[column] = std::max(line[column], m_coverage[int(step)]);
            }
        }
        return visited;
    }

private:
    static constexpr int kCoverageSteps = 2048;

    // The first and the last pixel whose centre lies at or after, at or before `edge`, within [0, size).
    static int pixelAtOrAfter(double edge, int size)
    {
        return int(std::clamp(std::ceil(edge - 0.5), 0.0, double(size)));
    }
    static int pixelAtOrBefore(double edge, int size)
    {
        return int(std::clamp(std::floor(edge - 0.5), -1.0, double(size - 1)));
    }

    uchar *m_bits;
    qsizetype m_stride;
    int m_width;
    int m_height;
    double m_outer;
    double m_steps; // coverage steps per squared pixel of distance
    std::array<uchar, kCoverageSteps + 1> m_coverage {};
};
