/*
 * Checks how ViewerPhotoMetadata turns the EXIF block of a JPEG into a record of optional fields.
 * The cases assemble tags with ExifBuilder, wrap them in a JPEG stream in memory and hand the
 * bytes to fromImageBytes; further cases go through fromImageFile, readJpegExifSegment or a record
 * filled by hand. Many tests are tables whose loop names the running row with SCOPED_TRACE, so a
 * failure points to its row. An absent optional in a table means either that the tag is not
 * written or that the field must stay unset. Rejected input is expected to equal
 * ViewerPhotoMetadata::empty as a whole, which also catches a single field that leaks through.
 */
#include "tests/support/scoped_environment.h"
#include "src/package/photo_metadata.h"

#include "tests/support/exif_builder.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <ostream>

using namespace exif_fixtures;

namespace exif_fixtures {
// Has to live in the namespace of ByteOrder, because gtest finds PrintTo by argument-dependent
// lookup and would otherwise print the raw value.
void PrintTo(ByteOrder order, std::ostream *os)
{
    *os << (order == ByteOrder::littleEndian ? "little-endian" : "big-endian");
}
} // namespace exif_fixtures

// Stays outside the unnamed namespace below so that gtest's lookup by argument type reaches it
// when two records differ.
void PrintTo(const ViewerPhotoMetadata &m, std::ostream *os)
{
    // Quotes set a present but empty text, shown as "", apart from an absent one, shown as a bare
    // dash.
    const auto text = [](const std::optional<QString> &v) { return v ? ('"' + v->toStdString() + '"') : "-"; };
    // std::to_string writes a double with six decimals, so 1/125 appears as 0.008000 and two
    // values that differ only further down look the same in a failure message.
    const auto number = [](const auto &v) { return v ? std::to_string(*v) : std::string("-"); };
    *os << "{capturedAt " << (m.capturedAt ? m.capturedAt->toIso8601Utc().toStdString() : "-") << ", make "
        << text(m.make) << ", model " << text(m.model) << ", lensMake " << text(m.lensMake) << ", lensModel "
        << text(m.lensModel) << ", software " << text(m.software) << ", latitude " << number(m.latitude)
        << ", longitude " << number(m.longitude) << ", altitude " << number(m.altitude) << ", exposureTime "
        << number(m.exposureTime) << ", fNumber " << number(m.fNumber) << ", iso " << number(m.iso) << ", focalLength "
        << number(m.focalLength) << ", orientation " << number(m.orientation) << "}";
}

namespace {

namespace tag {
// Tag numbers are only meaningful together with a directory; the three groups here are written to
// ifd0, exif and gps in that order, unless a test misplaces them on purpose.
constexpr quint16 make = 271, model = 272, orientation = 274, software = 305, dateTime = 306;
constexpr quint16 exposureTime = 33434, fNumber = 33437, iso = 34855, dateTimeOriginal = 36867,
                  dateTimeDigitized = 36868, offsetTime = 36880, offsetTimeOriginal = 36881, focalLength = 37386,
                  lensMake = 42035, lensModel = 42036;
// The GPS numbers start at 1 and would mean something else, or nothing, in the other directories.
constexpr quint16 latitudeRef = 1, latitude = 2, longitudeRef = 3, longitude = 4, altitudeRef = 5, altitude = 6;
} // namespace tag

const QString kJpeg = QStringLiteral("image/jpeg");

// Goes through the complete JPEG route instead of parsing the block directly, so each field check
// also covers finding the segment.
ViewerPhotoMetadata read(const ExifBuilder &builder)
{
    return ViewerPhotoMetadata::fromImageBytes(jpegWithExif(builder), kJpeg);
}

// Turns the time into text so that a mismatch prints a readable date, while an absent time stays
// absent and can be compared with std::nullopt.
std::optional<QString> isoText(const std::optional<Timestamp> &t)
{
    return t ? std::optional<QString>(t->toIso8601Utc()) : std::nullopt;
}

// Both absent, or equal up to rounding.
void expectSameNumber(std::optional<double> actual, std::optional<double> expected)
{
    // A failed ASSERT leaves only this helper, not the calling test, but that is enough to keep
    // the dereference below from touching an empty optional.
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (actual) {
        // Allows a few units in the last place, since sums such as 46 + 3/60 need not round to the
        // same double as the literal 46.05.
        EXPECT_DOUBLE_EQ(*actual, *expected);
    }
}

// A photo with every field set, in the given byte order.
ExifBuilder completeExif(ByteOrder order)
{
    // The 2020 date in ifd0 is a decoy: the 2024 original date has to win over it. The values are
    // chosen to give short decimals, for example 28/10 = 2.8 and 105/2 = 52.5.
    ExifBuilder exif(order);
    exif.ascii(Directory::ifd0, tag::make, "Canon")
        .ascii(Directory::ifd0, tag::model, "Canon EOS R6")
        .ascii(Directory::ifd0, tag::software, "Firmware Version 1.8.1")
        .shorts(Directory::ifd0, tag::orientation, { 6 })
        .ascii(Directory::ifd0, tag::dateTime, "2020:01:01 00:00:00")
        .ascii(Directory::exif, tag::dateTimeOriginal, "2024:05:01 10:20:30")
        .ascii(Directory::exif, tag::offsetTimeOriginal, "+02:00")
        .rationals(Directory::exif, tag::exposureTime, { { 1, 125 } })
        .rationals(Directory::exif, tag::fNumber, { { 28, 10 } })
        .shorts(Directory::exif, tag::iso, { 400 })
        .rationals(Directory::exif, tag::focalLength, { { 105, 2 } })
        .ascii(Directory::exif, tag::lensMake, "Canon")
        .ascii(Directory::exif, tag::lensModel, "RF24-105mm F4 L IS USM")
        .ascii(Directory::gps, tag::latitudeRef, "N")
        .rationals(Directory::gps, tag::latitude, { { 46, 1 }, { 3, 1 }, { 0, 1 } })
        .ascii(Directory::gps, tag::longitudeRef, "E")
        .rationals(Directory::gps, tag::longitude, { { 14, 1 }, { 30, 1 }, { 3600, 100 } })
        .bytes(Directory::gps, tag::altitudeRef, { 0 })
        .rationals(Directory::gps, tag::altitude, { { 2951, 10 } });
    return exif;
}

// Needs no state of its own; the parameter alone selects how the builder lays out multi-byte
// values.
class PhotoMetadataInByteOrder : public testing::TestWithParam<ByteOrder>
{
};

// The expected values are the same for both byte orders, so a number read without swapping shows
// up in one of the two instances.
TEST_P(PhotoMetadataInByteOrder, ReadsEveryFieldFromItsDirectory)
{
    const ViewerPhotoMetadata m = read(completeExif(GetParam()));

    // 10:20:30 at +02:00 is 08:20:30 in UTC.
    EXPECT_EQ(isoText(m.capturedAt), QStringLiteral("2024-05-01T08:20:30.000Z"));
    EXPECT_EQ(m.make, QStringLiteral("Canon"));
    EXPECT_EQ(m.model, QStringLiteral("Canon EOS R6"));
    EXPECT_EQ(m.lensMake, QStringLiteral("Canon"));
    EXPECT_EQ(m.lensModel, QStringLiteral("RF24-105mm F4 L IS USM"));
    EXPECT_EQ(m.software, QStringLiteral("Firmware Version 1.8.1"));
    // Stops here if one of these is absent, because the lines below dereference them without a
    // further check.
    ASSERT_TRUE(m.latitude && m.longitude && m.altitude && m.exposureTime && m.fNumber && m.focalLength);
    // Degrees, minutes and seconds add up as 46 + 3/60 + 0/3600 = 46.05.
    EXPECT_DOUBLE_EQ(*m.latitude, 46.05);
    // The seconds are stored as 3600/100 = 36, so this is 14 + 30/60 + 36/3600 = 14.51.
    EXPECT_DOUBLE_EQ(*m.longitude, 14.51);
    EXPECT_DOUBLE_EQ(*m.altitude, 295.1);
    EXPECT_DOUBLE_EQ(*m.exposureTime, 0.008);
    EXPECT_DOUBLE_EQ(*m.fNumber, 2.8);
    EXPECT_EQ(m.iso, 400);
    EXPECT_DOUBLE_EQ(*m.focalLength, 52.5);
    EXPECT_EQ(m.orientation, 6);
    // The maker is put in front even when the model already begins with it; only a complete match
    // drops the repetition.
    EXPECT_EQ(m.deviceLabel(), QStringLiteral("Canon Canon EOS R6"));
    EXPECT_EQ(m.lensLabel(), QStringLiteral("Canon RF24-105mm F4 L IS USM"));
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, PhotoMetadataInByteOrder,
    testing::Values(ByteOrder::littleEndian, ByteOrder::bigEndian), [](const testing::TestParamInfo<ByteOrder> &info) {
        // gtest accepts only letters, digits and underscores in a parameter suffix, so the
        // hyphenated names from PrintTo could not serve here.
        return info.param == ByteOrder::littleEndian ? "Intel" : "Motorola";
    });

TEST(PhotoMetadata, OnlyTheJpegMediaTypeIsReadInAnyLetterCase)
{
    // The same valid image serves all rows, so the media type alone decides the outcome.
    const QByteArray jpeg = jpegWithExif(completeExif(ByteOrder::littleEndian));
    const struct
    {
        const char *mediaType;
        // Whether the image is expected to be parsed at all. The row with a leading blank shows
        // that the type is compared untrimmed, and "image/jpg" that no alias is accepted.
        bool read;
    } cases[] = {
        { "image/jpeg", true },
        { "IMAGE/JPEG", true },
        { "Image/Jpeg", true },
        { "image/png", false },
        { "image/webp", false },
        { "image/jpg", false },
        { " image/jpeg", false },
        { "", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mediaType);
        const ViewerPhotoMetadata m = ViewerPhotoMetadata::fromImageBytes(jpeg, QString::fromLatin1(c.mediaType));
        if (c.read)
            EXPECT_EQ(m.make, QStringLiteral("Canon"));
        else
            EXPECT_EQ(m, ViewerPhotoMetadata::empty);
    }
}

// The first date tag with non-blank text is chosen before it is parsed: original, then digitized,
// then date time. A malformed choice therefore ends in no date, as "2024-05-01 10:20:30" does
// although a good date time is present. The offset follows the same pattern: "+2:00" in the
// original offset hides a usable "+05:00" and leaves local time.
TEST(PhotoMetadata, DateTakenFollowsTheTagOrderAndTheOffsetRules)
{
    // Local time is UTC+3 all year.
    const ScopedTimeZone zone("ZRV-3");
    using Text = std::optional<QByteArray>;
    // Without a usable offset this is taken as local time, 10:20:30 - 3 h = 07:20:30 UTC. The
    // POSIX zone text counts westward, so the -3 above means three hours ahead of UTC.
    const QByteArray may = "2024:05:01 10:20:30";
    const struct
    {
        const char *name;
        // An absent text leaves its tag out, which differs from a blank one: both make the reader
        // move on to the next date, but only the blank one is present in the block.
        Text original, digitized, dateTime, offsetOriginal, offset;
        // UTC text. Offsets can move the day and the year: 2023-12-31 22:00:00 at -05:30 becomes
        // 2024-01-01 03:30:00.
        std::optional<QString> expected;
    } cases[] = {
        { "original with its offset", may, {}, {}, "+02:00", {}, QStringLiteral("2024-05-01T08:20:30.000Z") },
        { "no offset is local time", may, {}, {}, {}, {}, QStringLiteral("2024-05-01T07:20:30.000Z") },
        { "T separator, rest of the text ignored", "2024:05:01T10:20:30.250+05:00", {}, {}, {}, {},
            QStringLiteral("2024-05-01T07:20:30.000Z") },
        { "one-digit offset hour is ignored", may, {}, {}, "+2:00", {}, QStringLiteral("2024-05-01T07:20:30.000Z") },
        { "offset without colon is ignored", may, {}, {}, "+0200", {}, QStringLiteral("2024-05-01T07:20:30.000Z") },
        { "offset with more text is ignored", may, {}, {}, "+02:00:00", {},
            QStringLiteral("2024-05-01T07:20:30.000Z") },
        { "offset around blanks is trimmed", may, {}, {}, " -01:30 ", {}, QStringLiteral("2024-05-01T11:50:30.000Z") },
        { "offset original wins over offset", may, {}, {}, "+01:00", "+05:00",
            QStringLiteral("2024-05-01T09:20:30.000Z") },
        { "offset applies when original is missing", may, {}, {}, {}, "+05:00",
            QStringLiteral("2024-05-01T05:20:30.000Z") },
        { "unusable offset original does not fall back", may, {}, {}, "+2:00", "+05:00",
            QStringLiteral("2024-05-01T07:20:30.000Z") },
        { "blank original falls back to digitized", " \t ", "2023:01:02 03:04:05", "2021:01:01 00:00:00", {}, {},
            QStringLiteral("2023-01-02T00:04:05.000Z") },
        { "date time last, with the same offset", {}, {}, "2023:12:31 22:00:00", {}, "-05:30",
            QStringLiteral("2024-01-01T03:30:00.000Z") },
        { "dashes give no date and no fallback", "2024-05-01 10:20:30", {}, may, {}, {}, std::nullopt },
        { "all-zero date", "0000:00:00 00:00:00", {}, {}, {}, {}, std::nullopt },
        { "month 13", "2024:13:01 10:20:30", {}, {}, {}, {}, std::nullopt },
        { "date only", "2024:05:01", {}, {}, {}, {}, std::nullopt },
        { "no date tags", {}, {}, {}, "+02:00", {}, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh builder for each row keeps tags of an earlier row from filling a gap that this
        // row is about.
        ExifBuilder exif;
        // Gives the block an ordinary tag in every row, including the ones that carry no date.
        exif.ascii(Directory::ifd0, tag::make, "Canon");
        if (c.original)
            exif.ascii(Directory::exif, tag::dateTimeOriginal, *c.original);
        if (c.digitized)
            exif.ascii(Directory::exif, tag::dateTimeDigitized, *c.digitized);
        if (c.dateTime)
            exif.ascii(Directory::ifd0, tag::dateTime, *c.dateTime);
        if (c.offsetOriginal)
            exif.ascii(Directory::exif, tag::offsetTimeOriginal, *c.offsetOriginal);
        if (c.offset)
            exif.ascii(Directory::exif, tag::offsetTime, *c.offset);
        EXPECT_EQ(isoText(read(exif).capturedAt), c.expected);
    }
}

// The size is checked before the reference sets the sign, so stored degrees must already be
// non-negative: -10 is refused although it lies between -90 and 90. Limits are inclusive, so 90
// and 180 pass, while 90 + 0/60 + 1/3600 and 361/2 = 180.5 do not.
TEST(PhotoMetadata, GpsCoordinatesMustLieWithinRangeAndTakeTheirSignFromTheReference)
{
    const struct
    {
        const char *name;
        bool longitude;
        // With fewer than three components only the first counts, so 46 and 30 give 46.0 and not
        // 46.5. With four, the last is ignored: 46 + 30/60 + 0/3600 = 46.5. One zero denominator
        // drops the complete coordinate.
        QList<Rational> value;
        // Selects the signed rational format, the only one of the two that can hold the negative
        // degrees.
        bool signedValue;
        // Trimmed and compared without regard to case, but as a whole text. "South" is therefore
        // no match for S and leaves the value positive, and S has no effect on a longitude.
        std::optional<QByteArray> reference;
        std::optional<double> expected;
    } cases[] = {
        { "south in lower case", false, { { 46, 1 }, { 3, 1 }, { 0, 1 } }, false, "s", -46.05 },
        { "north", false, { { 46, 1 }, { 3, 1 }, { 0, 1 } }, false, "N", 46.05 },
        { "no reference", false, { { 46, 1 }, { 3, 1 }, { 0, 1 } }, false, {}, 46.05 },
        { "reference is compared whole", false, { { 46, 1 }, { 3, 1 }, { 0, 1 } }, false, "South", 46.05 },
        { "reference around blanks", false, { { 46, 1 }, { 3, 1 }, { 0, 1 } }, false, " S ", -46.05 },
        { "latitude 90 south", false, { { 90, 1 } }, false, "S", -90.0 },
        { "latitude 95", false, { { 95, 1 } }, false, "N", std::nullopt },
        { "latitude just past 90", false, { { 90, 1 }, { 0, 1 }, { 1, 1 } }, false, "N", std::nullopt },
        { "two components give the first", false, { { 46, 1 }, { 30, 1 } }, false, "N", 46.0 },
        { "four components use the first three", false, { { 46, 1 }, { 30, 1 }, { 0, 1 }, { 99, 1 } }, false, "N",
            46.5 },
        { "zero denominator", false, { { 46, 1 }, { 3, 0 }, { 0, 1 } }, false, "N", std::nullopt },
        { "negative degrees", false, { { -10, 1 } }, true, "N", std::nullopt },
        { "longitude 180 west", true, { { 180, 1 } }, false, "W", -180.0 },
        { "longitude 180 east", true, { { 180, 1 } }, false, "E", 180.0 },
        { "longitude past 180", true, { { 361, 2 } }, false, "E", std::nullopt },
        { "west in lower case", true, { { 14, 1 }, { 30, 1 }, { 36, 1 } }, false, "w", -14.51 },
        { "letter S does not turn a longitude", true, { { 14, 1 }, { 30, 1 }, { 36, 1 } }, false, "S", 14.51 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The value and its reference must come from the same axis, so both tags hang on the one
        // flag.
        const quint16 valueTag = c.longitude ? tag::longitude : tag::latitude;
        const quint16 referenceTag = c.longitude ? tag::longitudeRef : tag::latitudeRef;
        ExifBuilder exif(ByteOrder::bigEndian);
        if (c.signedValue)
            exif.srationals(Directory::gps, valueTag, c.value);
        else
            exif.rationals(Directory::gps, valueTag, c.value);
        if (c.reference)
            exif.ascii(Directory::gps, referenceTag, *c.reference);
        const ViewerPhotoMetadata m = read(exif);
        expectSameNumber(c.longitude ? m.longitude : m.latitude, c.expected);
        // The other axis was never written; a value there would mean that the reader mixed up the
        // two tags.
        EXPECT_FALSE(c.longitude ? m.latitude : m.longitude);
    }
}

// Only a reference of exactly 1 negates the value: 2951/10 stays 295.1 for 0, for 2 and for no
// reference, and becomes -295.1 for 1. A reference alone does not create an altitude.
TEST(PhotoMetadata, AltitudeIsNegativeOnlyWhenItsReferenceIsOne)
{
    const struct
    {
        const char *name;
        std::optional<Rational> altitude;
        // One byte, since this reference is stored as a number and not as a letter like those of
        // latitude and longitude.
        std::optional<quint8> reference;
        std::optional<double> expected;
    } cases[] = {
        { "above sea level", Rational { 2951, 10 }, 0, 295.1 },
        { "below sea level", Rational { 2951, 10 }, 1, -295.1 },
        { "no reference", Rational { 2951, 10 }, {}, 295.1 },
        { "other reference", Rational { 2951, 10 }, 2, 295.1 },
        { "reference without altitude", {}, 1, std::nullopt },
        { "zero denominator", Rational { 2951, 0 }, 1, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ExifBuilder exif;
        exif.ascii(Directory::ifd0, tag::make, "Canon");
        if (c.altitude)
            exif.rationals(Directory::gps, tag::altitude, { *c.altitude });
        if (c.reference)
            exif.bytes(Directory::gps, tag::altitudeRef, { *c.reference });
        expectSameNumber(read(exif).altitude, c.expected);
    }
}

// Control characters turn into blanks before the ends are trimmed, so a text made only of them
// counts as absent. A longer text is cut to 255 characters plus an ellipsis, 256 in all; the limit
// applies after trimming, so 3 blanks + 256 letters + a tab are kept whole.
TEST(PhotoMetadata, TextsLoseControlCharactersAndBlanksAndAreCutAfter256Characters)
{
    const QByteArray a300(300, 'a');
    const struct
    {
        const char *name;
        quint16 type;
        // Bytes without the terminator. Literals with escapes are split before "ebela" because e
        // and b are hex digits and would be drawn into the escape. Explicit lengths keep what
        // follows an embedded NUL, such as 4 + 1 + 7 = 12 for "Sony" and "garbage".
        QByteArray stored;
        // The lone byte C8 followed by a letter is not valid UTF-8, so it is read as Latin-1 and
        // must equal the character whose UTF-8 form is C3 88.
        std::optional<QString> expected;
    } cases[] = {
        { "only blanks and control characters", asciiType, QByteArray(" \t\x01\x1F\x7F \r\n"), std::nullopt },
        { "empty", asciiType, QByteArray(), std::nullopt },
        { "control characters inside become blanks", asciiType, QByteArray("Can\ton\x7Fx"),
            QStringLiteral("Can on x") },
        { "trimmed", asciiType, QByteArray("  Nikon  "), QStringLiteral("Nikon") },
        { "ends at the first NUL", asciiType, QByteArray("Sony\0garbage", 12), QStringLiteral("Sony") },
        { "UTF-8", asciiType,
            QByteArray("\xC4\x8C"
                       "ebela"),
            QString::fromUtf8("\xC4\x8C"
                              "ebela") },
        { "Latin-1 when not UTF-8", asciiType,
            QByteArray("\xC8"
                       "ebela"),
            QString::fromUtf8("\xC3\x88"
                              "ebela") },
        { "undefined bytes as characters", undefinedType, QByteArray("Fuji"), QStringLiteral("Fuji") },
        { "256 characters kept whole", asciiType, QByteArray(256, 'a'), QString(256, u'a') },
        { "300 characters cut", asciiType, a300, QString(255, u'a') + QChar(0x2026) },
        { "257 characters cut", asciiType, QByteArray(257, 'a'), QString(255, u'a') + QChar(0x2026) },
        { "length counted after trimming", asciiType, "   " + QByteArray(256, 'a') + "\t", QString(256, u'a') },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ExifBuilder exif;
        // The ASCII type carries a closing NUL that is part of its count, so the "empty" row
        // stores one byte. The undefined type has no terminator.
        const QByteArray value = c.type == asciiType ? c.stored + '\0' : c.stored;
        // Both types use one byte per component, which is why the byte size can serve as the
        // component count.
        exif.raw(Directory::ifd0, tag::software, c.type, quint32(value.size()), value);
        // Shows that the block was really read in the rows where the software text must be absent.
        exif.shorts(Directory::ifd0, tag::orientation, { 1 });
        const ViewerPhotoMetadata m = read(exif);
        EXPECT_EQ(m.software, c.expected);
        EXPECT_EQ(m.orientation, 1);
    }
}

// The reader goes by the stored format and not by the usual one of the tag: here the ISO is a
// long, the f-number a double and the exposure time a text with blanks around it.
TEST(PhotoMetadata, NumbersAreReadFromAnyNumericFormat)
{
    ExifBuilder exif(ByteOrder::bigEndian);
    exif.longs(Directory::exif, tag::iso, { 12800 })
        .doubles(Directory::exif, tag::fNumber, { 2.8 })
        .srationals(Directory::exif, tag::focalLength, { { -35, -1 } })
        .ascii(Directory::exif, tag::exposureTime, " 0.5 ")
        .shorts(Directory::ifd0, tag::orientation, { 0 })
        .shorts(Directory::ifd0, tag::make, { 7, 8 });
    const ViewerPhotoMetadata m = read(exif);
    EXPECT_EQ(m.iso, 12800);
    EXPECT_EQ(m.fNumber, 2.8);
    // Both signs are negative, so -35/-1 gives 35.
    EXPECT_EQ(m.focalLength, 35.0);
    EXPECT_EQ(m.exposureTime, 0.5);
    // Zero is passed on as stored and is not treated as a missing orientation.
    EXPECT_EQ(m.orientation, 0);
    // The reverse direction also works: numbers under a text tag are listed with a comma and a
    // blank.
    EXPECT_EQ(m.make, QStringLiteral("7, 8"));

    ExifBuilder several;
    several.shorts(Directory::exif, tag::iso, { 100, 200 });
    // With several values in a numeric tag the first one counts.
    EXPECT_EQ(read(several).iso, 100);
}

// Each bad value fails for its own reason: 1/0 has no result, "f/2.8" and "up" are not numbers,
// 4,000,000,000 exceeds a signed 32-bit integer and infinity is not finite. The make must survive
// them all.
TEST(PhotoMetadata, UnusableNumbersLeaveOnlyTheirOwnFieldAbsent)
{
    ExifBuilder exif;
    exif.ascii(Directory::ifd0, tag::make, "Canon")
        .rationals(Directory::exif, tag::exposureTime, { { 1, 0 } })
        .ascii(Directory::exif, tag::fNumber, "f/2.8")
        .longs(Directory::exif, tag::iso, { 4'000'000'000U })
        .doubles(Directory::exif, tag::focalLength, { std::numeric_limits<double>::infinity() })
        .ascii(Directory::ifd0, tag::orientation, "up");
    const ViewerPhotoMetadata m = read(exif);
    EXPECT_EQ(m.make, QStringLiteral("Canon"));
    EXPECT_FALSE(m.exposureTime);
    EXPECT_FALSE(m.fNumber);
    EXPECT_FALSE(m.iso);
    EXPECT_FALSE(m.focalLength);
    EXPECT_FALSE(m.orientation);
}

// Each tag is valid in itself but sits in the wrong directory. A reader that looked tags up by
// number alone would fill fields here, so the whole record is compared.
TEST(PhotoMetadata, TagsAreReadOnlyFromTheirOwnDirectory)
{
    ExifBuilder exif;
    exif.ascii(Directory::exif, tag::make, "Canon")
        .ascii(Directory::ifd0, tag::lensModel, "RF50mm F1.8 STM")
        .ascii(Directory::ifd0, tag::dateTimeOriginal, "2024:05:01 10:20:30")
        .ascii(Directory::exif, tag::dateTime, "2024:05:01 10:20:30")
        .rationals(Directory::gps, tag::exposureTime, { { 1, 125 } })
        .rationals(Directory::ifd0, tag::latitude, { { 46, 1 } })
        .shorts(Directory::exif, tag::orientation, { 6 });
    EXPECT_EQ(read(exif), ViewerPhotoMetadata::empty);
}

TEST(PhotoMetadata, DeviceAndLensLabelsJoinMakerAndModelUnlessTheyMatchIgnoringCase)
{
    const struct
    {
        // When the two match, the maker's spelling is the one kept. The pair with Š shows that
        // ignoring case is not limited to ASCII letters.
        std::optional<QString> maker, name, expected;
    } cases[] = {
        { QStringLiteral("Sony"), QStringLiteral("ILCE-7M3"), QStringLiteral("Sony ILCE-7M3") },
        { QStringLiteral("Canon"), QStringLiteral("Canon EOS R6"), QStringLiteral("Canon Canon EOS R6") },
        { QStringLiteral("NIKON CORPORATION"), QStringLiteral("nikon corporation"),
            QStringLiteral("NIKON CORPORATION") },
        { QStringLiteral("ŠKODA"), QStringLiteral("škoda"), QStringLiteral("ŠKODA") },
        { std::nullopt, QStringLiteral("Pixel 8"), QStringLiteral("Pixel 8") },
        { QStringLiteral("Apple"), std::nullopt, QStringLiteral("Apple") },
        { std::nullopt, std::nullopt, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(
            (c.maker.value_or(QStringLiteral("-")) + u'|' + c.name.value_or(QStringLiteral("-"))).toStdString());
        // The record is filled by hand, since the labels depend only on its fields. The same pair
        // goes into the device and the lens fields because both labels follow one rule.
        ViewerPhotoMetadata m;
        m.make = c.maker;
        m.model = c.name;
        m.lensMake = c.maker;
        m.lensModel = c.name;
        EXPECT_EQ(m.deviceLabel(), c.expected);
        EXPECT_EQ(m.lensLabel(), c.expected);
    }
}

TEST(PhotoMetadata, ExifSegmentIsFoundAmongOtherHeaderSegments)
{
    ExifBuilder exif;
    exif.ascii(Directory::ifd0, tag::make, "Canon");
    ExifBuilder other;
    // A second maker makes it visible which of two EXIF segments was used; the first has to win.
    other.ascii(Directory::ifd0, tag::make, "Nikon");
    const QByteArray exifSegment = jpegSegment(0xE1, exif.exifPayload());
    // XMP shares the marker E1 with EXIF, so the marker alone cannot identify the segment and the
    // signature has to be checked. The length 41 = 29 + 12 is given because the text contains a
    // NUL.
    const QByteArray xmp = jpegSegment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41));
    const QByteArray icc = jpegSegment(0xE2, QByteArray("ICC_PROFILE\0", 12) + QByteArray(20'000, 'p'));
    const QByteArray quantization = jpegSegment(0xDB, QByteArray(65, '\x01'));

    const struct
    {
        const char *name;
        // For the fill bytes, mid(2) drops the start marker of the finished stream and puts it
        // back with two extra FF bytes. In the row on image data the segment is appended behind a
        // complete stream, where the search must no longer reach it.
        QByteArray jpeg;
        std::optional<QString> make;
    } cases[] = {
        { "right after the start of image", jpegStream({ exifSegment }), QStringLiteral("Canon") },
        { "after other segments", jpegStream({ jfifSegment(), xmp, icc, quantization, exifSegment }),
            QStringLiteral("Canon") },
        { "after fill bytes", QByteArray("\xFF\xD8\xFF\xFF", 4) + jpegStream({ exifSegment }).mid(2),
            QStringLiteral("Canon") },
        { "the first of two", jpegStream({ exifSegment, jpegSegment(0xE1, other.exifPayload()) }),
            QStringLiteral("Canon") },
        { "not in the image data", jpegStream({ jfifSegment() }) + exifSegment, std::nullopt },
        { "not in another segment kind", jpegStream({ jpegSegment(0xE2, exif.exifPayload()) }), std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ViewerPhotoMetadata::fromImageBytes(c.jpeg, kJpeg).make, c.make);
    }
}

TEST(PhotoMetadata, CorruptOrTruncatedDataGivesTheEmptyRecord)
{
    ExifBuilder exif;
    exif.ascii(Directory::ifd0, tag::make, "Canon").shorts(Directory::ifd0, tag::orientation, { 6 });
    const QByteArray payload = exif.exifPayload();
    const QByteArray jpeg = jpegWithExif(exif);
    // Overwrites bytes in place, so the block keeps its size. The position counts from the TIFF
    // header, which follows the 6-byte EXIF signature: 0 is the byte order, 2 the magic number and
    // 4 the offset of the first directory.
    const auto withTiff = [&](qsizetype at, const QByteArray &bytes) {
        QByteArray changed = payload;
        changed.replace(6 + at, bytes.size(), bytes);
        return jpegStream({ jpegSegment(0xE1, changed) });
    };

    const struct
    {
        const char *name;
        // A segment length includes its own two bytes, so a length of 1 is impossible. The values
        // 43 and 60,000 are encoded by the same builder and so match the block's byte order; 42
        // would be the right magic, and 60,000 lies far beyond this small block.
        QByteArray bytes;
    } cases[] = {
        { "no bytes", QByteArray() },
        { "start of image only", QByteArray("\xFF\xD8", 2) },
        { "cut inside a marker", QByteArray("\xFF\xD8\xFF", 3) },
        { "cut inside the exif segment", jpeg.first(jpeg.indexOf("Exif") + 20) },
        { "not a marker after the start", QByteArray("\xFF\xD8garbage", 9) + jpeg },
        { "segment length below two", QByteArray("\xFF\xD8\xFF\xE1\x00\x01", 6) + payload },
        { "PNG bytes", QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) },
        { "unknown byte order", withTiff(0, "XX") },
        { "wrong TIFF magic", withTiff(2, exif.u16(43)) },
        { "first directory past the end", withTiff(4, exif.u32(60'000)) },
        { "header only", jpegStream({ jpegSegment(0xE1, kExifHeader + "II") }) },
        { "random bytes after the header", jpegStream({ jpegSegment(0xE1, kExifHeader + QByteArray(200, '\xA5')) }) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ViewerPhotoMetadata::fromImageBytes(c.bytes, kJpeg), ViewerPhotoMetadata::empty);
    }
}

TEST(PhotoMetadata, DamagedBlocksNeverCrashTheReader)
{
    const QByteArray payload = completeExif(ByteOrder::littleEndian).exifPayload();
    // A fixed start value makes the damage the same on each run, so a crash can be reproduced.
    quint32 seed = 12345;
    // A linear congruential generator that relies on unsigned 32-bit wrap-around. The low 8 bits
    // are shifted out because they repeat after short periods.
    const auto next = [&seed] {
        seed = seed * 1'103'515'245U + 12'345U;
        return seed >> 8;
    };
    for (int round = 0; round < 300; ++round) {
        QByteArray damaged = payload;
        // Rounds overwrite 1 to 8 bytes: round 0 one, round 7 eight, round 8 one again. Positions
        // start at 6 to leave the EXIF signature intact; without it the reader would drop the
        // segment before parsing any damage.
        for (int flips = 0; flips < 1 + round % 8; ++flips)
            damaged[6 + qsizetype(next() % quint32(damaged.size() - 6))] = char(next());
        // Every third round also shortens the block to between 6 bytes and one less than its full
        // size, so offsets and counts may point past the end.
        if (round % 3 == 0)
            damaged.truncate(6 + qsizetype(next() % quint32(damaged.size() - 6)));
        ViewerPhotoMetadata::fromImageBytes(jpegStream({ jpegSegment(0xE1, damaged) }), kJpeg);
    }
    // The results are not examined, as damage may still leave readable fields; getting here
    // without a crash is the pass condition.
    SUCCEED();
}

TEST(PhotoMetadata, ADirectoryPointingOutsideTheBlockReadsAsOneWithoutTags)
{
    ExifBuilder exif;
    exif.ascii(Directory::ifd0, tag::make, "Canon").shorts(Directory::exif, tag::iso, { 400 });
    // Writes the pointer to the GPS directory by hand, with an offset of 50,000 that lies outside
    // the block. No GPS tag is added, so nothing else asks for that directory.
    exif.raw(Directory::ifd0, ExifBuilder::kGpsPointerTag, longType, 1, exif.u32(50'000));
    const ViewerPhotoMetadata m = read(exif);
    EXPECT_EQ(m.make, QStringLiteral("Canon"));
    // The bad pointer must cost only the GPS fields, while the exif directory is still followed.
    EXPECT_EQ(m.iso, 400);
    EXPECT_FALSE(m.latitude);
}

// Counts the bytes the reader takes from the buffer.
class CountingBuffer : public QBuffer
{
public:
    // Counts what is taken from the buffer, not what the reader keeps. Seeking past a segment adds
    // nothing, but reading and discarding it does.
    qint64 bytesRead = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = QBuffer::readData(data, maxSize);
        // QBuffer reports an error as -1, which must not lower the count.
        if (n > 0)
            bytesRead += n;
        return n;
    }
};

TEST(PhotoMetadata, SegmentReaderReadsOnlyTheHeadersAndTheExifSegment)
{
    const QByteArray payload = completeExif(ByteOrder::littleEndian).exifPayload();
    // This segment and the next hold about 90,000 bytes, so reading through either would far
    // exceed the limit checked at the end.
    const QByteArray icc = jpegSegment(0xE2, QByteArray("ICC_PROFILE\0", 12) + QByteArray(60'000, 'p'));
    const QByteArray xmp
        = jpegSegment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + QByteArray(30'000, 'x'));
    CountingBuffer device;
    // The data has to be set before opening, since QBuffer ignores setData while it is open.
    device.setData(jpegStream({ jfifSegment(), icc, xmp, jpegSegment(0xE1, payload) }, 2'000'000));
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));

    // The returned bytes include the EXIF signature, as the payload does.
    EXPECT_EQ(readJpegExifSegment(device), payload);
    // The start marker takes 2 bytes and marker plus length 4 for each of the four segments, 18 in
    // all. The 64 leave room to look at the signature of the XMP segment as well.
    EXPECT_LE(device.bytesRead, payload.size() + 64);
}

TEST(PhotoMetadata, FileReadingGivesTheSameRecordAsBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray jpeg = jpegWithExif(completeExif(ByteOrder::bigEndian), 500'000);
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(jpeg), jpeg.size());
    // Closing flushes the buffered bytes; the reader opens the path on its own and might otherwise
    // see a shorter file.
    file.close();

    const ViewerPhotoMetadata fromFile = ViewerPhotoMetadata::fromImageFile(path, QStringLiteral("Image/JPEG"));
    EXPECT_EQ(fromFile, ViewerPhotoMetadata::fromImageBytes(jpeg, kJpeg));
    // Guards the comparison above, which two empty records would satisfy too.
    EXPECT_EQ(fromFile.make, QStringLiteral("Canon"));
    EXPECT_EQ(ViewerPhotoMetadata::fromImageFile(path, u"image/png"), ViewerPhotoMetadata::empty);
    // A file that cannot be opened gives the same empty record as an unsupported type, so callers
    // get no separate error.
    EXPECT_EQ(ViewerPhotoMetadata::fromImageFile(dir.filePath(QStringLiteral("missing.jpg")), kJpeg),
        ViewerPhotoMetadata::empty);
}

} // namespace
