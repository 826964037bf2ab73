#include "src/settings/viewer_settings.h"

#include "contract/model_errors.h"
#include "tests/settings/settings_test_support.h"

#include <gtest/gtest.h>

#include <ostream>

void PrintTo(const ViewerSettings &s, std::ostream *os)
{
    *os << s.toJson().dump();
}

namespace {

using Json = nlohmann::ordered_json;

using settings_test::kDefaults;

// Every field differs from its default.
const ViewerSettings kChanged = kDefaults.copyWith({
    .captureSort = ViewerCaptureSort::capturedOldestFirst,
    .autoPublishCloudEdits = false,
    .cloudRefreshSeconds = 60,
    .compactProjectTree = true,
    .showMeasurementUnits = false,
    .imageExportFormat = ViewerImageExportFormat::png,
});

TEST(ViewerSettings, DefaultsAreTheDocumentedValues)
{
    EXPECT_EQ(kDefaults.captureSort, ViewerCaptureSort::packageOrder);
    EXPECT_TRUE(kDefaults.autoPublishCloudEdits);
    EXPECT_EQ(kDefaults.cloudRefreshSeconds, 10);
    EXPECT_FALSE(kDefaults.compactProjectTree);
    EXPECT_TRUE(kDefaults.showMeasurementUnits);
    EXPECT_EQ(kDefaults.imageExportFormat, ViewerImageExportFormat::jpg);
    EXPECT_EQ(kDefaults.cloudRefreshInterval(), std::chrono::seconds(10));
    EXPECT_EQ(kChanged.cloudRefreshInterval(), std::chrono::seconds(60));
}

TEST(ViewerSettings, CopyWithChangesOnlyTheGivenFields)
{
    const ViewerSettings copy = kChanged.copyWith({ .compactProjectTree = false });
    EXPECT_FALSE(copy.compactProjectTree);
    EXPECT_EQ(copy.copyWith({ .compactProjectTree = true }), kChanged);
    EXPECT_EQ(kChanged.copyWith({}), kChanged);
}

TEST(ViewerSettings, JsonHasTheVersionAndTheSixFieldsInOrder)
{
    EXPECT_EQ(kDefaults.toJson().dump(),
        R"({"schemaVersion":1,"captureSort":"packageOrder","autoPublishCloudEdits":true,)"
        R"("cloudRefreshSeconds":10,"compactProjectTree":false,"showMeasurementUnits":true,)"
        R"("imageExportFormat":"jpg"})");
    EXPECT_EQ(kChanged.toJson().dump(),
        R"({"schemaVersion":1,"captureSort":"capturedOldestFirst","autoPublishCloudEdits":false,)"
        R"("cloudRefreshSeconds":60,"compactProjectTree":true,"showMeasurementUnits":false,)"
        R"("imageExportFormat":"png"})");
    EXPECT_EQ(ViewerSettings::fromJson(kChanged.toJson()), kChanged);
}

// The keys after "schemaVersion" 1; the expected record is the defaults with the given changes.
struct ReadCase
{
    const char *name;
    const char *members;
    ViewerSettings::Changes expected;
};

const ReadCase kReadCases[] = {
    { "OnlyTheVersion", "", {} },
    { "AllowedRefreshPeriod", R"("cloudRefreshSeconds":60)", { .cloudRefreshSeconds = 60 } },
    { "RefreshPeriodNotAllowed", R"("cloudRefreshSeconds":15,"compactProjectTree":true)",
        { .compactProjectTree = true } },
    { "RefreshPeriodZero", R"("cloudRefreshSeconds":0,"captureSort":"capturedNewestFirst")",
        { .captureSort = ViewerCaptureSort::capturedNewestFirst } },
    { "RefreshPeriodWithFraction", R"("cloudRefreshSeconds":10.5,"showMeasurementUnits":false)",
        { .showMeasurementUnits = false } },
    { "RefreshPeriodWrittenAsReal", R"("cloudRefreshSeconds":20.0)", {} },
    { "RefreshPeriodAsString", R"("cloudRefreshSeconds":"20","imageExportFormat":"png")",
        { .imageExportFormat = ViewerImageExportFormat::png } },
    { "RefreshPeriodNull", R"("cloudRefreshSeconds":null)", {} },
    { "KnownCaptureSort", R"("captureSort":"capturedNewestFirst")",
        { .captureSort = ViewerCaptureSort::capturedNewestFirst } },
    { "CaptureSortWithCapital", R"("captureSort":"CapturedNewestFirst","compactProjectTree":true)",
        { .compactProjectTree = true } },
    { "CaptureSortNull", R"("captureSort":null)", {} },
    { "KnownExportFormat", R"("imageExportFormat":"png")", { .imageExportFormat = ViewerImageExportFormat::png } },
    { "ExportFormatInCapitals", R"("imageExportFormat":"PNG")", {} },
    { "ExportFormatAsNumber", R"("imageExportFormat":0,"autoPublishCloudEdits":false)",
        { .autoPublishCloudEdits = false } },
    { "FlagsNull", R"("autoPublishCloudEdits":null,"compactProjectTree":null,"showMeasurementUnits":null)", {} },
    { "UnknownKeysIgnored", R"("theme":"dark","compactProjectTree":true)", { .compactProjectTree = true } },
};

void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

class ViewerSettingsRead : public testing::TestWithParam<ReadCase>
{
};

TEST_P(ViewerSettingsRead, TakesWhatItKnowsAndDefaultsTheRest)
{
    const ReadCase &c = GetParam();
    const std::string text = std::string(R"({"schemaVersion":1)") + (*c.members ? "," : "") + c.members + "}";
    EXPECT_EQ(ViewerSettings::fromJson(Json::parse(text)), kDefaults.copyWith(c.expected));
}

INSTANTIATE_TEST_SUITE_P(ViewerSettings, ViewerSettingsRead, testing::ValuesIn(kReadCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ViewerSettings, VersionOneWrittenAsRealIsAccepted)
{
    EXPECT_EQ(ViewerSettings::fromJson(Json::parse(R"({"schemaVersion":1.0,"compactProjectTree":true})")),
        kDefaults.copyWith({ .compactProjectTree = true }));
}

struct FailureCase
{
    const char *name;
    const char *json;
    bool typeError;
    const char16_t *message;
};

const FailureCase kFailureCases[] = {
    { "NoVersion", R"({"compactProjectTree":true})", false, u"Unsupported Viewer settings version." },
    { "LaterVersion", R"({"schemaVersion":2})", false, u"Unsupported Viewer settings version." },
    { "VersionAsString", R"({"schemaVersion":"1"})", false, u"Unsupported Viewer settings version." },
    { "NotAnObject", R"([1])", false, u"Viewer settings are invalid." },
    { "CaptureSortAsNumber", R"({"schemaVersion":1,"captureSort":1})", true, u"captureSort must be a string." },
    { "FlagAsString", R"({"schemaVersion":1,"compactProjectTree":"true"})", true,
        u"compactProjectTree must be a boolean." },
    { "FlagAsNumber", R"({"schemaVersion":1,"autoPublishCloudEdits":1})", true,
        u"autoPublishCloudEdits must be a boolean." },
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class ViewerSettingsReadFailure : public testing::TestWithParam<FailureCase>
{
};

TEST_P(ViewerSettingsReadFailure, ThrowsTheExactError)
{
    const FailureCase &c = GetParam();
    try {
        ViewerSettings::fromJson(Json::parse(c.json));
        FAIL() << "no error";
    } catch (const TypeError &error) {
        EXPECT_TRUE(c.typeError);
        EXPECT_EQ(error.message(), QString::fromUtf16(c.message));
    } catch (const FormatException &error) {
        EXPECT_FALSE(c.typeError);
        EXPECT_EQ(error.message(), QString::fromUtf16(c.message));
    }
}

INSTANTIATE_TEST_SUITE_P(ViewerSettings, ViewerSettingsReadFailure, testing::ValuesIn(kFailureCases),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
