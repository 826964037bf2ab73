/*
 * Pins how ZorvelSpace is read, written, validated and copied. The reading tests start from one
 * complete JSON text and alter single members, while the validation and copy tests start from a
 * fixture object and alter its fields. fromJson checks the kind of the values and also applies the
 * validation rules, so it can fail with TypeError or with FormatException. Comparisons use ordered
 * JSON, so member order is part of the contract.
 */
#include "contract/model_errors.h"
#include "contract/zorvel_space.h"
#include "tests/support/project_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Json = nlohmann::ordered_json;

// Has to match the output of toJson byte for byte. The last fraction digit of updatedAt is a
// single microsecond, which would vanish if times were cut to milliseconds.
const char *const kSpace = R"({"id":"space-1","projectId":"project-1","folderId":"folder-1","name":"Kuhinja",)"
                           R"("notes":"Nova napeljava.","tags":["voda","elektrika"],"sortOrder":2,)"
                           R"("createdAt":"2025-03-04T08:15:30.000Z","updatedAt":"2025-03-04T08:15:30.000001Z"})";

// Repeats one tag count times. As 20 equal tags are expected to be valid, the rules count
// duplicates but do not refuse them.
QStringList tagsOf(int count, const QString &tag = QStringLiteral("oznaka"))
{
    QStringList tags;
    for (int i = 0; i < count; ++i)
        tags.append(tag);
    return tags;
}

} // namespace

TEST(ZorvelSpace, ReadsEveryFieldAndWritesTheSameTextBack)
{
    const ZorvelSpace space = ZorvelSpace::fromJson(Json::parse(kSpace));

    EXPECT_EQ(space.tags, QStringList({QStringLiteral("voda"), QStringLiteral("elektrika")}));
    EXPECT_EQ(space.sortOrder, 2);
    EXPECT_EQ(space.toJson().dump(), kSpace);
}

TEST(ZorvelSpace, ReadsMissingOptionalMembersAsEmpty)
{
    Json json = Json::parse(kSpace);
    // Two members are erased and one is set to null, so both forms of "not given" are covered.
    json.erase("tags");
    json.erase("sortOrder");
    json["notes"] = nullptr;

    const ZorvelSpace space = ZorvelSpace::fromJson(json);

    EXPECT_TRUE(space.notes.isEmpty());
    EXPECT_TRUE(space.tags.isEmpty());
    EXPECT_EQ(space.sortOrder, 0);
}

TEST(ZorvelSpace, ValidationRefusesEveryBrokenRuleWithOneMessage)
{
    struct Case
    {
        const char *description;
        std::function<void(ZorvelSpace &)> change;
        bool valid;
    };
    // The pairs mark the limits from both sides: 80 for a name, 2000 for notes, 20 tags, 30 for a
    // tag. Names and tags are measured without surrounding blanks, so 80 letters between two
    // spaces pass. Notes are measured as they stand, so 1999 letters and two spaces make 2001 and
    // fail. A no-break space alone counts as blank.
    const std::vector<Case> cases{
        {"the fixture", [](ZorvelSpace &) {}, true},
        {"blank id", [](ZorvelSpace &s) { s.id = QStringLiteral(" "); }, false},
        {"blank project id", [](ZorvelSpace &s) { s.projectId = QString(); }, false},
        {"blank folder id", [](ZorvelSpace &s) { s.folderId = QStringLiteral("\u00A0"); }, false},
        {"name of 80 with blanks around", [](ZorvelSpace &s) { s.name = QStringLiteral(" ") + QString(80, u'k') + QStringLiteral(" "); }, true},
        {"name of 81", [](ZorvelSpace &s) { s.name = QString(81, u'k'); }, false},
        {"blank name", [](ZorvelSpace &s) { s.name = QString(); }, false},
        {"notes of 2000", [](ZorvelSpace &s) { s.notes = QString(2000, u'n'); }, true},
        {"notes of 2001", [](ZorvelSpace &s) { s.notes = QString(2001, u'n'); }, false},
        {"notes of 1999 and two blanks", [](ZorvelSpace &s) { s.notes = QString(1999, u'n') + QStringLiteral("  "); }, false},
        {"negative sort order", [](ZorvelSpace &s) { s.sortOrder = -1; }, false},
        {"20 tags", [](ZorvelSpace &s) { s.tags = tagsOf(20); }, true},
        {"21 tags", [](ZorvelSpace &s) { s.tags = tagsOf(21); }, false},
        {"tag of 30 with blanks around", [](ZorvelSpace &s) { s.tags = {QStringLiteral(" ") + QString(30, u't') + QStringLiteral(" ")}; }, true},
        {"tag of 31", [](ZorvelSpace &s) { s.tags = {QString(31, u't')}; }, false},
        {"blank tag", [](ZorvelSpace &s) { s.tags = {QStringLiteral("voda"), QStringLiteral("   ")}; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        // A fresh valid space for each case, so that only the one change can be the cause of a
        // refusal.
        ZorvelSpace space = fixtures::space(QStringLiteral("space-1"));
        c.change(space);
        if (c.valid) {
            EXPECT_NO_THROW(space.validate());
            continue;
        }
        try {
            space.validate();
            ADD_FAILURE() << "no error";
        } catch (const FormatException &error) {
            // The message is the same for all broken rules and does not tell which one it was; the
            // trace above names the case on failure.
            EXPECT_EQ(error.message(), QStringLiteral("Space metadata is invalid."));
        }
    }
}

TEST(ZorvelSpace, ReaderValidatesAndRefusesWrongKinds)
{
    Json tooManyTags = Json::parse(kSpace);
    // All 21 entries are strings, so the kind checks pass and the exception can only come from the
    // validation that fromJson runs.
    tooManyTags["tags"] = Json(std::vector<std::string>(21, "t"));
    EXPECT_THROW(ZorvelSpace::fromJson(tooManyTags), FormatException);

    Json numericTag = Json::parse(kSpace);
    // The number is met while reading, before a space exists that could be validated, so the error
    // is a TypeError and names position 1, counted from zero.
    numericTag["tags"] = Json::array({"voda", 3});
    try {
        ZorvelSpace::fromJson(numericTag);
        ADD_FAILURE() << "no error";
    } catch (const TypeError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("space.tags[1] must be a string."));
    }

    // Unlike tags or sortOrder, the folder has no default to fall back on.
    Json missingFolder = Json::parse(kSpace);
    missingFolder.erase("folderId");
    EXPECT_THROW(ZorvelSpace::fromJson(missingFolder), TypeError);
}

TEST(ZorvelSpace, CopyMovesTheSpaceAndReplacesOnlyTheGivenValues)
{
    ZorvelSpace original = fixtures::space(QStringLiteral("space-1"));
    original.notes = QStringLiteral("Opomba");
    original.tags = {QStringLiteral("voda")};
    original.sortOrder = 4;

    const ZorvelSpace moved = original.copyWith(QStringLiteral("folder-9"), fixtures::fixedTime(45));
    // Folder and time are passed on their own, the optional changes in a struct. The sort order
    // goes from 4 to 0, which shows that a given zero is taken as a value and not as "not given".
    const ZorvelSpace changed = original.copyWith(
        QStringLiteral("folder-9"), fixtures::fixedTime(45),
        {.name = QStringLiteral("Shramba"), .projectId = QStringLiteral("project-2"), .sortOrder = 0});

    Json expectedMoved = original.toJson();
    expectedMoved["folderId"] = "folder-9";
    expectedMoved["updatedAt"] = fixtures::fixedTime(45).toIso8601Utc().toStdString();
    EXPECT_EQ(moved.toJson(), expectedMoved);

    // Builds on the expectation for the moved space, as both copies share the new folder and time
    // and differ only in the three extra members.
    Json expectedChanged = expectedMoved;
    expectedChanged["projectId"] = "project-2";
    expectedChanged["name"] = "Shramba";
    expectedChanged["sortOrder"] = 0;
    EXPECT_EQ(changed.toJson(), expectedChanged);
}
