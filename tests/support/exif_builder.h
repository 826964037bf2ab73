#pragma once

// Hand-made EXIF blocks and JPEG streams for tests of photo metadata: a TIFF structure with IFD0
// and, when they hold tags, the Exif and GPS directories, in either byte order.
#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <array>
#include <bit>
#include <map>

namespace exif_fixtures {

enum class ByteOrder { littleEndian, bigEndian };
enum class Directory { ifd0, exif, gps };

// TIFF field types.
enum FieldType : quint16 {
    byteType = 1,
    asciiType = 2,
    shortType = 3,
    longType = 4,
    rationalType = 5,
    undefinedType = 7,
    slongType = 9,
    srationalType = 10,
    floatType = 11,
    doubleType = 12,
};

// Numerator and denominator, stored as 32-bit values (signed for signed rationals).
struct Rational
{
    qint64 numerator = 0;
    qint64 denominator = 1;
};

inline const QByteArray kExifHeader("Exif\0\0", 6);

class ExifBuilder
{
public:
    static constexpr quint16 kExifPointerTag = 0x8769;
    static constexpr quint16 kGpsPointerTag = 0x8825;

    explicit ExifBuilder(ByteOrder order = ByteOrder::littleEndian)
        : m_order(order)
    {
    }

    // The bytes as they are, followed by one NUL.
    ExifBuilder &ascii(Directory directory, quint16 tag, const QByteArray &text)
    {
        return raw(directory, tag, asciiType, quint32(text.size() + 1), text + '\0');
    }
    ExifBuilder &bytes(Directory directory, quint16 tag, const QList<quint8> &values)
    {
        QByteArray data;
        for (quint8 v : values)
            data.append(char(v));
        return raw(directory, tag, byteType, quint32(values.size()), data);
    }
    ExifBuilder &shorts(Directory directory, quint16 tag, const QList<quint16> &values)
    {
        QByteArray data;
        for (quint16 v : values)
            data += u16(v);
        return raw(directory, tag, shortType, quint32(values.size()), data);
    }
    ExifBuilder &longs(Directory directory, quint16 tag, const QList<quint32> &values)
    {
        QByteArray data;
        for (quint32 v : values)
            data += u32(v);
        return raw(directory, tag, longType, quint32(values.size()), data);
    }
    ExifBuilder &rationals(Directory directory, quint16 tag, const QList<Rational> &values)
    {
        return raw(directory, tag, rationalType, quint32(values.size()), rationalBytes(values));
    }
    ExifBuilder &srationals(Directory directory, quint16 tag, const QList<Rational> &values)
    {
        return raw(directory, tag, srationalType, quint32(values.size()), rationalBytes(values));
    }
    ExifBuilder &doubles(Directory directory, quint16 tag, const QList<double> &values)
    {
        QByteArray data;
        for (double v : values) {
            const quint64 bits = std::bit_cast<quint64>(v);
            data += u32(quint32(m_order == ByteOrder::bigEndian ? bits >> 32 : bits));
            data += u32(quint32(m_order == ByteOrder::bigEndian ? bits : bits >> 32));
        }
        return raw(directory, tag, doubleType, quint32(values.size()), data);
    }
    // A field with its value bytes already in the block's byte order.
    ExifBuilder &raw(Directory directory, quint16 tag, quint16 type, quint32 count, const QByteArray &value)
    {
        m_fields[index(directory)][tag] = Field { type, count, value };
        return *this;
    }

    ByteOrder order() const { return m_order; }

    // Header, IFD0, then the Exif and GPS directories that hold tags, each followed by the values
    // that do not fit in its entries; IFD0 points at the other two.
    QByteArray tiff() const
    {
        std::array<std::map<quint16, Field>, 3> fields = m_fields;
        const bool hasExif = !fields[index(Directory::exif)].empty();
        const bool hasGps = !fields[index(Directory::gps)].empty();
        if (hasExif)
            fields[0][kExifPointerTag] = Field { longType, 1, u32(0) };
        if (hasGps)
            fields[0][kGpsPointerTag] = Field { longType, 1, u32(0) };

        std::array<quint32, 3> offsets {};
        quint32 offset = 8;
        for (int d = 0; d < 3; ++d) {
            if (d > 0 && fields[d].empty())
                continue;
            offsets[d] = offset;
            offset += quint32(2 + 12 * fields[d].size() + 4);
            for (const auto &[tag, field] : fields[d])
                offset += quint32(outOfLineSize(field));
        }
        if (hasExif)
            fields[0][kExifPointerTag].value = u32(offsets[index(Directory::exif)]);
        if (hasGps)
            fields[0][kGpsPointerTag].value = u32(offsets[index(Directory::gps)]);

        QByteArray out = m_order == ByteOrder::littleEndian ? QByteArray("II") : QByteArray("MM");
        out += u16(42);
        out += u32(8);
        for (int d = 0; d < 3; ++d) {
            if (d > 0 && fields[d].empty())
                continue;
            quint32 dataOffset = offsets[d] + quint32(2 + 12 * fields[d].size() + 4);
            QByteArray data;
            out += u16(quint16(fields[d].size()));
            for (const auto &[tag, field] : fields[d]) {
                out += u16(tag);
                out += u16(field.type);
                out += u32(field.count);
                if (field.value.size() <= 4) {
                    out += field.value + QByteArray(4 - field.value.size(), '\0');
                } else {
                    out += u32(dataOffset + quint32(data.size()));
                    data += field.value;
                    if (field.value.size() % 2 != 0)
                        data += '\0';
                }
            }
            out += u32(0);
            out += data;
        }
        return out;
    }

    // The payload of the APP1 segment: "Exif\0\0" and the TIFF structure.
    QByteArray exifPayload() const { return kExifHeader + tiff(); }

    QByteArray u16(quint16 v) const
    {
        QByteArray b(2, '\0');
        if (m_order == ByteOrder::bigEndian)
            qToBigEndian(v, b.data());
        else
            qToLittleEndian(v, b.data());
        return b;
    }
    QByteArray u32(quint32 v) const
    {
        QByteArray b(4, '\0');
        if (m_order == ByteOrder::bigEndian)
            qToBigEndian(v, b.data());
        else
            qToLittleEndian(v, b.data());
        return b;
    }

private:
    struct Field
    {
        quint16 type = 0;
        quint32 count = 0;
        QByteArray value;
    };

    static int index(Directory directory) { return int(directory); }
    static qsizetype outOfLineSize(const Field &field)
    {
        return field.value.size() <= 4 ? 0 : field.value.size() + field.value.size() % 2;
    }
    QByteArray rationalBytes(const QList<Rational> &values) const
    {
        QByteArray data;
        for (const Rational &r : values)
            data += u32(quint32(r.numerator)) + u32(quint32(r.denominator));
        return data;
    }

    ByteOrder m_order;
    std::array<std::map<quint16, Field>, 3> m_fields;
};

// One marker segment: 0xFF, the marker, the big-endian length (counting itself) and the payload.
inline QByteArray jpegSegment(quint8 marker, const QByteArray &payload)
{
    const int length = int(payload.size()) + 2;
    QByteArray segment;
    segment += char(0xFF);
    segment += char(marker);
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    return segment + payload;
}

inline QByteArray jfifSegment()
{
    return jpegSegment(0xE0, QByteArray("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
}

// A JPEG stream: start of image, the given header segments, a start of scan with `scanBytes`
// bytes of image data, and end of image. The image data is not a real picture.
inline QByteArray jpegStream(const QList<QByteArray> &segments, qsizetype scanBytes = 64)
{
    QByteArray jpeg("\xFF\xD8", 2);
    for (const QByteArray &segment : segments)
        jpeg += segment;
    jpeg += jpegSegment(0xDA, QByteArray("\x01\x01\x00\x00\x3F\x00", 6));
    for (qsizetype i = 0; i < scanBytes; ++i)
        jpeg += char(i % 0xFF);
    jpeg += QByteArray("\xFF\xD9", 2);
    return jpeg;
}

// A JPEG with a JFIF segment followed by the EXIF segment of `builder`.
inline QByteArray jpegWithExif(const ExifBuilder &builder, qsizetype scanBytes = 64)
{
    return jpegStream({ jfifSegment(), jpegSegment(0xE1, builder.exifPayload()) }, scanBytes);
}

} // namespace exif_fixtures
