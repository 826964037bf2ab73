/*
 * Scans raw JPEG bytes for an Exif block and answers whether its 35 mm focal length lies in 1 to
 * 18. One walker serves one call: it finds the Exif segment, settles the byte order, then reads
 * the first directory for a pointer and the directory behind that pointer for the focal length.
 * Every multi-byte TIFF read depends on the start offset and byte order stored before it, so those
 * steps cannot be swapped.
 */
#include "perspective/ultra_wide_photo_hint.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace {

constexpr quint16 kExifPointerTag = 34665;
constexpr quint16 kFocalLength35mmTag = 41989;
constexpr quint16 kShortType = 3;
constexpr qint64 kMaxEntries = 512;

class ExifWalker
{
public:
    explicit ExifWalker(const QByteArray &bytes)
        : m_data(reinterpret_cast<const unsigned char *>(bytes.constData()))
        , m_size(bytes.size())
    {
    }

    bool ultraWide()
    {
        if (m_size < 16 || m_data[0] != 0xFF || m_data[1] != 0xD8)
            return false;
        const std::optional<qint64> segment = findExifSegment();
        if (!segment)
            return false;
        const qint64 i = *segment;
        // The TIFF header follows the marker (2 bytes), the length (2) and the Exif signature (6).
        // With the segment at 2 it starts at 12, and offsets inside the directories count from
        // there.
        m_tiff = i + 10;
        if (m_data[m_tiff] == 'I' && m_data[m_tiff + 1] == 'I')
            m_bigEndian = false;
        else if (m_data[m_tiff] == 'M' && m_data[m_tiff + 1] == 'M')
            m_bigEndian = true;
        else
            return false;
        if (i + 18 > m_size)
            return false;
        readIfd(read32(i + 14), false);
        if (m_exifPointer)
            readIfd(*m_exifPointer, true);
        // A stored 0 counts as no usable value, as does a missing tag.
        return m_focalLength && *m_focalLength >= 1 && *m_focalLength <= 18;
    }

private:
    // Offset of the APP1 Exif segment's marker byte.
    std::optional<qint64> findExifSegment() const
    {
        qint64 i = 2;
        while (true) {
            if (i + 4 > m_size)
                return std::nullopt;
            if (m_data[i] != 0xFF) {
                ++i;
                continue;
            }
            const unsigned char marker = m_data[i + 1];
            if (marker == 0xD9 || marker == 0xDA)
                return std::nullopt;
            // The length counts its own two bytes but not the marker, so the next segment starts
            // at i + 2 + length. A value below 2 is malformed.
            const qint64 length = (qint64(m_data[i + 2]) << 8) | m_data[i + 3];
            if (length < 2 || i + 2 + length > m_size)
                return std::nullopt;
            if (marker == 0xE1 && length >= 14 && m_data[i + 4] == 'E' && m_data[i + 5] == 'x' && m_data[i + 6] == 'i'
                && m_data[i + 7] == 'f')
                return i;
            i += 2 + length;
        }
    }

    bool inRange(qint64 offset, qint64 width) const { return offset >= 0 && offset + width <= m_size; }

    // Callers check the range first; an unchecked offset reads as zero.
    quint32 read16(qint64 offset) const
    {
        if (!inRange(offset, 2))
            return 0;
        const quint32 a = m_data[offset], b = m_data[offset + 1];
        return m_bigEndian ? (a << 8) | b : (b << 8) | a;
    }
    quint32 read32(qint64 offset) const
    {
        if (!inRange(offset, 4))
            return 0;
        const quint32 hi = read16(offset), lo = read16(offset + 2);
        return m_bigEndian ? (hi << 16) | lo : (lo << 16) | hi;
    }

    void readIfd(quint32 offset, bool isExif)
    {
        const qint64 start = qint64(offset) + m_tiff;
        if (start < 0 || start + 2 > m_size)
            return;
        const qint64 count = std::clamp<qint64>(read16(start), 0, kMaxEntries);
        // Entries are 12 bytes each after the 2-byte count. A count of 600 is cut to 512, and a
        // truncated table ends at the last whole entry.
        for (qint64 k = 0; k < count; ++k) {
            const qint64 e = start + 2 + 12 * k;
            if (e + 12 > m_size)
                break;
            const quint32 tag = read16(e);
            const quint32 type = read16(e + 2);
            const quint32 valueCount = read32(e + 4);
            if (!isExif && tag == kExifPointerTag)
                m_exifPointer = read32(e + 8);
            else if (isExif && tag == kFocalLength35mmTag && valueCount > 0)
                m_focalLength = type == kShortType ? read16(e + 8) : read32(e + 8);
        }
    }

    const unsigned char *m_data;
    qint64 m_size;
    qint64 m_tiff = 0;
    bool m_bigEndian = false;
    std::optional<quint32> m_exifPointer;
    std::optional<quint32> m_focalLength;
};

} // namespace

bool detectUltraWidePhotoHint(const QByteArray &bytes)
{
    return ExifWalker(bytes).ultraWide();
}
