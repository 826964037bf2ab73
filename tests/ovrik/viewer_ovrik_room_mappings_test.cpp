/*
 * Checks the stored map from source rooms to spaces and the functions that read members of a
 * connection record. Both work on ordered JSON, so the order of the keys in the text is part of
 * what is compared. A value of the wrong kind either throws TypeError or reads as absent,
 * depending on the member.
 */
#include "src/ovrik/ovrik_connection_records.h"
#include "src/ovrik/viewer_ovrik_room_mappings.h"

#include "contract/model_errors.h"

#include <gtest/gtest.h>

namespace {

using RecordJson = nlohmann::ordered_json;

} // namespace

TEST(OvrikRoomMappings, KeepTheOrderInWhichRoomsWereFirstMapped)
{
    ViewerOvrikRoomMappings mappings
        = ViewerOvrikRoomMappings::fromJson(RecordJson::parse(R"({"b":"space-b","a":"space-a"})"));
    mappings.set(QStringLiteral("c"), QStringLiteral("space-c"));
    // Changing a mapped room keeps its place at the front; a new key such as c goes to the end.
    mappings.set(QStringLiteral("b"), QStringLiteral("space-b2"));
    EXPECT_EQ(mappings.toJson().dump(), R"({"b":"space-b2","a":"space-a","c":"space-c"})");
    EXPECT_EQ(mappings.value(QStringLiteral("a")), QStringLiteral("space-a"));
    EXPECT_FALSE(mappings.value(QStringLiteral("d")).has_value());

    const QList<ViewerOvrikRoom> rooms { { QStringLiteral("c"), QStringLiteral("C"), 0 },
        { QStringLiteral("b"), QStringLiteral("B"), 1 } };
    // The result follows the order of the mappings, b before c, not that of the rooms, and leaves
    // out a, which is not among them.
    EXPECT_EQ(mappings.entriesOf(rooms),
        (QList<ViewerOvrikRoomMapping> {
            { QStringLiteral("b"), QStringLiteral("space-b2") }, { QStringLiteral("c"), QStringLiteral("space-c") } }));
}

TEST(OvrikRoomMappings, AStoredValueOfTheWrongKindIsACorruptStore)
{
    for (const char *text : { R"([])", R"("a")", R"({"a":1})", R"({"a":null})" })
        EXPECT_THROW(ViewerOvrikRoomMappings::fromJson(RecordJson::parse(text)), TypeError) << text;
}

TEST(OvrikConnectionRecords, AbsentMembersReadAsEmptyAndWrongKindsAsCorrupt)
{
    const RecordJson bare = RecordJson::object();
    EXPECT_TRUE(ovrik_records::roomMappingsOf(bare).isEmpty());
    EXPECT_EQ(ovrik_records::completedOf(bare), RecordJson::object());
    EXPECT_FALSE(ovrik_records::lastSnapshotOf(bare).has_value());
    EXPECT_FALSE(ovrik_records::isReadOnly(bare));
    EXPECT_FALSE(ovrik_records::hasInitialNameMatching(bare));
    EXPECT_THROW(ovrik_records::requireText(bare, "zorvelProjectId"), TypeError);

    // completed and zorvelProjectId throw on a wrong kind; the flags need a real JSON true, and
    // neither the text nor 1 counts as one.
    const RecordJson odd = RecordJson::parse(
        R"({"completed":[],"lastSnapshotAt":5,"readOnly":"true","initialNameMatching":1,"zorvelProjectId":3})");
    EXPECT_THROW(ovrik_records::completedOf(odd), TypeError);
    EXPECT_FALSE(ovrik_records::lastSnapshotOf(odd).has_value());
    EXPECT_FALSE(ovrik_records::isReadOnly(odd));
    EXPECT_FALSE(ovrik_records::hasInitialNameMatching(odd));
    EXPECT_THROW(ovrik_records::requireText(odd, "zorvelProjectId"), TypeError);
}
