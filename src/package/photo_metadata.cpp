/*
 * Turns the Exif block of a JPEG image into a ViewerPhotoMetadata record. The public loaders turn
 * away other media types, then readJpegExifSegment walks the file's segments to the Exif payload,
 * libexif parses it, and fromExifPayload picks tags out of three directories. TagDirectory finds
 * an entry by number and TagValue converts its raw bytes. A ConversionError makes a numeric field
 * absent, but from a text field it travels up to the loaders, which then return the empty record.
 * Directories and values only point into the parsed ExifData, so they must not outlive it.
 */
#include "src/package/photo_metadata.h"

#include "contract/text_rules.h"

#include <QBuffer>
#include <QFile>
#include <QStringDecoder>
#include <QtEndian>

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

// The loaders return a copy of this both for an image without Exif data and for one that fails to
// open, read or convert, so callers cannot tell these cases apart.
const ViewerPhotoMetadata ViewerPhotoMetadata::empty {};

namespace {

// Tag numbers, by directory.
namespace ifd0_tags {
constexpr quint16 make = 271;
constexpr quint16 model = 272;
constexpr quint16 orientation = 274;
constexpr quint16 software = 305;
constexpr quint16 dateTime = 306;
} // namespace ifd0_tags

namespace exif_tags {
constexpr quint16 exposureTime = 33434;
constexpr quint16 fNumber = 33437;
constexpr quint16 photographicSensitivity = 34855;
constexpr quint16 dateTimeOriginal = 36867;
constexpr quint16 dateTimeDigitized = 36868;
constexpr quint16 offsetTime = 36880;
constexpr quint16 offsetTimeOriginal = 36881;
constexpr quint16 focalLength = 37386;
constexpr quint16 lensMake = 42035;
constexpr quint16 lensModel = 42036;
} // namespace exif_tags

namespace gps_tags {
constexpr quint16 latitudeRef = 1;
constexpr quint16 latitude = 2;
constexpr quint16 longitudeRef = 3;
constexpr quint16 longitude = 4;
constexpr quint16 altitudeRef = 5;
constexpr quint16 altitude = 6;
} // namespace gps_tags

constexpr qsizetype kMaxTextLength = 256;

// A tag's stored value that cannot be turned into the type asked for.
struct ConversionError
{
};

// One tag's raw value as stored, in the block's byte order.
class TagValue
{
public:
    TagValue(const ExifEntry &entry, ExifByteOrder order)
        : m_entry(entry)
        , m_order(order)
    {
    }

    // A text counts as one value; other formats hold one value per component.
    qsizetype count() const { return isCharacters() ? 1 : qsizetype(m_entry.components); }

    // Characters are parsed as one decimal text, so only index 0 can succeed there. A rational is
    // divided: 1/200 gives 0.005, and a zero denominator throws instead of yielding infinity.
    double number(qsizetype index) const
    {
        if (isCharacters()) {
            bool ok = false;
            const double value = index == 0 ? trimmedText(characters()).toDouble(&ok) : 0;
            if (!ok)
                throw ConversionError {};
            return value;
        }
        // Bounds are checked here, before any case below dereferences the pointer.
        const unsigned char *p = component(index);
        switch (m_entry.format) {
        case EXIF_FORMAT_BYTE:
            return *p;
        case EXIF_FORMAT_SBYTE:
            return static_cast<signed char>(*p);
        case EXIF_FORMAT_SHORT:
            return exif_get_short(p, m_order);
        case EXIF_FORMAT_SSHORT:
            return exif_get_sshort(p, m_order);
        case EXIF_FORMAT_LONG:
            return exif_get_long(p, m_order);
        case EXIF_FORMAT_SLONG:
            return exif_get_slong(p, m_order);
        case EXIF_FORMAT_RATIONAL: {
            const ExifRational r = exif_get_rational(p, m_order);
            if (r.denominator == 0)
                throw ConversionError {};
            return double(r.numerator) / double(r.denominator);
        }
        case EXIF_FORMAT_SRATIONAL: {
            const ExifSRational r = exif_get_srational(p, m_order);
            if (r.denominator == 0)
                throw ConversionError {};
            return double(r.numerator) / double(r.denominator);
        }
        case EXIF_FORMAT_FLOAT:
            // The four bytes are read as an integer in the block's byte order and their bits
            // reinterpreted, not converted: 0x3F800000 becomes 1.0.
            return std::bit_cast<float>(quint32(exif_get_long(p, m_order)));
        case EXIF_FORMAT_DOUBLE: {
            const quint64 bits
                = m_order == EXIF_BYTE_ORDER_MOTOROLA ? qFromBigEndian<quint64>(p) : qFromLittleEndian<quint64>(p);
            return std::bit_cast<double>(bits);
        }
        default:
            throw ConversionError {};
        }
    }

    // Whole numbers as stored; fractions are cut toward zero. Must fit an int.
    int integer(qsizetype index) const
    {
        // Text must itself be a whole number: "3.5" throws here, while a stored rational 7/2 goes
        // through the truncation below and gives 3.
        if (isCharacters()) {
            bool ok = false;
            const int value = index == 0 ? trimmedText(characters()).toInt(&ok) : 0;
            if (!ok)
                throw ConversionError {};
            return value;
        }
        const double value = std::trunc(number(index));
        // Must come before the cast, because converting a NaN or an out-of-range double to int is
        // undefined behaviour. Both int limits are exact as doubles, so the comparison has no
        // rounding gap.
        if (!std::isfinite(value) || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            throw ConversionError {};
        return int(value);
    }

    // ASCII and undefined bytes as characters (UTF-8 when valid, else Latin-1) up to the first
    // NUL; numbers as decimal texts joined by ", ", rationals as "numerator/denominator".
    QString text() const
    {
        if (isCharacters())
            return characters();
        QString text;
        for (qsizetype i = 0; i < count(); ++i) {
            if (i > 0)
                text += QStringLiteral(", ");
            text += componentText(i);
        }
        return text;
    }

private:
    bool isCharacters() const { return m_entry.format == EXIF_FORMAT_ASCII || m_entry.format == EXIF_FORMAT_UNDEFINED; }

    QString characters() const
    {
        const char *begin = reinterpret_cast<const char *>(m_entry.data);
        // The search is bounded by the stored size, since the bytes need not contain a NUL;
        // without one the whole value is used. A null data pointer gives an empty text.
        const auto *nul = begin ? static_cast<const char *>(std::memchr(begin, 0, m_entry.size)) : nullptr;
        const QByteArrayView bytes(begin, nul ? nul - begin : qsizetype(begin ? m_entry.size : 0));
        // Stateless makes a sequence cut off at the end count as an error instead of being held
        // for a next call. A lone byte 0xE9 therefore fails as UTF-8 and is read as Latin-1 "é".
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString decoded = utf8.decode(bytes);
        if (utf8.hasError())
            return QString::fromLatin1(bytes);
        return decoded;
    }

    // Returns the start of one component, or throws unless it lies wholly inside the stored bytes.
    // The component count and the byte size are separate fields, so both are tested: index 2 of a
    // rational (8 bytes each) needs at least 24 bytes.
    const unsigned char *component(qsizetype index) const
    {
        const qsizetype size = exif_format_get_size(m_entry.format);
        if (size == 0 || index < 0 || index >= qsizetype(m_entry.components) || !m_entry.data
            || (index + 1) * size > qsizetype(m_entry.size))
            throw ConversionError {};
        return m_entry.data + index * size;
    }

    QString componentText(qsizetype index) const
    {
        const unsigned char *p = component(index);
        switch (m_entry.format) {
        // Written as the stored pair without dividing, so a zero denominator still gives a text
        // such as "0/0" where number() would throw.
        case EXIF_FORMAT_RATIONAL: {
            const ExifRational r = exif_get_rational(p, m_order);
            return QString::number(r.numerator) + u'/' + QString::number(r.denominator);
        }
        case EXIF_FORMAT_SRATIONAL: {
            const ExifSRational r = exif_get_srational(p, m_order);
            return QString::number(r.numerator) + u'/' + QString::number(r.denominator);
        }
        case EXIF_FORMAT_FLOAT:
        case EXIF_FORMAT_DOUBLE:
            return QString::number(number(index), 'g', QLocale::FloatingPointShortest);
        default:
            // What remains are integers of at most 32 bits, which a double holds exactly, so the
            // detour through number() loses nothing.
            return QString::number(qint64(number(index)));
        }
    }

    // A reference, not a copy: the entry belongs to the ExifData that fromExifPayload releases on
    // return.
    const ExifEntry &m_entry;
    ExifByteOrder m_order;
};

// One directory of the block; a missing directory holds no tags.
class TagDirectory
{
public:
    TagDirectory(const ExifContent *content, ExifByteOrder order)
        : m_content(content)
        , m_order(order)
    {
    }

    // A linear search; if a tag occurs twice, the first entry wins.
    std::optional<TagValue> value(quint16 tag) const
    {
        if (!m_content)
            return std::nullopt;
        for (unsigned i = 0; i < m_content->count; ++i) {
            const ExifEntry *entry = m_content->entries[i];
            if (entry && entry->tag == tag)
                return TagValue(*entry, m_order);
        }
        return std::nullopt;
    }

    // Control characters become blanks, the result is trimmed; blank gives none, and a text
    // longer than 256 characters keeps its first 255 followed by "…". A value that cannot be
    // turned into text throws ConversionError.
    std::optional<QString> text(quint16 tag) const
    {
        const std::optional<TagValue> stored = value(tag);
        QString text = stored ? stored->text() : QString();
        // Done before trimming, so that control characters at either end are trimmed away as
        // blanks too.
        for (QChar &c : text) {
            if (c.unicode() <= 0x1F || c.unicode() == 0x7F)
                c = u' ';
        }
        text = trimmedText(text);
        if (text.isEmpty())
            return std::nullopt;
        // The length counts UTF-16 units: 257 of them become 255 plus the ellipsis, so the result
        // never exceeds 256.
        if (text.size() > kMaxTextLength)
            return text.first(kMaxTextLength - 1) + QChar(0x2026);
        return text;
    }

    // Reads the first component only. A missing tag, a failed conversion and a non-finite result
    // all give none; the last needs its own test because a stored float can be NaN without
    // throwing.
    std::optional<double> number(quint16 tag) const
    {
        try {
            const std::optional<TagValue> stored = value(tag);
            if (!stored)
                return std::nullopt;
            const double result = stored->number(0);
            if (!std::isfinite(result))
                return std::nullopt;
            return result;
        } catch (const ConversionError &) {
            return std::nullopt;
        }
    }

    std::optional<int> integer(quint16 tag) const
    {
        try {
            const std::optional<TagValue> stored = value(tag);
            if (!stored)
                return std::nullopt;
            return stored->integer(0);
        } catch (const ConversionError &) {
            return std::nullopt;
        }
    }

    // Degrees within 0..limit, negated when the reference reads as the negative letter.
    std::optional<double> coordinate(
        quint16 valueTag, quint16 referenceTag, QStringView negativeLetter, double limit) const
    {
        try {
            const std::optional<TagValue> stored = value(valueTag);
            if (!stored)
                return std::nullopt;
            // Three components are degrees, minutes and seconds: 48, 30, 36 gives 48 + 0.5 + 0.01
            // = 48.51. A lone component is taken as decimal degrees.
            double degrees = stored->number(0);
            if (stored->count() >= 3)
                degrees += stored->number(1) / 60 + stored->number(2) / 3600;
            // Tested before the sign is applied: the stored magnitude must not be negative, and
            // the hemisphere comes from the reference alone.
            if (!std::isfinite(degrees) || degrees < 0 || degrees > limit)
                return std::nullopt;
            // A missing reference leaves the value positive. One that cannot be converted throws
            // into the catch below, so the whole coordinate is dropped rather than given a
            // doubtful sign.
            const std::optional<QString> reference = text(referenceTag);
            if (reference && reference->toUpper() == negativeLetter)
                degrees = -degrees;
            return degrees;
        } catch (const ConversionError &) {
            return std::nullopt;
        }
    }

private:
    const ExifContent *m_content;
    ExifByteOrder m_order;
};

// An explicit range, because QChar::isDigit also accepts the digits of other scripts.
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// True when `text` has an ASCII digit at every 'd' of `pattern` and the pattern's other
// characters elsewhere; `text` may be longer than the pattern.
bool startsWithPattern(QStringView text, QStringView pattern)
{
    // Makes every index into `text` in the loop below valid.
    if (text.size() < pattern.size())
        return false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'd' ? !isAsciiDigit(text[i]) : text[i] != pattern[i])
            return false;
    }
    return true;
}

// "yyyy:MM:dd HH:mm:ss" (or "T" between date and time) at the start of the date text, anything
// after it ignored; with an offset "+HH:mm" or "-HH:mm" it is that instant, otherwise local time.
std::optional<Timestamp> capturedAt(const std::optional<QString> &dateText, const std::optional<QString> &offsetText)
{
    if (!dateText)
        return std::nullopt;
    const QStringView date(*dateText);
    // A match guarantees at least 19 characters, which the fixed slices below rely on. Only digits
    // are checked, not their ranges, so a month of 13 is left to parseIso8601.
    if (!startsWithPattern(date, u"dddd:dd:dd dd:dd:dd") && !startsWithPattern(date, u"dddd:dd:ddTdd:dd:dd"))
        return std::nullopt;
    QString iso;
    // Year, month and day start at 0, 5 and 8 and are rejoined with hyphens; the time at 11
    // already has its colons and is taken whole.
    iso.append(date.sliced(0, 4)).append(u'-').append(date.sliced(5, 2)).append(u'-').append(date.sliced(8, 2));
    iso.append(u'T').append(date.sliced(11, 8));
    // The exact size is needed because startsWithPattern accepts longer texts. An offset of any
    // other form is ignored and the date is kept.
    if (offsetText && offsetText->size() == 6
        && (startsWithPattern(*offsetText, u"+dd:dd") || startsWithPattern(*offsetText, u"-dd:dd")))
        iso += *offsetText;
    return Timestamp::parseIso8601(iso);
}

// With one part missing the other stands alone, and with both missing there is none. Parts equal
// but for case are not repeated: "Foo" and "foo" give "Foo".
std::optional<QString> joinedLabel(const std::optional<QString> &maker, const std::optional<QString> &name)
{
    if (!maker || !name)
        return maker ? maker : name;
    if (name->toLower() == maker->toLower())
        return maker;
    return *maker + u' ' + *name;
}

bool isJpegMediaType(QStringView mediaType)
{
    return mediaType.toString().toLower() == u"image/jpeg";
}

// Reads the record from an APP1 payload that starts with "Exif\0\0". Throws what a text tag's
// conversion throws.
ViewerPhotoMetadata fromExifPayload(const QByteArray &payload)
{
    // The deleter releases the parsed block on every way out, including a ConversionError thrown
    // by a text tag below.
    const std::unique_ptr<ExifData, decltype(&exif_data_unref)> data(exif_data_new(), &exif_data_unref);
    if (!data)
        return ViewerPhotoMetadata::empty;
    // Keep the tags exactly as stored: no added defaults, no dropped unknown tags.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    // The two options above act during loading, so they have to be cleared before this call.
    exif_data_load_data(
        data.get(), reinterpret_cast<const unsigned char *>(payload.constData()), unsigned(payload.size()));

    // Known only after loading, since the block's own header states it.
    const ExifByteOrder order = exif_data_get_byte_order(data.get());
    const TagDirectory ifd0(data->ifd[EXIF_IFD_0], order);
    const TagDirectory exif(data->ifd[EXIF_IFD_EXIF], order);
    const TagDirectory gps(data->ifd[EXIF_IFD_GPS], order);

    ViewerPhotoMetadata metadata;
    // The first tag with non-blank text wins, whether or not it then parses as a date; later tags
    // are not tried in that case.
    std::optional<QString> dateText = exif.text(exif_tags::dateTimeOriginal);
    if (!dateText)
        dateText = exif.text(exif_tags::dateTimeDigitized);
    if (!dateText)
        dateText = ifd0.text(ifd0_tags::dateTime);
    std::optional<QString> offsetText = exif.text(exif_tags::offsetTimeOriginal);
    if (!offsetText)
        offsetText = exif.text(exif_tags::offsetTime);
    metadata.capturedAt = capturedAt(dateText, offsetText);
    metadata.make = ifd0.text(ifd0_tags::make);
    metadata.model = ifd0.text(ifd0_tags::model);
    metadata.lensMake = exif.text(exif_tags::lensMake);
    metadata.lensModel = exif.text(exif_tags::lensModel);
    metadata.software = ifd0.text(ifd0_tags::software);
    metadata.latitude = gps.coordinate(gps_tags::latitude, gps_tags::latitudeRef, u"S", 90);
    metadata.longitude = gps.coordinate(gps_tags::longitude, gps_tags::longitudeRef, u"W", 180);
    metadata.altitude = gps.number(gps_tags::altitude);
    // Altitude is stored as a magnitude, and reference 1 means below sea level. An absent
    // reference compares unequal to 1, so the value stays as stored.
    if (metadata.altitude && gps.integer(gps_tags::altitudeRef) == 1)
        metadata.altitude = -*metadata.altitude;
    metadata.exposureTime = exif.number(exif_tags::exposureTime);
    metadata.fNumber = exif.number(exif_tags::fNumber);
    metadata.iso = exif.integer(exif_tags::photographicSensitivity);
    metadata.focalLength = exif.number(exif_tags::focalLength);
    metadata.orientation = ifd0.integer(ifd0_tags::orientation);
    return metadata;
}

// Expects an open device positioned at the first byte of the image.
ViewerPhotoMetadata fromJpegDevice(QIODevice &device)
{
    const std::optional<QByteArray> payload = readJpegExifSegment(device);
    return payload ? fromExifPayload(*payload) : ViewerPhotoMetadata::empty;
}

} // namespace

// The catch-all keeps the noexcept promise: an exception leaving this function would end the
// program.
ViewerPhotoMetadata ViewerPhotoMetadata::fromImageBytes(const QByteArray &bytes, QStringView mediaType) noexcept
{
    try {
        if (!isJpegMediaType(mediaType))
            return empty;
        QBuffer buffer;
        buffer.setData(bytes);
        if (!buffer.open(QIODevice::ReadOnly))
            return empty;
        return fromJpegDevice(buffer);
    } catch (...) {
        return empty;
    }
}

// Reads from the file only as far as the Exif segment, so the compressed image data is not loaded.
ViewerPhotoMetadata ViewerPhotoMetadata::fromImageFile(const QString &path, QStringView mediaType) noexcept
{
    try {
        if (!isJpegMediaType(mediaType))
            return empty;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return empty;
        return fromJpegDevice(file);
    } catch (...) {
        return empty;
    }
}

std::optional<QString> ViewerPhotoMetadata::deviceLabel() const
{
    return joinedLabel(make, model);
}

std::optional<QString> ViewerPhotoMetadata::lensLabel() const
{
    return joinedLabel(lensMake, lensModel);
}

std::optional<QByteArray> readJpegExifSegment(QIODevice &device)
{
    // Bounds against streams made of endless tiny segments or fill bytes.
    constexpr int kMaxSegments = 512;
    constexpr int kMaxFillBytes = 1024;
    constexpr uchar kMarkerStart = 0xFF;
    constexpr uchar kStartOfImage = 0xD8;
    constexpr uchar kEndOfImage = 0xD9;
    constexpr uchar kStartOfScan = 0xDA;
    constexpr uchar kApp1 = 0xE1;
    // Spelled out as characters so that sizeof is exactly 6; a string literal would add a
    // terminator of its own.
    static constexpr char kExifHeader[] = { 'E', 'x', 'i', 'f', '\0', '\0' };

    // Gives 0..255, or -1 at the end of the data. The cast through uchar matters: where char is
    // signed, a byte of 0xFF would otherwise look like that -1.
    const auto readByte = [&device]() -> int {
        char c = 0;
        return device.getChar(&c) ? int(uchar(c)) : -1;
    };

    if (readByte() != kMarkerStart || readByte() != kStartOfImage)
        return std::nullopt;
    for (int segment = 0; segment < kMaxSegments; ++segment) {
        if (readByte() != kMarkerStart)
            return std::nullopt;
        int marker = readByte();
        // A marker code may be preceded by extra 0xFF fill bytes. If the limit runs out, `marker`
        // is still 0xFF and the next test rejects it.
        for (int fill = 0; marker == kMarkerStart && fill < kMaxFillBytes; ++fill)
            marker = readByte();
        // The search also ends at the start of scan, because what follows is compressed image data
        // and no longer a plain chain of segments.
        if (marker < 0 || marker == kMarkerStart || marker == 0x00 || marker == kStartOfImage || marker == kEndOfImage
            || marker == kStartOfScan)
            return std::nullopt;
        // Markers that stand alone, without a length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;

        const int high = readByte();
        const int low = readByte();
        if (high < 0 || low < 0)
            return std::nullopt;
        // The big-endian length counts its own two bytes: 0x00 0x10 is 16, leaving 14 of payload.
        // Stored lengths 0 and 1 come out negative and are refused.
        const qint64 payloadSize = ((high << 8) | low) - 2;
        if (payloadSize < 0)
            return std::nullopt;
        // Other data, such as XMP, also uses APP1, so the header decides. Peeking consumes
        // nothing: the payload read below still begins with the header, and a segment that does
        // not match can be skipped whole.
        if (marker == kApp1 && payloadSize >= qint64(sizeof kExifHeader)
            && device.peek(qint64(sizeof kExifHeader)) == QByteArrayView(kExifHeader, sizeof kExifHeader)) {
            QByteArray payload = device.read(payloadSize);
            // A short read means the data ends inside the segment; a partial block is not handed
            // on.
            if (payload.size() != payloadSize)
                return std::nullopt;
            return payload;
        }
        if (device.skip(payloadSize) != payloadSize)
            return std::nullopt;
    }
    return std::nullopt;
}
