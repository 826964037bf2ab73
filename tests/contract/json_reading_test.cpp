#include "contract/json_reading.h"
#include "contract/measurement_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace json_reading;

namespace {

// The message a reading routine throws, or a marker text when it accepts the value.
std::string failureOf(const std::function<void()> &read)
{
    try {
        read();
    } catch (const FormatException &error) {
        return error.message().toStdString();
    }
    return "<accepted>";
}

} // namespace

TEST(JsonReading, MemberIsNullForAnAbsentKeyAndForAValueThatIsNotAnObject)
{
    const Json object = Json::parse(R"({"a": null, "b": 1})");

    ASSERT_NE(member(object, "a"), nullptr);
    EXPECT_TRUE(isAbsentOrNull(member(object, "a")));
    EXPECT_TRUE(isAbsentOrNull(member(object, "c")));
    EXPECT_TRUE(isPresent(member(object, "b")));
    EXPECT_EQ(*member(object, "b"), 1);
    EXPECT_EQ(member(Json::array({1}), "a"), nullptr);
}

TEST(JsonReading, RequiredIntAcceptsOnlyJsonIntegersThatFitSixtyFourBits)
{
    const Json values = Json::parse(R"([7, -3, 9223372036854775807, 18446744073709551615, 7.0, 7e0, "7", true])");

    EXPECT_EQ(requiredInt(&values[0], u"n"), 7);
    EXPECT_EQ(requiredInt(&values[1], u"n"), -3);
    EXPECT_EQ(requiredInt(&values[2], u"n"), std::numeric_limits<qint64>::max());
    for (std::size_t i = 3; i < values.size(); ++i)
        EXPECT_EQ(failureOf([&] { requiredInt(&values[i], u"a.n"); }), "a.n must be an integer.") << values[i];
    EXPECT_EQ(failureOf([] { requiredInt(nullptr, u"a.n"); }), "a.n must be an integer.");
}

TEST(JsonReading, EachRoutineFailsWithItsPathAndFixedEnding)
{
    const Json blank = " \t";
    const Json number = 1;
    const Json text = "x";
    const Json nan = std::numeric_limits<double>::quiet_NaN();
    const Json badDate = "2024-02-30T00:00:00Z";

    const struct
    {
        std::function<void()> read;
        const char *message;
    } cases[] = {
        {[&] { requiredString(&blank, u"p"); }, "p must be a non-empty string."},
        {[&] { requiredString(&number, u"p"); }, "p must be a non-empty string."},
        {[&] { optionalString(&blank, u"p"); }, "p must be a non-empty string."},
        {[&] { requiredStringValue(nullptr, u"p"); }, "p must be a string."},
        {[&] { finiteNumber(&text, u"p"); }, "p must be a number."},
        {[&] { finiteNumber(&nan, u"p"); }, "p must be finite."},
        {[&] { requiredList(&text, u"p"); }, "p must be a list."},
        {[&] { optionalList(&number, u"p"); }, "p must be a list."},
        {[&] { requiredDateTime(&number, u"p"); }, "p must be an ISO-8601 string."},
        {[&] { requiredDateTime(&badDate, u"p"); }, "p must be a valid ISO-8601 string."},
        {[&] { enumByName<MeasurementUnit>(&number, u"p"); }, "p must be a string."},
        {[&] { enumByName<MeasurementUnit>(&text, u"p"); }, "p contains an unsupported value."},
        {[&] { optionalEnumByName(&text, u"p", MeasurementUnit::meter); }, "p contains an unsupported value."},
        {[&] { requiredObject(&number, u"p"); }, "p must be an object."},
        {[&] { optionalBool(&text, u"p", true); }, "p must be a boolean."},
    };
    for (const auto &testCase : cases)
        EXPECT_EQ(failureOf(testCase.read), testCase.message);
}

TEST(JsonReading, OptionalRoutinesTreatNullAsAbsentAndValuesAreReturnedAsWritten)
{
    const Json null;
    const Json padded = " Stene ";
    const Json empty = "";
    const Json integer = 3;

    EXPECT_EQ(optionalString(&null, u"p"), std::nullopt);
    EXPECT_EQ(requiredString(&padded, u"p"), QStringLiteral(" Stene "));
    EXPECT_EQ(requiredStringValue(&empty, u"p"), QString());
    EXPECT_EQ(finiteNumber(&integer, u"p"), 3.0);
    EXPECT_EQ(finiteNumberOr(&null, u"p", 0.72), 0.72);
    EXPECT_EQ(optionalList(&null, u"p"), Json::array());
    EXPECT_EQ(optionalBool(nullptr, u"p", true), true);
    EXPECT_EQ(optionalEnumByName(&null, u"p", MeasurementUnit::meter), MeasurementUnit::meter);
    EXPECT_EQ(enumByNameIfKnown<MeasurementUnit>(&integer), std::nullopt);
}
