/*
 * Checks the routines that read typed values out of parsed JSON and the parser that limits
 * nesting. A reading routine gets a pointer to a value, possibly null, and a path; when it refuses
 * the value, it throws a FormatException whose message begins with that path. Two helpers turn
 * such exceptions into plain text, so the tables can compare exact messages. The parser is also
 * compared with the JSON library's own result for values, key order and repeated keys.
 */
#include "contract/json_reading.h"
#include "contract/measurement_document.h"
#include "tests/contract/contract_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

using namespace json_reading;

namespace {

// The message a reading routine throws, or a marker text when it accepts the value.
std::string failureOf(const std::function<void()> &read)
{
    // Catches only FormatException, so a reading routine that throws anything else fails the test
    // instead of returning a text.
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

    // A key written with null yields a pointer to a JSON null, while an absent key yields a null
    // pointer; isAbsentOrNull treats both alike.
    ASSERT_NE(member(object, "a"), nullptr);
    EXPECT_TRUE(isAbsentOrNull(member(object, "a")));
    EXPECT_TRUE(isAbsentOrNull(member(object, "c")));
    EXPECT_TRUE(isPresent(member(object, "b")));
    EXPECT_EQ(*member(object, "b"), 1);
    // A value of another type gives a null pointer rather than an exception.
    EXPECT_EQ(member(Json::array({1}), "a"), nullptr);
}

TEST(JsonReading, RequiredIntAcceptsOnlyJsonIntegersThatFitSixtyFourBits)
{
    // The first three are accepted. 18446744073709551615 is 2^64 - 1, too large for a signed
    // 64-bit integer, and 7.0 and 7e0 are floating-point in JSON even though their value is whole.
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
    // Set directly because JSON text has no way to write NaN.
    const Json nan = std::numeric_limits<double>::quiet_NaN();
    // Well formed, but February 2024 has only 29 days, so the calendar has to be checked too.
    const Json badDate = "2024-02-30T00:00:00Z";

    const struct
    {
        // The lambdas refer to the locals above by reference, so they must run before this test
        // returns.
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
    // The surrounding spaces are kept: the check for blank text does not trim the result.
    EXPECT_EQ(requiredString(&padded, u"p"), QStringLiteral(" Stene "));
    // Unlike requiredString, this routine accepts empty text.
    EXPECT_EQ(requiredStringValue(&empty, u"p"), QString());
    EXPECT_EQ(finiteNumber(&integer, u"p"), 3.0);
    EXPECT_EQ(finiteNumberOr(&null, u"p", 0.72), 0.72);
    EXPECT_EQ(optionalList(&null, u"p"), Json::array());
    EXPECT_EQ(optionalBool(nullptr, u"p", true), true);
    EXPECT_EQ(optionalEnumByName(&null, u"p", MeasurementUnit::meter), MeasurementUnit::meter);
    // The lenient form returns nothing for a value that is not even a string, where enumByName
    // would throw.
    EXPECT_EQ(enumByNameIfKnown<MeasurementUnit>(&integer), std::nullopt);
}

namespace {

using contract_test::keysOf;

// The message parseBoundedJson throws, or a marker text when it accepts the text.
std::string boundedParseFailure(const std::string &text, int maxDepth)
{
    // A FormatException here is the depth refusal and keeps its message; the library's own
    // exceptions are reduced to one marker, so the table does not depend on their wording.
    try {
        parseBoundedJson(QByteArrayView(text), maxDepth);
    } catch (const FormatException &error) {
        return error.message().toStdString();
    } catch (const Json::exception &) {
        return "<not JSON>";
    }
    return "<accepted>";
}

} // namespace

TEST(BoundedJson, RefusesNestingDeeperThanTheBoundWhereverBracketsAreOnlyText)
{
    // Run with a bound of 3: [[[]]] reaches it exactly and passes, a fourth level is refused.
    // Objects and arrays count alike, and brackets inside strings do not count, even after an
    // escaped quote. The later rows are broken in other ways: trailing text, a missing bracket,
    // invalid or cut-off UTF-8, a lone surrogate, and a number beyond the range of double.
    const struct
    {
        const char *text;
        const char *outcome;
    } cases[] = {
        {R"([[[]]])", "<accepted>"},
        {R"({"a": {"b": [1, 2]}})", "<accepted>"},
        {R"([[[[]]]])", "JSON is nested more than 3 levels deep."},
        {R"({"a": {"b": {"c": {}}}})", "JSON is nested more than 3 levels deep."},
        {R"([[], [[]], [[[]]]])", "JSON is nested more than 3 levels deep."},
        {R"(["[[[[[[", {"{{{{": "]]]]"}])", "<accepted>"},
        {R"(["\"[[[[", "\\", [["\\\"{{{{"]]])", "<accepted>"},
        {"7", "<accepted>"},
        {R"([[[1]]] [)", "<not JSON>"},
        {R"([[[1]])", "<not JSON>"},
        {"", "<not JSON>"},
        {"[\"\xff\"]", "<not JSON>"},
        {"[\"\xc3\"]", "<not JSON>"},
        {R"(["\ud800"])", "<not JSON>"},
        {"[1e400]", "<not JSON>"},
        {"{\"a\" 1}", "<not JSON>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(boundedParseFailure(c.text, 3), c.outcome) << c.text;
}

TEST(BoundedJson, ReadsTheSameValuesAsTheLibraryInWrittenOrder)
{
    std::string wide = R"({"z": 1, "a": [true, false, null, -3, 18446744073709551615, 2.5, 1.0, "Č\n"], )";
    // Counts down, so the keys are not in alphabetical order and a parser that sorted them would
    // be caught.
    for (int i = 40; i > 0; --i)
        wide += "\"k" + std::to_string(i) + "\": {\"n\": " + std::to_string(i) + "}, ";
    wide += R"("nested": {"b": {}, "a": []}})";

    const Json parsed = parseBoundedJson(QByteArrayView(wide), 8);
    EXPECT_EQ(parsed, Json::parse(wide));
    // The dumped text also shows differences that equality may pass over, such as 1.0 against 1.
    EXPECT_EQ(parsed.dump(), Json::parse(wide).dump());
    EXPECT_EQ(keysOf(parsed).front(), "z");
    // 2^64 - 1 fits only the unsigned type, and 1.0 must not turn into an integer.
    EXPECT_TRUE(parsed["a"][4].is_number_unsigned());
    EXPECT_TRUE(parsed["a"][6].is_number_float());
}

TEST(BoundedJson, ARepeatedKeyKeepsItsFirstPlaceAndTakesTheLastValueInSmallAndLargeObjects)
{
    // With first, twice and last, the objects hold between 3 and 43 distinct keys.
    for (const int extraKeys : {0, 3, 15, 16, 40}) {
        std::string text = R"({"first": 1, "twice": [1, 2])";
        for (int i = 0; i < extraKeys; ++i)
            text += ", \"k" + std::to_string(i) + "\": " + std::to_string(i);
        // "first" comes again after "last", yet "last" must remain the final key, since a repeat
        // changes the value and not the place.
        text += R"(, "twice": {"again": true}, "last": 2, "first": "one"})";

        const Json parsed = parseBoundedJson(QByteArrayView(text), 4);
        EXPECT_EQ(parsed, Json::parse(text)) << extraKeys;
        const std::vector<std::string> keys = keysOf(parsed);
        ASSERT_EQ(keys.size(), std::size_t(extraKeys) + 3) << extraKeys;
        EXPECT_EQ(keys[0], "first");
        EXPECT_EQ(keys[1], "twice");
        EXPECT_EQ(keys.back(), "last");
        EXPECT_EQ(parsed["first"], "one");
        // The later object replaces the earlier list completely; nothing of [1, 2] is merged in.
        EXPECT_EQ(parsed["twice"], Json::parse(R"({"again": true})"));
    }
}
