/*
 * Checks how SketchLineAppearance is read from JSON and written back, including defaults, key
 * order, unknown enum names, number types and ranges. The tests go through fromJson and, where the
 * output matters, on through toJson. Refused numbers arrive as a FormatException, which one helper
 * turns into its message so that accepted and refused inputs can share a table.
 */
#include "contract/model_errors.h"
#include "contract/sketch_line_appearance.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// Only FormatException is turned into text. Another exception, such as a syntax error from
// Json::parse, leaves the helper and fails the test.
std::string appearanceReadFailure(const char *text)
{
    try {
        SketchLineAppearance::fromJson(Json::parse(text));
    } catch (const FormatException &error) {
        return error.message().toStdString();
    }
    return "<read without failure>";
}

} // namespace

TEST(SketchLineAppearance, EmptyObjectTakesDefaultsAndWritesTheFourAlwaysWrittenKeys)
{
    const SketchLineAppearance appearance = SketchLineAppearance::fromJson(Json::object());

    EXPECT_EQ(appearance.manualDecoration, SketchManualLineDecoration::hatch);
    EXPECT_EQ(appearance.toJson().dump(),
              R"({"manualDecoration":"hatch","manualDecorationScale":1.0,"endpointScale":1.0,"widthScale":1.0})");
}

TEST(SketchLineAppearance, EveryKeyIsWrittenInOrderAndReadBackUnchanged)
{
    const char *const text = R"({
  "lineVisualStyle": "fieldContrast",
  "endpointStyle": "minimalTechnical",
  "manualDecoration": "none",
  "manualDecorationScale": 0.3,
  "endpointScale": 0.2,
  "widthScale": 2.0,
  "pattern": "dashed",
  "extensionPattern": "solid",
  "extensionWidthScale": 1.5,
  "extensionOpacity": 0.1,
  "extensionGap": 0.0,
  "extensionOvershoot": 24.0
})";

    // An ordered_json keeps its keys in insertion order, so comparing the text checks order as
    // well as values. The literal must keep the two-space layout of dump(2), and numbers their
    // written form, such as 2.0 instead of 2.
    EXPECT_EQ(SketchLineAppearance::fromJson(Json::parse(text)).toJson().dump(2), text);
}

TEST(SketchLineAppearance, EnumNamesThatDoNotMatchExactlyAreLeftUnset)
{
    // Wrong letter case, a number, an unknown name and null are all accepted without an exception.
    // The optional fields stay empty, while manualDecoration falls back to hatch.
    const SketchLineAppearance appearance = SketchLineAppearance::fromJson(Json::parse(
        R"({"lineVisualStyle": "FieldContrast", "endpointStyle": 2, "manualDecoration": "zigzag", "pattern": null})"));

    EXPECT_FALSE(appearance.lineVisualStyle);
    EXPECT_FALSE(appearance.endpointStyle);
    EXPECT_FALSE(appearance.pattern);
    EXPECT_EQ(appearance.manualDecoration, SketchManualLineDecoration::hatch);
}

TEST(SketchLineAppearance, NumbersFollowTheTypeRulesThenTheRanges)
{
    // A wrong type names the key in its message, while a value out of range gives one shared
    // message. The limits are inclusive: for widthScale 0.05 and 2 pass, 0.049 and 2.01 do not.
    const struct
    {
        const char *json;
        const char *message;
    } cases[] = {
        {R"({"widthScale": "1"})", "appearance.widthScale must be a number."},
        {R"({"extensionGap": true})", "appearance.extensionGap must be a number."},
        {R"({"widthScale": null, "extensionGap": null})", "<read without failure>"},
        {R"({"widthScale": 0.05})", "<read without failure>"},
        {R"({"widthScale": 2})", "<read without failure>"},
        {R"({"widthScale": 0.049})", "Videz črte ni veljaven."},
        {R"({"widthScale": 2.01})", "Videz črte ni veljaven."},
        {R"({"manualDecorationScale": 0.29})", "Videz črte ni veljaven."},
        {R"({"endpointScale": 2.5})", "Videz črte ni veljaven."},
        {R"({"extensionWidthScale": 1.6})", "Videz črte ni veljaven."},
        {R"({"extensionOpacity": 0.05})", "Videz črte ni veljaven."},
        {R"({"extensionGap": -1})", "Videz črte ni veljaven."},
        {R"({"extensionOvershoot": 24.5})", "Videz črte ni veljaven."},
    };
    for (const auto &testCase : cases)
        EXPECT_EQ(appearanceReadFailure(testCase.json), testCase.message) << testCase.json;
}

TEST(SketchLineAppearance, NullScalesBecomeOneAndUnsetExtensionsAreNotWritten)
{
    const SketchLineAppearance appearance
        = SketchLineAppearance::fromJson(Json::parse(R"({"widthScale": null, "extensionGap": 0})"));

    EXPECT_EQ(appearance.widthScale, 1);
    EXPECT_EQ(appearance.extensionGap, 0.0);
    // Zero counts as a set value, so extensionGap is written. The constant object must hold a key
    // before operator[] reads it, hence contains for the absent ones.
    const Json written = appearance.toJson();
    EXPECT_EQ(written["extensionGap"], 0.0);
    EXPECT_FALSE(written.contains("extensionOvershoot"));
    EXPECT_FALSE(written.contains("lineVisualStyle"));
}
