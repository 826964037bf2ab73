/*
 * Checks the folder model: its JSON form, the rules that validate() enforces and the copy made for
 * a rename. Tests start from a valid folder, either the fixture or folderJson(), and change what
 * they are about. Reading ends in validation, so JSON that breaks a rule is refused too. A member
 * of the wrong kind gives a TypeError that names it, a broken rule a FormatException with one
 * shared message.
 */
#include "contract/model_errors.h"
#include "contract/zorvel_folder.h"
#include "tests/support/project_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Json = nlohmann::ordered_json;

// A valid folder with a parent and a sort order other than 0, so that dropped members show. The
// two times differ by 250 ms, which reveals an exchange of one for the other.
Json folderJson()
{
    return Json::parse(R"({"id":"folder-2","projectId":"project-1","name":"Kopalnica","parentFolderId":"folder-1",)"
                       R"("isProjectRoot":false,"sortOrder":3,"createdAt":"2025-03-04T08:15:30.000Z",)"
                       R"("updatedAt":"2025-03-04T08:15:30.250Z"})");
}

} // namespace

TEST(ZorvelFolder, ReadsEveryFieldAndWritesTheSameTextBack)
{
    const Json json = folderJson();
    const ZorvelFolder folder = ZorvelFolder::fromJson(json);

    EXPECT_EQ(folder.parentFolderId, QStringLiteral("folder-1"));
    EXPECT_EQ(folder.sortOrder, 3);
    EXPECT_EQ(folder.toJson().dump(), json.dump());
}

TEST(ZorvelFolder, WritesTheParentOfATopLevelFolderAsNull)
{
    const ZorvelFolder folder = fixtures::folder(QStringLiteral("folder-1"));

    EXPECT_EQ(folder.toJson().dump(),
              R"({"id":"folder-1","projectId":"project-1","name":"Pritličje","parentFolderId":null,)"
              R"("isProjectRoot":false,"sortOrder":0,"createdAt":"2024-03-05T07:08:09.000Z",)"
              R"("updatedAt":"2024-03-05T07:08:09.000Z"})");
}

TEST(ZorvelFolder, IsProjectRootOnlyForTheJsonValueTrue)
{
    // The flag is read leniently: a string, a number, null or an object means false, where other
    // members of the wrong kind are refused.
    const std::vector<std::pair<Json, bool>> cases{
        {true, true}, {false, false}, {"true", false}, {1, false}, {nullptr, false}, {Json::object(), false}};
    for (const auto &[value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        Json json = folderJson();
        // A root must not have a parent, so with the parent left in, the row for true would fail
        // validation instead of being read.
        json.erase("parentFolderId");
        json["isProjectRoot"] = value;
        EXPECT_EQ(ZorvelFolder::fromJson(json).isProjectRoot, expected);
    }
    Json withoutFlag = folderJson();
    withoutFlag.erase("isProjectRoot");
    EXPECT_FALSE(ZorvelFolder::fromJson(withoutFlag).isProjectRoot);
}

TEST(ZorvelFolder, ReadsAMissingParentAndSortOrderAsTopLevelAndZero)
{
    Json json = folderJson();
    json.erase("parentFolderId");
    json.erase("sortOrder");

    const ZorvelFolder folder = ZorvelFolder::fromJson(json);

    EXPECT_FALSE(folder.parentFolderId);
    EXPECT_EQ(folder.sortOrder, 0);
}

TEST(ZorvelFolder, ValidationRefusesEveryBrokenRuleWithOneMessage)
{
    struct Case
    {
        const char *description;
        std::function<void(ZorvelFolder &)> change;
        bool valid;
    };
    // Length is measured without the blanks around the name: 80 letters with two blanks on each
    // side pass, 81 letters don't. An empty parent id is a value that is present but blank, so it
    // is refused, while an absent parent is valid. A root without a parent passes, which shows
    // that the parent and not the flag breaks the rule in the row before.
    const std::vector<Case> cases{
        {"the fixture", [](ZorvelFolder &) {}, true},
        {"blank id", [](ZorvelFolder &f) { f.id = QStringLiteral(" \t"); }, false},
        {"blank project id", [](ZorvelFolder &f) { f.projectId = QString(); }, false},
        {"blank name", [](ZorvelFolder &f) { f.name = QStringLiteral("   "); }, false},
        {"name of 80 with blanks around", [](ZorvelFolder &f) { f.name = QStringLiteral("  ") + QString(80, u'a') + QStringLiteral("  "); }, true},
        {"name of 81", [](ZorvelFolder &f) { f.name = QString(81, u'a'); }, false},
        {"negative sort order", [](ZorvelFolder &f) { f.sortOrder = -1; }, false},
        {"parent is itself", [](ZorvelFolder &f) { f.parentFolderId = f.id; }, false},
        {"root with a parent", [](ZorvelFolder &f) {
             f.isProjectRoot = true;
             f.parentFolderId = QStringLiteral("folder-1");
         }, false},
        {"root without a parent", [](ZorvelFolder &f) { f.isProjectRoot = true; }, true},
        {"blank parent", [](ZorvelFolder &f) { f.parentFolderId = QStringLiteral("  "); }, false},
        {"empty parent", [](ZorvelFolder &f) { f.parentFolderId = QString(); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        ZorvelFolder folder = fixtures::folder(QStringLiteral("folder-2"));
        c.change(folder);
        if (c.valid) {
            EXPECT_NO_THROW(folder.validate());
            continue;
        }
        try {
            folder.validate();
            // Reached only if validate() returned. The failure is recorded and the remaining rows
            // still run.
            ADD_FAILURE() << "no error";
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Folder metadata is invalid."));
        }
    }
}

TEST(ZorvelFolder, ReaderValidatesAndKeepsTheNameAsWritten)
{
    Json ownParent = folderJson();
    // The folder's own id. Reading must apply the same rule as validate().
    ownParent["parentFolderId"] = "folder-2";
    EXPECT_THROW(ZorvelFolder::fromJson(ownParent), FormatException);

    Json padded = folderJson();
    padded["name"] = "  Kopalnica  ";
    // Blanks are ignored when the name is checked but not removed from it.
    EXPECT_EQ(ZorvelFolder::fromJson(padded).name, QStringLiteral("  Kopalnica  "));
}

TEST(ZorvelFolder, ReaderRefusesMembersOfTheWrongKindWithATypeError)
{
    // The missing project id is reported like one of the wrong kind. Sort order may be absent, yet
    // a string of digits is not converted, nor is a number taken as a time.
    const std::vector<std::pair<std::function<void(Json &)>, const char *>> cases{
        {[](Json &j) { j.erase("projectId"); }, "folder.projectId must be a string."},
        {[](Json &j) { j["parentFolderId"] = 5; }, "folder.parentFolderId must be a string."},
        {[](Json &j) { j["sortOrder"] = "3"; }, "folder.sortOrder must be an integer."},
        {[](Json &j) { j["createdAt"] = 1741076130; }, "folder.createdAt must be a string."},
    };
    for (const auto &[change, message] : cases) {
        SCOPED_TRACE(message);
        Json json = folderJson();
        change(json);
        try {
            ZorvelFolder::fromJson(json);
            ADD_FAILURE() << "no error";
        } catch (const TypeError &error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(message));
        }
    }
}

TEST(ZorvelFolder, CopyRenamesAndKeepsEverythingElse)
{
    ZorvelFolder original = fixtures::folder(QStringLiteral("folder-2"), QStringLiteral("folder-1"));
    // Set to something other than 0, so a copy that resets it is noticed; the parent is given for
    // the same reason.
    original.sortOrder = 5;

    const ZorvelFolder renamed = original.copyWith(QStringLiteral("Spalnica"), fixtures::fixedTime(30));

    // Only the name and the update time may differ; the creation time has to stay that of the
    // original.
    Json expected = original.toJson();
    expected["name"] = "Spalnica";
    expected["updatedAt"] = fixtures::fixedTime(30).toIso8601Utc().toStdString();
    EXPECT_EQ(renamed.toJson(), expected);
}
