/*
 * Pins the JSON contract of ZorvelProject and ZorvelFloorLevel: what reading accepts, which
 * defaults it fills in, which error it raises, and what writing and copying produce. Most tests
 * feed fromJson either a complete JSON text or a small object with the four required members, then
 * compare fields, dumped text or whole JSON objects. Json is the ordered variant of the nlohmann
 * type, so the order of members counts in those comparisons. Two kinds of refusal are kept apart:
 * TypeError for a value of the wrong kind, FormatException for a string whose content is not a
 * time.
 */
#include "contract/model_errors.h"
#include "contract/zorvel_project.h"
#include "tests/support/project_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Json = nlohmann::ordered_json;

// Must stay in exactly the form toJson writes, with the same member order and no spaces, because a
// test compares the dump with it byte for byte. The two times carry three and six fraction digits,
// so a writer with one fixed precision would fail on one of them.
const char *const kFullProject = R"({"id":"project-1","name":"Stanovanje Novak","createdAt":"2025-03-04T08:15:30.123Z",)"
                                 R"("updatedAt":"2025-03-05T10:00:00.123456Z","address":"Slovenska cesta 1",)"
                                 R"("clientName":"Ana Novak","notes":"Ključi pri sosedu.","tags":["prenova","kopalnica"],)"
                                 R"("floorLevels":[{"id":"level-0","name":"Pritličje","sortOrder":0},)"
                                 R"({"id":"level-1","name":"Nadstropje","sortOrder":1}],)"
                                 R"("isFavorite":true,"isArchived":false,"isInbox":true})";

// Builds a new object on each call, so a test may erase or overwrite members freely. The times end
// in .000 because the writer puts that fraction out, which lets the defaults test compare text.
Json minimalProjectJson()
{
    return Json{{"id", "project-1"},
                {"name", "Stanovanje"},
                {"createdAt", "2025-03-04T08:15:30.000Z"},
                {"updatedAt", "2025-03-04T08:15:30.000Z"}};
}

} // namespace

// The round trip alone would still pass if two members were swapped both on reading and on
// writing, so single fields are checked as well.
TEST(ZorvelProject, ReadsEveryFieldAndWritesTheSameTextBack)
{
    const ZorvelProject project = ZorvelProject::fromJson(Json::parse(kFullProject));

    EXPECT_EQ(project.name, QStringLiteral("Stanovanje Novak"));
    // The remainder leaves the part within the second: 10:00:00.123456 gives 123456, whereas a
    // reader that stopped at milliseconds would give 123000.
    EXPECT_EQ(project.updatedAt.microsecondsSinceEpoch() % 1'000'000, 123'456);
    EXPECT_EQ(project.tags, QStringList({QStringLiteral("prenova"), QStringLiteral("kopalnica")}));
    // A wrong count ends the test here, since the next checks index element 1.
    ASSERT_EQ(project.floorLevels.size(), 2);
    EXPECT_EQ(project.floorLevels[1].name, QStringLiteral("Nadstropje"));
    EXPECT_EQ(project.floorLevels[1].sortOrder, 1);
    EXPECT_TRUE(project.isFavorite);
    EXPECT_FALSE(project.isArchived);
    EXPECT_TRUE(project.isInbox);
    EXPECT_EQ(project.toJson().dump(), kFullProject);
}

TEST(ZorvelProject, ReadsAProjectWithOnlyTheRequiredMembersWithEmptyDefaults)
{
    const ZorvelProject project = ZorvelProject::fromJson(minimalProjectJson());

    EXPECT_TRUE(project.address.isEmpty());
    EXPECT_TRUE(project.clientName.isEmpty());
    EXPECT_TRUE(project.notes.isEmpty());
    EXPECT_TRUE(project.tags.isEmpty());
    EXPECT_TRUE(project.floorLevels.isEmpty());
    EXPECT_FALSE(project.isFavorite || project.isArchived || project.isInbox);
    // Defaults are written out, not left away: four members go in and all twelve come out.
    EXPECT_EQ(project.toJson().dump(),
              R"({"id":"project-1","name":"Stanovanje","createdAt":"2025-03-04T08:15:30.000Z",)"
              R"("updatedAt":"2025-03-04T08:15:30.000Z","address":"","clientName":"","notes":"","tags":[],)"
              R"("floorLevels":[],"isFavorite":false,"isArchived":false,"isInbox":false})");
}

TEST(ZorvelProject, ReadsNullOptionalMembersAsAbsent)
{
    Json json = minimalProjectJson();
    // The minimal object lacks these keys, so each assignment inserts one holding null. That is a
    // different input from a missing key, yet it must lead to the same defaults.
    for (const char *key : {"address", "clientName", "notes", "tags", "floorLevels", "isFavorite", "isArchived",
                            "isInbox"})
        json[key] = nullptr;

    const ZorvelProject project = ZorvelProject::fromJson(json);

    EXPECT_TRUE(project.address.isEmpty());
    EXPECT_TRUE(project.tags.isEmpty());
    EXPECT_TRUE(project.floorLevels.isEmpty());
    EXPECT_FALSE(project.isFavorite);
}

TEST(ZorvelProject, WritesATimeReadWithAnOffsetAsUtc)
{
    Json json = minimalProjectJson();
    // 09:15:30 at one hour ahead of UTC is 08:15:30 UTC. The offset itself is not kept, and the
    // output gains a .000 fraction that the input did not have.
    json["createdAt"] = "2025-03-04T09:15:30+01:00";

    const ZorvelProject project = ZorvelProject::fromJson(json);

    EXPECT_EQ(project.toJson()["createdAt"], "2025-03-04T08:15:30.000Z");
}

TEST(ZorvelProject, RefusesMembersOfTheWrongKindWithATypeError)
{
    // Each change breaks one member of an otherwise readable project, so the expected message
    // shows which check fired.
    struct Case
    {
        const char *description;
        std::function<void(Json &)> change;
        const char *message;
    };
    // Nothing is converted: 7 is no name, and neither "true" nor 1 is a flag. List positions in
    // messages count from zero, so in ["a", 2] the first entry passes and the error names tags[1].
    // Errors inside a floor level start with floorLevel and give no position.
    const std::vector<Case> cases{
        {"missing id", [](Json &j) { j.erase("id"); }, "project.id must be a string."},
        {"numeric name", [](Json &j) { j["name"] = 7; }, "project.name must be a string."},
        {"null updatedAt", [](Json &j) { j["updatedAt"] = nullptr; }, "project.updatedAt must be a string."},
        {"numeric address", [](Json &j) { j["address"] = 1; }, "project.address must be a string."},
        {"tags as text", [](Json &j) { j["tags"] = "prenova"; }, "project.tags must be a list."},
        {"numeric tag", [](Json &j) { j["tags"] = Json::array({"a", 2}); }, "project.tags[1] must be a string."},
        {"floor level as text", [](Json &j) { j["floorLevels"] = Json::array({"level"}); },
         "floorLevel must be an object."},
        {"floor level without name",
         [](Json &j) { j["floorLevels"] = Json::array({Json{{"id", "level-0"}}}); },
         "floorLevel.name must be a string."},
        {"fractional floor level order",
         [](Json &j) { j["floorLevels"] = Json::array({Json{{"id", "l"}, {"name", "P"}, {"sortOrder", 1.5}}}); },
         "floorLevel.sortOrder must be an integer."},
        {"flag as text", [](Json &j) { j["isFavorite"] = "true"; }, "project.isFavorite must be a boolean."},
        {"flag as number", [](Json &j) { j["isInbox"] = 1; }, "project.isInbox must be a boolean."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        Json json = minimalProjectJson();
        c.change(json);
        try {
            ZorvelProject::fromJson(json);
            // Reached only when nothing was thrown; without it, a reader that accepts the broken
            // input would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const TypeError &error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        }
    }
    EXPECT_THROW(ZorvelProject::fromJson(Json::array()), TypeError);
}

// The value is a string, so it passes the kind check and fails only when parsed, hence the other
// exception type and wording.
TEST(ZorvelProject, RefusesATimeStampThatIsNotIso8601WithAFormatError)
{
    Json json = minimalProjectJson();
    json["createdAt"] = "4. 3. 2025";
    try {
        ZorvelProject::fromJson(json);
        ADD_FAILURE() << "no error";
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("project.createdAt must be a valid ISO-8601 string."));
    }
}

TEST(ZorvelProject, CopyReplacesOnlyTheGivenValues)
{
    ZorvelProject original = fixtures::project();
    // Tags, notes and the archived flag get values of their own so that a copy which loses one of
    // them differs from the original.
    original.tags = {QStringLiteral("prenova")};
    original.notes = QStringLiteral("Opombe");
    original.isArchived = true;
    const QList<ZorvelFloorLevel> levels{{QStringLiteral("level-0"), QStringLiteral("Klet"), 0}};

    // A std::nullopt member means "keep the old value", the same as leaving it out. Designated
    // initializers must follow the order in which the members are declared.
    const ZorvelProject renamed = original.copyWith({.name = QStringLiteral("Hiša"), .floorLevels = std::nullopt,
                                                     .updatedAt = fixtures::fixedTime(900)});
    const ZorvelProject relevelled = original.copyWith({.floorLevels = levels});

    EXPECT_EQ(renamed.name, QStringLiteral("Hiša"));
    EXPECT_EQ(renamed.updatedAt, fixtures::fixedTime(900));
    // Starting from the original's JSON makes this cover all written members: a change beyond the
    // name and the time breaks the comparison. Overwriting an existing key keeps its position.
    Json expected = original.toJson();
    expected["name"] = "Hiša";
    expected["updatedAt"] = fixtures::fixedTime(900).toIso8601Utc().toStdString();
    EXPECT_EQ(renamed.toJson(), expected);

    ASSERT_EQ(relevelled.floorLevels.size(), 1);
    EXPECT_EQ(relevelled.floorLevels[0].name, QStringLiteral("Klet"));
    EXPECT_EQ(relevelled.name, original.name);
    // With nothing given, even updatedAt stays, so copyWith does not stamp a time of its own.
    EXPECT_EQ(original.copyWith({}).toJson(), original.toJson());
}

TEST(ZorvelFloorLevel, ReadsAMissingOrNullSortOrderAsZero)
{
    EXPECT_EQ(ZorvelFloorLevel::fromJson(Json{{"id", "l"}, {"name", "P"}}).sortOrder, 0);
    EXPECT_EQ(ZorvelFloorLevel::fromJson(Json{{"id", "l"}, {"name", "P"}, {"sortOrder", nullptr}}).sortOrder, 0);
    EXPECT_EQ(ZorvelFloorLevel::fromJson(Json{{"id", "l"}, {"name", "P"}, {"sortOrder", -3}}).sortOrder, -3);
    // This number is 2^64 - 1, which the parser holds as an unsigned integer. A plain cast to a
    // signed type would turn it into -1, so it has to be refused; the -3 above shows that negative
    // values as such are read.
    EXPECT_THROW(ZorvelFloorLevel::fromJson(Json::parse(R"({"id":"l","name":"P","sortOrder":18446744073709551615})")),
                 TypeError);
}

// Comparing the whole text also shows what was kept: the renamed level still has order 1, and the
// moved one still has its name.
TEST(ZorvelFloorLevel, CopyKeepsTheIdAndReplacesTheGivenValues)
{
    const ZorvelFloorLevel level{QStringLiteral("level-1"), QStringLiteral("Nadstropje"), 1};

    const ZorvelFloorLevel renamed = level.copyWith({.name = QStringLiteral("Mansarda")});
    const ZorvelFloorLevel moved = level.copyWith({.sortOrder = 4});

    EXPECT_EQ(renamed.toJson().dump(), R"({"id":"level-1","name":"Mansarda","sortOrder":1})");
    EXPECT_EQ(moved.toJson().dump(), R"({"id":"level-1","name":"Nadstropje","sortOrder":4})");
}
