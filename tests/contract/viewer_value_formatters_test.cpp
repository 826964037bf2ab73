/*
 * Checks the texts shown for numbers, sizes, exposures, orientations, times and enumeration
 * values, which are Slovenian and use a decimal comma. Tables pair inputs with expected strings
 * where boundaries matter, and the time tests fix the zone first because their results are in
 * local time. formatFileSize and formatBytes are separate functions that treat kilobytes
 * differently.
 */
#include "contract/viewer_value_formatters.h"

#include "tests/support/scoped_environment.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ViewerValueFormatters, NumbersDropOneTrailingRunOfZerosAndUseADecimalComma)
{
    // At most two decimals remain, and 10.005 goes up to 10,01. Zeros before the comma must
    // survive the trimming, as in 100.
    const std::vector<std::pair<double, const char *>> cases = {
        {2.0, "2"}, {1.5, "1,5"}, {10.25, "10,25"}, {0.0, "0"}, {100.0, "100"}, {10.005, "10,01"}, {0.1, "0,1"}};
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(formatNumber(value), QString::fromUtf8(expected)) << value;
}

TEST(ViewerValueFormatters, ExposureFileSizeAndOrientationTexts)
{
    EXPECT_EQ(formatExposure(1.0 / 250), QStringLiteral("1/250 s"));
    // Below a second the text is 1/n with n rounded: 1 / 0.3 = 3.33 gives 3. Zero has no
    // reciprocal and is written plainly.
    EXPECT_EQ(formatExposure(0.3), QStringLiteral("1/3 s"));
    EXPECT_EQ(formatExposure(2.5), QStringLiteral("2,5 s"));
    EXPECT_EQ(formatExposure(0), QStringLiteral("0 s"));
    EXPECT_EQ(formatFileSize(1023), QStringLiteral("1023 B"));
    EXPECT_EQ(formatFileSize(1536), QStringLiteral("1,5 KB"));
    EXPECT_EQ(formatFileSize(2 * 1024 * 1024), QStringLiteral("2,0 MB"));
    EXPECT_EQ(formatOrientation(6), QStringLiteral("Zasukano za 90° v desno"));
    // A number outside the EXIF range of 1 to 8 is shown as it is.
    EXPECT_EQ(formatOrientation(9), QStringLiteral("Vrednost EXIF 9"));
}

TEST(ViewerValueFormatters, BytesSwitchUnitsAtTheBinaryBoundariesAndRoundKilobytesToWholeOnes)
{
    // The unit is chosen before rounding, so 1048575, one byte short of a megabyte, reads 1024 KB.
    // Kilobytes round at the half: 1535 / 1024 = 1.499 gives 1 and 1536 / 1024 = 1.5 gives 2.
    const std::vector<std::pair<qint64, const char *>> cases = {{0, "0 B"}, {1023, "1023 B"}, {1024, "1 KB"},
        {1535, "1 KB"}, {1536, "2 KB"}, {1048575, "1024 KB"}, {1048576, "1,0 MB"}, {1572864, "1,5 MB"},
        {1625293, "1,6 MB"}, {10 * 1048576, "10,0 MB"}};
    for (const auto &[bytes, expected] : cases)
        EXPECT_EQ(formatBytes(bytes), QString::fromUtf8(expected)) << bytes;
}

TEST(ViewerValueFormatters, DateTimeIsWrittenInLocalTime)
{
    // Ljubljana is one hour ahead of UTC in March, so 07:08:09Z reads 08:08:09. Without a fixed
    // zone the result would depend on the machine.
    ScopedTimeZone zone("Europe/Ljubljana");
    const auto time = Timestamp::parseIso8601(u"2024-03-05T07:08:09Z");
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(formatDateTime(*time), QStringLiteral("05.03.2024 08:08:09"));
}

TEST(ViewerValueFormatters, DateIsWrittenInLocalTimeToTheMinute)
{
    ScopedTimeZone zone("Europe/Ljubljana");
    const std::vector<std::pair<const char16_t *, const char *>> cases = {
        {u"2024-03-05T07:08:59Z", "05.03.2024 08:08"},  // seconds dropped, not rounded
        {u"2024-07-31T22:30:00Z", "01.08.2024 00:30"},  // summer time moves the date
        {u"2023-12-31T23:00:00Z", "01.01.2024 00:00"}}; // and the year
    for (const auto &[iso, expected] : cases) {
        const auto time = Timestamp::parseIso8601(QStringView(iso));
        ASSERT_TRUE(time.has_value()) << expected;
        EXPECT_EQ(formatDate(*time), QString::fromUtf8(expected));
    }
}

TEST(ViewerValueFormatters, EnumerationLabels)
{
    EXPECT_EQ(viewerEnumLabel(MeasurementUnit::centimeter), QStringLiteral("Centimetri · cm"));
    EXPECT_EQ(viewerEnumLabel(MeasurementAuditAction::restored), QStringLiteral("Meritev obnovljena"));
    EXPECT_EQ(viewerEnumLabel(SketchLinePattern::dashed), QStringLiteral("Črtkana črta"));
    EXPECT_EQ(viewerEnumLabel(SketchMarkerKind::warning), QStringLiteral("Opozorilo"));
    EXPECT_EQ(viewerEnumLabel(SketchMarkerSymbol::pin), QStringLiteral("Označevalec"));
    EXPECT_EQ(viewerEnumLabel(SketchMarkerSymbol::photoLink), QStringLiteral("Povezana fotografija"));
    EXPECT_EQ(viewerEnumLabel(SketchLineColor::gray), QStringLiteral("Siva"));
}
