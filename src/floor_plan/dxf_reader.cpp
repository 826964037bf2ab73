// The streaming pass of DxfDrawing::read: bytes → lines → pairs → entities → primitives.

#include "src/floor_plan/dxf_drawing.h"

#include "contract/cancellation_token.h"

#include <QStringConverter>
#include <QStringView>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <sys/mman.h>

namespace {

// The binary form begins with this sentinel; UTF-8 leaves ASCII as it is, so the bytes tell.
constexpr QByteArrayView kBinarySentinel = "AutoCAD Binary DXF";

// A DWG file begins with its version, "AC" and four digits ("AC1032"), or the "AC1.2" style of the
// oldest releases; no ASCII DXF does (its first line is a group code).
bool isDwg(QByteArrayView bytes)
{
    if (bytes.size() < 6 || !bytes.startsWith("AC"))
        return false;
    for (int i = 2; i < 6; ++i) {
        const char c = bytes[i];
        if (!((c >= '0' && c <= '9') || c == '.'))
            return false;
    }
    return true;
}

// The longest line whose text is kept, in UTF-16 code units: group codes, numbers and names are far
// shorter, so a longer line can only be skipped (a comment, a text value) and reads as an empty one.
constexpr qsizetype kLongestLine = qsizetype(64) * 1024;

// White space as trimming sees it; the byte-order mark counts too.
inline bool isBlank(char16_t c)
{
    if (c < 0x80)
        return c == u' ' || (c >= 0x09 && c <= 0x0D);
    return c == 0xFEFF || QChar(c).isSpace();
}

inline QStringView trimmedLine(QStringView line)
{
    const char16_t *begin = line.utf16();
    const char16_t *end = begin + line.size();
    while (begin < end && isBlank(*begin))
        ++begin;
    while (end > begin && isBlank(end[-1]))
        --end;
    return QStringView(begin, end);
}

// A decimal integer with an optional sign that fits 64 bits; none otherwise.
inline std::optional<qint64> groupCode(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    const quint64 limit = negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = c - u'0';
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? qint64(0 - value) : qint64(value);
}

// A plain decimal number ([+-]digits[.digits][e[+-]digits], at most 63 characters) read without
// QLocale's machinery: both are correctly rounded, so the value is the one QString::toDouble gives.
inline std::optional<double> plainDecimal(QStringView text)
{
    const qsizetype size = text.size();
    if (size == 0 || size > 63)
        return std::nullopt;
    char ascii[64];
    qsizetype i = 0;
    const auto at = [&](qsizetype index) { return index < size ? text[index].unicode() : char16_t(0); };
    const auto digits = [&]() {
        const qsizetype start = i;
        while (at(i) >= u'0' && at(i) <= u'9')
            ++i;
        return i - start;
    };
    if (at(i) == u'+' || at(i) == u'-')
        ++i;
    qsizetype mantissa = digits();
    if (at(i) == u'.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return std::nullopt;
    if (at(i) == u'e' || at(i) == u'E') {
        ++i;
        if (at(i) == u'+' || at(i) == u'-')
            ++i;
        if (digits() == 0)
            return std::nullopt;
    }
    if (i != size)
        return std::nullopt;
    const qsizetype skip = text[0] == u'+' ? 1 : 0;
    for (qsizetype k = skip; k < size; ++k)
        ascii[k - skip] = char(text[k].unicode());
    double value = 0;
    const auto [end, error] = std::from_chars(ascii, ascii + (size - skip), value);
    if (error != std::errc() || end != ascii + (size - skip))
        return std::nullopt;
    return value;
}

// A value as a number: only finite numbers count; NaN stands for "not a number".
inline double numberOf(QStringView text)
{
    if (const std::optional<double> plain = plainDecimal(text))
        return std::isfinite(*plain) ? *plain : std::numeric_limits<double>::quiet_NaN();
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
}

// The drawn types, then those that are only told apart for a refusal's reason, then the rest.
enum class EntityType { line, circle, arc, lwpolyline, polyline, vertex, text, hatch, solid3d, insert, other };

constexpr bool isDrawn(EntityType type)
{
    return type <= EntityType::vertex;
}

EntityType entityTypeOf(QStringView value)
{
    if (value == u"LINE")
        return EntityType::line;
    if (value == u"CIRCLE")
        return EntityType::circle;
    if (value == u"ARC")
        return EntityType::arc;
    if (value == u"LWPOLYLINE")
        return EntityType::lwpolyline;
    if (value == u"POLYLINE")
        return EntityType::polyline;
    if (value == u"VERTEX")
        return EntityType::vertex;
    if (value == u"TEXT" || value == u"MTEXT" || value == u"ATTDEF")
        return EntityType::text;
    if (value == u"HATCH" || value == u"SOLID" || value == u"TRACE" || value == u"WIPEOUT" || value == u"MPOLYGON")
        return EntityType::hatch;
    if (value == u"3DSOLID" || value == u"3DFACE" || value == u"MESH" || value == u"BODY" || value == u"REGION"
        || value.endsWith(u"SURFACE"))
        return EntityType::solid3d;
    if (value == u"INSERT")
        return EntityType::insert;
    return EntityType::other;
}

// Group code 67: 1 puts an entity in paper space (a layout's sheet), absent or 0 in the model.
constexpr qint64 kSpaceCode = 67;

// The only group codes any supported entity reads, each with its slot; -1 for every other code.
inline int readCodeSlot(qint64 code)
{
    switch (code) {
    case 10:
        return 0;
    case 20:
        return 1;
    case 11:
        return 2;
    case 21:
        return 3;
    case 40:
        return 4;
    case 50:
        return 5;
    case 51:
        return 6;
    case 70:
        return 7;
    default:
        return -1;
    }
}
constexpr int kReadCodes = 8;

// Large primitive lists are written once, page by page: huge pages spare a page fault every 4 KiB,
// which costs more than the parsing on some virtual machines.
void adviseHugePages(const void *data, size_t bytes)
{
    constexpr quintptr hugePage = quintptr(2) << 20;
    const quintptr begin = (reinterpret_cast<quintptr>(data) + hugePage - 1) & ~(hugePage - 1);
    const quintptr end = (reinterpret_cast<quintptr>(data) + bytes) & ~(hugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

// The first value of each read code of the open entity: only the first is ever used, so however many
// pairs an entity repeats, it holds this much.
class FirstValues
{
public:
    void clear() { m_seen = 0; }
    // The value of a pair with the code of `slot`: read only when it is the code's first.
    void offer(int slot, QStringView value)
    {
        if (m_seen & (1u << slot))
            return;
        m_seen |= 1u << slot;
        m_numbers[slot] = numberOf(value);
    }
    // None when the code is missing or its first value is not a number.
    std::optional<double> first(qint64 code) const
    {
        const int slot = readCodeSlot(code);
        if (slot < 0 || !(m_seen & (1u << slot)) || std::isnan(m_numbers[slot]))
            return std::nullopt;
        return m_numbers[slot];
    }

private:
    unsigned m_seen = 0;
    std::array<double, kReadCodes> m_numbers {}; // NaN when the value is not a finite number
};

class EntityWalker
{
public:
    // Room for about this many primitives and vertices, so that a large drawing is not copied as it grows.
    EntityWalker(qsizetype expectedPrimitives, qsizetype expectedPolylines, qsizetype expectedVertices)
    {
        reserve(m_primitives, std::max<qsizetype>(expectedPrimitives, 64));
        reserve(m_polylines, std::max<qsizetype>(expectedPolylines, 16));
        reserve(m_vertices, std::max<qsizetype>(expectedVertices, 64));
    }

    struct Result
    {
        std::vector<DxfPrimitive> primitives;
        std::vector<DxfPolyline> polylines;
        std::vector<QPointF> vertices;
    };

    // One (code, trimmed value) pair in file order.
    void pair(qint64 code, QStringView value)
    {
        if (m_sectionPending) {
            m_sectionPending = false;
            m_insideEntities = code == 2 && value == u"ENTITIES";
            m_insideBlocks = code == 2 && value == u"BLOCKS";
        }
        if (code == 0 && value == u"SECTION") {
            dropOpenEntity();
            m_firstValues.clear();
            m_type.reset();
            m_insideEntities = false;
            m_insideBlocks = false;
            m_sectionPending = true;
            return;
        }
        if (code == 0 && value == u"ENDSEC") {
            if (m_insideEntities && m_type)
                completeEntity();
            m_firstValues.clear();
            m_type.reset();
            m_insideEntities = false;
            m_insideBlocks = false;
            return;
        }
        if (m_insideBlocks) {
            blockPair(code, value);
            return;
        }
        if (!m_insideEntities)
            return;
        if (code == 0) {
            if (m_type)
                completeEntity();
            m_firstValues.clear();
            m_spaceRead = false;
            m_paperSpace = false;
            m_type = entityTypeOf(value);
            if (m_type == EntityType::lwpolyline)
                beginLwpolyline();
            return;
        }
        if (code == kSpaceCode && m_type && !m_spaceRead) {
            m_spaceRead = true;
            m_paperSpace = numberOf(value) == 1;
            return;
        }
        // The vertices of an LWPOLYLINE are kept as they come, never held as pairs.
        if (m_type == EntityType::lwpolyline && (code == 10 || code == 20)) {
            lwpolylineCoordinate(code, numberOf(value));
            return;
        }
        // Only the first value of each code that a supported entity reads is kept; the others cannot
        // change the result.
        if (m_type && isDrawn(*m_type)) {
            const int slot = readCodeSlot(code);
            if (slot >= 0)
                m_firstValues.offer(slot, value);
        }
    }

    // The text has ended: an entity still open is dropped, a polyline run ends.
    Result finish()
    {
        dropOpenEntity();
        endPolylineRun();
        return { std::move(m_primitives), std::move(m_polylines), std::move(m_vertices) };
    }

    // Why nothing was drawn, from what the model, the sheets and the blocks held. A plan kept as a
    // block in the model comes first; a model of hatches or texts is that, whatever frame a sheet
    // holds; a plan on a sheet (drawn there, in a layout's own block, or as a block inserted there)
    // outweighs fewer 3D bodies in the model.
    DxfRefusal refusal() const
    {
        const bool sheetPlan = m_paperGeometry > 0 || (m_paperInsert && m_blockGeometry);
        if (modelHolds(EntityType::insert) && m_blockGeometry)
            return DxfRefusal::onlyInBlock;
        if (modelHolds(EntityType::hatch))
            return DxfRefusal::onlyHatches;
        if (modelHolds(EntityType::text))
            return DxfRefusal::onlyText;
        if (sheetPlan && std::max<size_t>(m_paperGeometry, 1) > m_model3d)
            return DxfRefusal::onlyPaperSpace;
        if (modelHolds(EntityType::solid3d))
            return DxfRefusal::only3d;
        if (sheetPlan)
            return DxfRefusal::onlyPaperSpace;
        return DxfRefusal::nothingDrawable;
    }

private:
    std::optional<double> firstDouble(int code) const { return m_firstValues.first(code); }

    // The closed flag: the first group-70 number, rounded, when it fits an integer; 0 otherwise.
    bool closedFlag() const
    {
        const std::optional<double> flags = firstDouble(70);
        if (!flags)
            return false;
        const double rounded = std::round(*flags);
        if (!(rounded >= -9.2e18 && rounded <= 9.2e18))
            return false;
        return (qint64(rounded) & 1) != 0;
    }

    bool modelHolds(EntityType type) const { return (m_modelTypes & (1u << unsigned(type))) != 0; }

    // A pair of the BLOCKS section: whether a named block (not one of the "*" blocks the program
    // makes for layouts, dimensions and hatches) holds drawable geometry; and what the sheets of the
    // layouts that are not active hold, each kept in a block "*Paper_Space0", "*Paper_Space1" …
    void blockPair(qint64 code, QStringView value)
    {
        if (code == 0) {
            m_blockNamePending = value == u"BLOCK";
            if (m_blockNamePending || value == u"ENDBLK") {
                m_namedBlock = false;
                m_sheetBlock = false;
            } else if (m_namedBlock && isDrawn(entityTypeOf(value)) && entityTypeOf(value) != EntityType::vertex) {
                m_blockGeometry = true;
            } else if (m_sheetBlock && isDrawn(entityTypeOf(value)) && entityTypeOf(value) != EntityType::vertex) {
                ++m_paperGeometry;
            } else if (m_sheetBlock && entityTypeOf(value) == EntityType::insert) {
                m_paperInsert = true;
            }
            return;
        }
        if (code == 2 && m_blockNamePending) {
            m_blockNamePending = false;
            m_namedBlock = !value.startsWith(u'*');
            m_sheetBlock = value.startsWith(u"*Paper_Space", Qt::CaseInsensitive);
        }
    }

    void completeEntity()
    {
        const EntityType type = *m_type;
        // Paper space is the sheet around the drawing (frame, legend, title block): never drawn.
        if (m_paperSpace && type != EntityType::vertex) {
            endPolylineRun();
            if (type == EntityType::lwpolyline)
                dropOpenEntity();
            if (isDrawn(type))
                ++m_paperGeometry;
            m_paperInsert = m_paperInsert || type == EntityType::insert;
            return;
        }
        if (!m_paperSpace && type != EntityType::vertex)
            m_modelTypes |= 1u << unsigned(type);
        if (!m_paperSpace && type == EntityType::solid3d)
            ++m_model3d;
        if (m_polylineRun) {
            if (type == EntityType::vertex) {
                const auto x = firstDouble(10);
                const auto y = firstDouble(20);
                if (x && y)
                    addVertex(QPointF(*x, *y));
                return;
            }
            endPolylineRun();
        }
        switch (type) {
        case EntityType::line: {
            const auto x1 = firstDouble(10);
            const auto y1 = firstDouble(20);
            const auto x2 = firstDouble(11);
            const auto y2 = firstDouble(21);
            if (!x1 || !y1 || !x2 || !y2 || (*x1 == *x2 && *y1 == *y2))
                return;
            add(DxfPrimitive::segment({ *x1, *y1 }, { *x2, *y2 }));
            return;
        }
        case EntityType::circle: {
            const auto x = firstDouble(10);
            const auto y = firstDouble(20);
            const auto radius = firstDouble(40);
            if (!x || !y || !radius || *radius <= 0)
                return;
            add(DxfPrimitive::circle({ *x, *y }, *radius));
            return;
        }
        case EntityType::arc: {
            const auto x = firstDouble(10);
            const auto y = firstDouble(20);
            const auto radius = firstDouble(40);
            const auto startAngle = firstDouble(50);
            const auto endAngle = firstDouble(51);
            if (!x || !y || !radius || *radius <= 0 || !startAngle || !endAngle)
                return;
            add(DxfPrimitive::arc({ *x, *y }, *radius, *startAngle, *endAngle));
            return;
        }
        case EntityType::lwpolyline:
            // Its vertices were kept as they came; the flag may follow them.
            addPolyline(m_lwpolyline.firstVertex, closedFlag());
            return;
        case EntityType::polyline:
            m_polylineRun = true;
            m_polylineClosed = closedFlag();
            m_polylineFirstVertex = m_vertices.size();
            return;
        case EntityType::vertex:
        case EntityType::text:
        case EntityType::hatch:
        case EntityType::solid3d:
        case EntityType::insert:
        case EntityType::other:
            return;
        }
    }

    // An LWPOLYLINE starts: a POLYLINE run before it ends here, as it would when the LWPOLYLINE
    // completes, so the primitives keep file order.
    void beginLwpolyline()
    {
        endPolylineRun();
        m_lwpolyline = LwpolylineState();
        m_lwpolyline.firstVertex = m_vertices.size();
    }

    // x (10) waits for its y (20); a y without a pending x, or a value that is not a number, adds nothing.
    void lwpolylineCoordinate(qint64 code, double number)
    {
        LwpolylineState &state = m_lwpolyline;
        if (code == 10) {
            state.pendingX = number;
            return;
        }
        const double x = state.pendingX;
        state.pendingX = std::numeric_limits<double>::quiet_NaN();
        if (std::isnan(x) || std::isnan(number))
            return;
        addVertex(QPointF(x, number));
    }

    // An entity that the text leaves unfinished is dropped, with the vertices an LWPOLYLINE already kept.
    void dropOpenEntity()
    {
        if (m_type == EntityType::lwpolyline && m_lwpolyline.firstVertex <= m_vertices.size())
            m_vertices.resize(m_lwpolyline.firstVertex);
        m_type.reset();
    }

    void endPolylineRun()
    {
        if (!m_polylineRun)
            return;
        m_polylineRun = false;
        addPolyline(m_polylineFirstVertex, m_polylineClosed);
    }

    // The vertices from `firstVertex` on become a polyline; fewer than two give nothing.
    void addPolyline(size_t firstVertex, bool closed)
    {
        const size_t count = m_vertices.size() - firstVertex;
        if (count < 2) {
            m_vertices.resize(firstVertex);
            return;
        }
        if (m_polylines.size() == m_polylines.capacity())
            reserve(m_polylines, qsizetype(m_polylines.capacity()) * 2);
        m_polylines.push_back({ firstVertex, count, m_primitives.size(), closed && count >= 3 });
    }

    template <typename T> static void reserve(std::vector<T> &list, qsizetype capacity)
    {
        list.reserve(size_t(capacity));
        adviseHugePages(list.data(), list.capacity() * sizeof(T));
    }

    void add(const DxfPrimitive &primitive)
    {
        if (m_primitives.size() == m_primitives.capacity())
            reserve(m_primitives, qsizetype(m_primitives.capacity()) * 2);
        m_primitives.push_back(primitive);
    }

    void addVertex(QPointF point)
    {
        if (m_vertices.size() == m_vertices.capacity())
            reserve(m_vertices, qsizetype(m_vertices.capacity()) * 2);
        m_vertices.push_back(point);
    }

    bool m_insideEntities = false;
    bool m_insideBlocks = false;
    bool m_sectionPending = false;
    // The open entity's space code was read, and put it in paper space.
    bool m_spaceRead = false;
    bool m_paperSpace = false;
    // The entity types of the model seen (a bit per EntityType), and drawable geometry seen on a
    // sheet and in a named block.
    unsigned m_modelTypes = 0;
    // Drawable entities seen on sheets, 3D bodies in the model.
    size_t m_paperGeometry = 0;
    size_t m_model3d = 0;
    // A block inserted on a sheet.
    bool m_paperInsert = false;
    bool m_blockGeometry = false;
    bool m_blockNamePending = false;
    bool m_namedBlock = false;
    bool m_sheetBlock = false;
    std::optional<EntityType> m_type;
    FirstValues m_firstValues;
    bool m_polylineRun = false;
    bool m_polylineClosed = false;
    size_t m_polylineFirstVertex = 0;
    struct LwpolylineState
    {
        double pendingX = std::numeric_limits<double>::quiet_NaN(); // NaN: no pending x
        size_t firstVertex = 0;
    };
    LwpolylineState m_lwpolyline;
    std::vector<DxfPrimitive> m_primitives;
    std::vector<DxfPolyline> m_polylines;
    std::vector<QPointF> m_vertices;
};

// Lines two at a time: a code line that is an integer makes a pair with the value line after it;
// otherwise both lines are skipped. A last single line is dropped.
class LinePairer
{
public:
    explicit LinePairer(EntityWalker &walker)
        : m_walker(walker)
    {
    }

    void line(QStringView line)
    {
        const QStringView text = line.size() > kLongestLine ? QStringView() : trimmedLine(line);
        if (!m_haveCodeLine) {
            m_code = groupCode(text);
            m_haveCodeLine = true;
            return;
        }
        m_haveCodeLine = false;
        if (m_code)
            m_walker.pair(*m_code, text);
    }

private:
    EntityWalker &m_walker;
    bool m_haveCodeLine = false;
    std::optional<qint64> m_code;
};

// Where a chunk may end: before a byte that does not continue a UTF-8 sequence, so that decoding the
// chunks one by one gives the text that decoding the whole would.
qsizetype chunkEnd(QByteArrayView bytes, qsizetype from, qsizetype chunkBytes)
{
    qsizetype end = std::min(bytes.size(), from + std::max<qsizetype>(4, chunkBytes));
    if (end == bytes.size())
        return end;
    for (int back = 0; back < 4 && end - back > from; ++back) {
        if ((quint8(bytes[end - back]) & 0xC0) != 0x80)
            return end - back;
    }
    return end;
}

} // namespace

DxfDrawing DxfDrawing::read(QByteArrayView bytes, qsizetype chunkBytes, const CancelCheck &cancelled)
{
    if (bytes.startsWith(kBinarySentinel))
        throw FloorPlanImportException(FloorPlanImportFailure::unsupportedDxf, dxfRefusalText(DxfRefusal::binary));
    if (isDwg(bytes))
        throw FloorPlanImportException(FloorPlanImportFailure::unsupportedDwg, dxfRefusalText(DxfRefusal::dwg));

    // Each chunk is decoded on its own, as the whole text would be: only the first may lose a
    // leading byte-order mark, as QString::fromUtf8 drops it.
    QStringDecoder firstDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QStringDecoder laterDecoder(
        QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // Room for as many primitives, polylines and vertices as the bytes can hold at most (a CIRCLE
    // takes at least 24 bytes of text, an LWPOLYLINE 33, a vertex 10): the lists never grow by
    // copying, which would hold them twice. Room costs address space, not memory, until it is used.
    EntityWalker walker(bytes.size() / 24, bytes.size() / 33, bytes.size() / 10);
    LinePairer pairer(walker);

    // Decoded text: the unfinished line of the previous chunk, then the new chunk.
    QString text;
    qsizetype carried = 0;
    bool skipLineFeed = false; // the previous chunk ended in a carriage return
    // The unfinished line outgrew kLongestLine: its text is dropped, the line reads as an empty one.
    bool overlong = false;
    for (qsizetype from = 0; from < bytes.size();) {
        if (cancelled && cancelled())
            throw OperationCancelledException();
        const qsizetype end = chunkEnd(bytes, from, chunkBytes);
        const QByteArrayView piece = bytes.sliced(from, end - from);
        QStringDecoder &decoder = from == 0 ? firstDecoder : laterDecoder;
        from = end;
        // Grown by doubling, so that a line carried over many chunks is not copied for each of them.
        const qsizetype needed = carried + decoder.requiredSpace(piece.size());
        if (needed > text.capacity())
            text.reserve(std::max(needed, 2 * text.capacity()));
        text.resize(needed);
        QChar *const decodedEnd = decoder.appendToBuffer(text.data() + carried, piece);
        const char16_t *const data = reinterpret_cast<const char16_t *>(text.constData());
        const qsizetype size = decodedEnd - text.constData();
        qsizetype lineStart = 0;
        // The carried text holds no line break: the search goes on where it stopped.
        qsizetype i = carried;
        if (skipLineFeed && carried == 0 && size > 0 && data[0] == u'\n')
            lineStart = i = 1;
        skipLineFeed = false;
        for (; i < size; ++i) {
            const char16_t c = data[i];
            if (c != u'\n' && c != u'\r')
                continue;
            pairer.line(overlong ? QStringView() : QStringView(data + lineStart, data + i));
            overlong = false;
            if (c == u'\r') {
                if (i + 1 < size) {
                    if (data[i + 1] == u'\n')
                        ++i;
                } else {
                    skipLineFeed = true;
                }
            }
            lineStart = i + 1;
        }
        carried = size - lineStart;
        if (carried > kLongestLine) {
            overlong = true;
            carried = 0;
        } else if (carried > 0 && lineStart > 0) {
            std::copy(data + lineStart, data + size, text.data());
        }
    }
    if (overlong)
        pairer.line(QStringView());
    else if (carried > 0)
        pairer.line(QStringView(text.constData(), carried));

    EntityWalker::Result read = walker.finish();
    if (read.primitives.empty() && read.polylines.empty())
        throw FloorPlanImportException(FloorPlanImportFailure::unsupportedDxf, dxfRefusalText(walker.refusal()));
    return DxfDrawing(std::move(read.primitives), std::move(read.polylines), std::move(read.vertices));
}
