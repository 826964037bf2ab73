/*
 * Checks Timestamp, which holds an instant as microseconds since the epoch, in both directions
 * between that number and ISO 8601 text. Written text is in UTC, while read text may carry an
 * offset or none, in which case it means local time. Tests whose expected values depend on the
 * local zone set one through ScopedTimeZone first. The later tests cover the limits of years and
 * offsets.
 */
#include "contract/timestamp.h"
#include "tests/support/scoped_environment.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// A failed parse is recorded with its text and gives 0, so the caller's comparison goes on without
// dereferencing an empty optional.
qint64 micros(const char *text)
{
    const auto parsed = Timestamp::parseIso8601(QString::fromLatin1(text));
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? parsed->microsecondsSinceEpoch() : 0;
}

} // namespace

TEST(Timestamp, WritesUtcWithMillisecondsAndMicrosecondsOnlyWhenSet)
{
    // A fraction of 010'000 microseconds fits in milliseconds and is written with three digits,
    // while 010'250 needs six.
    EXPECT_EQ(Timestamp::fromMicrosecondsSinceEpoch(1'709'622'489'010'000).toIso8601Utc(),
              QStringLiteral("2024-03-05T07:08:09.010Z"));
    EXPECT_EQ(Timestamp::fromMicrosecondsSinceEpoch(1'709'622'489'010'250).toIso8601Utc(),
              QStringLiteral("2024-03-05T07:08:09.010250Z"));
    // An instant before the epoch has to round down to the earlier second: -1 becomes second 59
    // with a fraction of 999999, not second 0 with a negative fraction.
    EXPECT_EQ(Timestamp::fromMicrosecondsSinceEpoch(-1).toIso8601Utc(), QStringLiteral("1969-12-31T23:59:59.999999Z"));
    EXPECT_EQ(Timestamp().toIso8601Utc(), QStringLiteral("1970-01-01T00:00:00.000Z"));
}

TEST(Timestamp, ReadsEveryIso8601FormToTheSameInstant)
{
    const qint64 expected = 1'709'622'489'000'000; // 2024-03-05T07:08:09Z
    // An offset is subtracted to reach UTC: 08:38:09 at +01:30 and 06:08:09 at -01 both give
    // 07:08:09. Basic format, a space for the T, a decimal comma and a small z are accepted too.
    const char *forms[] = {
        "2024-03-05T07:08:09Z",       "2024-03-05T07:08:09.000Z",   "2024-03-05 07:08:09Z",
        "2024-03-05T08:08:09+01:00",  "2024-03-05T08:08:09+0100",   "2024-03-05T06:08:09-01",
        "20240305T070809Z",           "2024-03-05T07:08:09,000z",   "2024-03-05T08:38:09+01:30",
    };
    for (const char *form : forms)
        EXPECT_EQ(micros(form), expected) << form;
    // Digits past the sixth are cut off, not rounded: .1234567 gives 123'456, where rounding would
    // give 123'457.
    EXPECT_EQ(micros("2024-03-05T07:08:09.1234567Z"), expected + 123'456);
    // A date alone means local midnight. Both sides lack a zone, so this holds in whatever zone
    // the test runs.
    EXPECT_EQ(micros("2024-03-05"), Timestamp::parseIso8601(QStringLiteral("2024-03-05T00:00:00"))->microsecondsSinceEpoch());
}

TEST(Timestamp, ReadsTimesWithoutZoneAsLocalTime)
{
    ScopedTimeZone zone("Europe/Ljubljana");
    // Winter (+01:00) and summer (+02:00) time.
    EXPECT_EQ(micros("2024-03-05T08:08:09"), micros("2024-03-05T07:08:09Z"));
    EXPECT_EQ(micros("2024-07-05T09:08:09"), micros("2024-07-05T07:08:09Z"));
    // Local midnight in summer is two hours ahead of UTC, so the instant falls on the day before.
    EXPECT_EQ(micros("2024-07-05"), micros("2024-07-04T22:00:00Z"));
}

TEST(Timestamp, RefusesTextThatIsNotAnIso8601DateTime)
{
    // Fields out of range are refused, not carried over: 30 February does not become 1 March.
    const char *invalid[] = {"", "yesterday", "2024-13-05", "2024-02-30T00:00:00Z", "2024-03-05T25:00:00Z",
                             "2024-03-05T07:61:00Z", "2024-03-05T07:08:09+01:99", "2024-03-05T07:08:09 UTC"};
    for (const char *text : invalid)
        EXPECT_FALSE(Timestamp::parseIso8601(QString::fromLatin1(text)).has_value()) << text;
}

TEST(Timestamp, RoundTripsThroughItsWrittenForm)
{
    // The last three digits are not zero, so the text needs all six fraction digits to lose
    // nothing.
    const Timestamp original = Timestamp::fromMicrosecondsSinceEpoch(1'234'567'890'123'456);
    EXPECT_EQ(Timestamp::parseIso8601(original.toIso8601Utc()), original);
}

TEST(Timestamp, ReadsOnlyYearsAndZoneOffsetsItCanWriteBackUnchanged)
{
    // Accepted texts with their written form; nullptr: refused.
    const struct
    {
        // Years 0 to 9999 are written with four digits, others with a sign and six digits. Hour 24
        // is read as the next midnight, which takes 9999-12-31 into year +010000.
        const char *text;
        const char *written;
    } cases[] = {
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00.000Z"},
        {"-0001-06-01T00:00:00Z", "-000001-06-01T00:00:00.000Z"},
        {"-000001-06-01T00:00:00Z", "-000001-06-01T00:00:00.000Z"},
        {"9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999Z"},
        {"9999-12-31T24:00:00Z", "+010000-01-01T00:00:00.000Z"},
        {"+010000-01-01T00:00:00Z", "+010000-01-01T00:00:00.000Z"},
        {"10000-01-01T00:00:00Z", "+010000-01-01T00:00:00.000Z"},
        {"+032767-12-31T23:59:59.999999Z", "+032767-12-31T23:59:59.999999Z"},
        {"-032767-01-01T00:00:00Z", "-032767-01-01T00:00:00.000Z"},
        {"+032768-01-01T00:00:00Z", nullptr},
        {"-032768-12-31T00:00:00Z", nullptr},
        {"+100000-01-01T00:00:00Z", nullptr},
        {"-100000-01-01T00:00:00Z", nullptr},
        {"+999999-01-01T00:00:00Z", nullptr},
        // Offsets that carry the instant past the first or the last writable year.
        {"+032767-12-31T23:00:00-02:00", nullptr},
        {"-032767-01-01T00:30:00+01:00", nullptr},
        // Zone offsets.
        {"2024-03-05T07:08:09+23:59", "2024-03-04T07:09:09.000Z"},
        {"2024-03-05T07:08:09-23:59", "2024-03-06T07:07:09.000Z"},
        {"2024-03-05T07:08:09+00:00", "2024-03-05T07:08:09.000Z"},
        {"2024-03-05T07:08:09-2359", "2024-03-06T07:07:09.000Z"},
        {"2024-03-05T07:08:09+23", "2024-03-04T08:08:09.000Z"},
        {"2024-03-05T07:08:09+24:00", nullptr},
        {"2024-03-05T07:08:09+2400", nullptr},
        {"2024-03-05T07:08:09-24", nullptr},
        {"2024-03-05T07:08:09+99:59", nullptr},
        {"2024-03-05T07:08:09+05:60", nullptr},
        {"2024-03-05T07:08:09-00:99", nullptr},
    };
    for (const auto &c : cases) {
        const std::optional<Timestamp> parsed = Timestamp::parseIso8601(QString::fromLatin1(c.text));
        if (!c.written) {
            // The streamed message is evaluated only when the expectation fails, and then parsed
            // holds a value, so the dereference is valid.
            EXPECT_FALSE(parsed.has_value()) << c.text << " read as " << parsed->toIso8601Utc().toStdString();
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->toIso8601Utc(), QString::fromLatin1(c.written)) << c.text;
        // The written form may differ from the text that was read, but must name the same instant:
        // 07:08:09 at +23:59 is written as 07:09:09Z of the day before and reads back equal.
        EXPECT_EQ(Timestamp::parseIso8601(parsed->toIso8601Utc()), parsed) << c.text;
    }
}

TEST(Timestamp, BoundsLocalTimesByTheInstantTheyNameNotByTheirWrittenYear)
{
    ScopedTimeZone zone("Europe/Ljubljana");
    const std::optional<Timestamp> last = Timestamp::parseIso8601(u"+032767-12-31T23:59:59");
    ASSERT_TRUE(last.has_value());
    // Winter time is one hour ahead of UTC, so 23:59:59 local becomes 22:59:59Z.
    EXPECT_EQ(last->toIso8601Utc(), QStringLiteral("+032767-12-31T22:59:59.000Z"));
    // East of UTC, the first local midnight is still in the year before the first writable one.
    EXPECT_FALSE(Timestamp::parseIso8601(u"-032767-01-01T00:00:00").has_value());
    EXPECT_FALSE(Timestamp::parseIso8601(u"+032768-01-01").has_value());
    EXPECT_FALSE(Timestamp::parseIso8601(u"+100000-01-01").has_value());
}
