/*
 * Summarizes the polyline that one line belongs to: its segment count, measured total, closedness
 * and, where possible, its area. Lines are linked through shared node ids, never through nearby
 * coordinates. An index from node id to line indices drives both the search for the chain and the
 * later walk around the loop. The chain is sorted between these two steps because the walk looks
 * lines up in it by binary search. The area is computed in normalized units and then scaled to
 * millimetres.
 */
#include "contract/polyline_summary.h"

#include "contract/contract_support.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <vector>

using contract_support::distance;

namespace {

using NodeIndex = QHash<QString, QList<qsizetype>>;

// A line joins chains only when it is not an orthogonal dimension and has both node ids.
bool isLinkable(const MeasurementLine &line)
{
    // Later code dereferences both node ids unchecked, so everything that enters the index or the
    // chain must pass this test first.
    return !line.isOrthogonalDimension && line.startNodeId && line.endNodeId;
}

// Node id -> indices of the linkable lines that start or end there, in document order.
NodeIndex buildNodeIndex(const QList<MeasurementLine> &lines)
{
    NodeIndex index;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const MeasurementLine &line = lines[i];
        if (!isLinkable(line))
            continue;
        index[*line.startNodeId].append(i);
        index[*line.endNodeId].append(i);
    }
    return index;
}

// Depth-first search with an explicit stack, so a long chain does not deepen the call stack. The
// selected line must be linkable; its neighbours are, since they come from the index.
QSet<qsizetype> findChain(const QList<MeasurementLine> &lines, const NodeIndex &nodeIndex, qsizetype selected)
{
    QSet<qsizetype> visited;
    std::vector<qsizetype> stack { selected };
    while (!stack.empty()) {
        const qsizetype current = stack.back();
        stack.pop_back();
        // A line can be pushed more than once before it is visited, for example from both of its
        // nodes.
        if (visited.contains(current))
            continue;
        visited.insert(current);
        const MeasurementLine &line = lines[current];
        for (const QString &node : { *line.startNodeId, *line.endNodeId }) {
            for (const qsizetype neighbour : nodeIndex.value(node)) {
                if (!visited.contains(neighbour))
                    stack.push_back(neighbour);
            }
        }
    }
    return visited;
}

// Takes a copy because sorting reorders it. 4900, 5000 and 5200 give 5000; adding 9000 gives 5100,
// the mean of the middle two, so one odd scale has little pull.
std::optional<double> median(std::vector<double> values)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return values[middle];
    return (values[middle - 1] + values[middle]) / 2;
}

// The loop's corners in walking order, starting at the node id that sorts first and always taking
// the unused line with the smallest index; none when the walk does not close over every line.
std::optional<QList<NormalizedPoint>> orderedLoop(const QList<MeasurementLine> &lines,
    const std::vector<qsizetype> &chain, const NodeIndex &nodeIndex, const QHash<QString, NormalizedPoint> &nodePoints)
{
    QStringList nodes = nodePoints.keys();
    if (nodes.isEmpty())
        return std::nullopt;
    std::sort(nodes.begin(), nodes.end());
    const QString startNode = nodes.first();

    QList<NormalizedPoint> vertices { nodePoints.value(startNode) };
    QString current = startNode;
    QSet<qsizetype> used;
    const auto chainSize = qsizetype(chain.size());
    while (true) {
        // Every pass either uses up one more line or returns, so the walk ends. A square A-B, B-C,
        // C-D, D-A gives the corners A, B, C, D and is back at A when all four lines are used.
        if (used.size() == chainSize) {
            if (current == startNode && vertices.size() > 2)
                return vertices;
            return std::nullopt;
        }
        std::optional<qsizetype> next;
        for (const qsizetype candidate : nodeIndex.value(current)) {
            if (used.contains(candidate) || !std::binary_search(chain.begin(), chain.end(), candidate))
                continue;
            if (!next || candidate < *next)
                next = candidate;
        }
        if (!next)
            return std::nullopt;
        used.insert(*next);
        const MeasurementLine &line = lines[*next];
        current = *line.startNodeId == current ? *line.endNodeId : *line.startNodeId;
        // The last line should lead back to the start, whose corner is already listed, so it is
        // not appended again; the check at the top decides.
        if (used.size() == chainSize)
            continue;
        if (current == startNode)
            return std::nullopt; // closed too early
        const auto point = nodePoints.constFind(current);
        if (point == nodePoints.constEnd())
            return std::nullopt;
        vertices.append(*point);
    }
}

// The modulo joins the last corner to the first. Corners (0,0), (0.2,0), (0.2,0.1), (0,0.1) sum to
// 0.04, giving 0.02. The absolute value makes the walking direction irrelevant.
double shoelaceArea(const QList<NormalizedPoint> &vertices)
{
    const qsizetype count = vertices.size();
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const NormalizedPoint &a = vertices[i];
        const NormalizedPoint &b = vertices[(i + 1) % count];
        sum += a.x * b.y - b.x * a.y;
    }
    return sum == 0 ? 0.0 : std::fabs(sum) / 2;
}

} // namespace

std::optional<SketchPolylineSummary> polylineSummaryForLine(const MeasurementDocument &document, qsizetype lineIndex)
{
    const QList<MeasurementLine> &lines = document.lines;
    if (lineIndex < 0 || lineIndex >= lines.size() || !isLinkable(lines[lineIndex]))
        return std::nullopt;

    const NodeIndex nodeIndex = buildNodeIndex(lines);
    const QSet<qsizetype> chainSet = findChain(lines, nodeIndex, lineIndex);
    if (chainSet.size() < 2)
        return std::nullopt;
    std::vector<qsizetype> chain(chainSet.begin(), chainSet.end());
    std::sort(chain.begin(), chain.end());

    QHash<QString, int> degrees;
    QHash<QString, NormalizedPoint> nodePoints;
    std::vector<double> measuredValues;
    std::vector<double> scales;
    for (const qsizetype index : chain) {
        const MeasurementLine &line = lines[index];
        ++degrees[*line.startNodeId];
        ++degrees[*line.endNodeId];
        nodePoints.insert(*line.startNodeId, line.start);
        nodePoints.insert(*line.endNodeId, line.end);
        if (line.valueMm) {
            measuredValues.push_back(*line.valueMm);
            const double length = distance(line.start, line.end);
            // A line of zero length has no scale and would divide by zero. Its value still counts
            // in the total and in measuredCount.
            if (length > 0)
                scales.push_back(*line.valueMm / length);
        }
    }

    const auto chainSize = qsizetype(chain.size());
    const bool everyNodeJoinsTwo
        = std::all_of(degrees.cbegin(), degrees.cend(), [](int degree) { return degree == 2; });
    // A loop has as many nodes as lines, each of degree 2. Three lines in an open path have four
    // nodes, and the two outer ones have degree 1.
    const bool closed = everyNodeJoinsTwo && degrees.size() == chainSize;

    SketchPolylineSummary summary;
    summary.segmentCount = int(chainSize);
    summary.measuredCount = int(measuredValues.size());
    summary.closed = closed;
    if (!measuredValues.empty()) {
        double total = 0.0;
        for (const double value : measuredValues)
            total += value;
        summary.totalMm = total;
    }
    if (closed && summary.measuredCount == summary.segmentCount) {
        const std::optional<double> scale = median(scales);
        const std::optional<QList<NormalizedPoint>> loop = orderedLoop(lines, chain, nodeIndex, nodePoints);
        // The scale is per length, so it applies twice: 0.02 at 5000 mm per unit is 500000 square
        // mm. Two lines joining the same two nodes count as closed but get no area, as a loop
        // needs more than two corners.
        if (loop && scale)
            summary.areaMm2 = shoelaceArea(*loop) * *scale * *scale;
    }
    return summary;
}
