/*
 * Runs tables of JSON values through the three identifier rules (UUID, destination id, display
 * name) and then checks the generator of new connection ids. A table pairs a value with the
 * accepted text or with the refusal's message. One helper folds both outcomes into a string, so
 * accepted and refused values go through the same comparison and a failing case prints its JSON.
 */
#include "src/ovrik/ovrik_identifiers.h"
#include "src/ovrik/viewer_ovrik_bridge_exception.h"

#include <QSet>
#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;

namespace {

// The accepted text, or the failure's message.
QString checked(QString (*rule)(const Json *), const Json &value)
{
    // An exception of another type is not caught here and fails the test.
    try {
        return rule(&value);
    } catch (const ViewerOvrikBridgeException &failure) {
        // A wrong code is noted without stopping, so the caller still compares the message.
        EXPECT_EQ(failure.code(), QStringLiteral("invalid_request"));
        return failure.message();
    }
}

} // namespace

TEST(OvrikIdentifiers, UuidsMustBeLowerCaseOfVersionsOneToFive)
{
    const QString refused = QStringLiteral("Identiteta povezave Ovrik ni veljavna.");
    // The third group starts with the version digit: 4, 1 and 5 pass, 6 and 0 do not. The fourth
    // starts with the variant: 8, b and 9 pass, c does not. The trailing newline has its own case
    // because some pattern anchors also match just before a final newline.
    const QList<std::pair<Json, QString>> cases = {
        { "6f1c2a3b-4d5e-4f60-8a1b-2c3d4e5f6a7b", QStringLiteral("6f1c2a3b-4d5e-4f60-8a1b-2c3d4e5f6a7b") },
        { "6f1c2a3b-4d5e-1f60-bf1b-2c3d4e5f6a7b", QStringLiteral("6f1c2a3b-4d5e-1f60-bf1b-2c3d4e5f6a7b") },
        { "6f1c2a3b-4d5e-5f60-9a1b-2c3d4e5f6a7b", QStringLiteral("6f1c2a3b-4d5e-5f60-9a1b-2c3d4e5f6a7b") },
        { "6F1C2A3B-4D5E-4F60-8A1B-2C3D4E5F6A7B", refused },
        { "6f1c2a3b-4d5e-6f60-8a1b-2c3d4e5f6a7b", refused },
        { "6f1c2a3b-4d5e-0f60-8a1b-2c3d4e5f6a7b", refused },
        { "6f1c2a3b-4d5e-4f60-ca1b-2c3d4e5f6a7b", refused },
        { "6f1c2a3b-4d5e-4f60-8a1b-2c3d4e5f6a7b\n", refused },
        { "6f1c2a3b4d5e4f608a1b2c3d4e5f6a7b", refused },
        { "{6f1c2a3b-4d5e-4f60-8a1b-2c3d4e5f6a7b}", refused },
        { "", refused },
        { 42, refused },
        { nullptr, refused },
    };
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(checked(&ovrikUuid, value), expected) << value.dump();
    // A null pointer differs from a JSON null, which the table covers. It needs its own line
    // because checked() takes a reference.
    EXPECT_THROW(ovrikUuid(static_cast<const Json *>(nullptr)), ViewerOvrikBridgeException);
}

TEST(OvrikIdentifiers, DestinationIdsAreShortPlainNamesOtherThanDots)
{
    const QString refused = QStringLiteral("Ciljna identiteta Zorvel ni veljavna.");
    const std::string longest(100, 'a');
    // The length limit lies between 100 and 101 characters. Only the whole values "." and ".." are
    // refused, so three dots pass.
    const QList<std::pair<Json, QString>> cases = {
        { "Project_1.v-2", QStringLiteral("Project_1.v-2") },
        { longest, QString::fromStdString(longest) },
        { "...", QStringLiteral("...") },
        { std::string(101, 'a'), refused },
        { ".", refused },
        { "..", refused },
        { "", refused },
        { "a/b", refused },
        { "a b", refused },
        { "ščž", refused },
        { "id\n", refused },
        { 7, refused },
    };
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(checked(&ovrikDestinationId, value), expected) << value.dump();
}

TEST(OvrikIdentifiers, NamesAreTrimmedAndBoundedWithoutControlCharacters)
{
    const QString refused = QStringLiteral("Ime projekta in vsakega prostora mora vsebovati od 1 do 80 znakov.");
    const QString eighty = QString(80, u'ž');
    // Trimming comes before counting: 80 letters plus a space and a U+3000 pass as 80. The letter
    // takes two bytes in UTF-8, so the limit counts characters, not bytes. Control characters are
    // refused even at the ends, where trimming could have removed them. The explicit length 5
    // keeps the text after the embedded null.
    const QList<std::pair<Json, QString>> cases = {
        { "  Dnevna soba ", QStringLiteral("Dnevna soba") },
        { " " + eighty.toStdString() + "\u3000", eighty },
        { "\u00a0x\ufeff", QStringLiteral("x") },
        { eighty.toStdString() + "ž", refused },
        { "Soba\t", refused },
        { "\nSoba", refused },
        { std::string("So\0ba", 5), refused },
        { "Soba\x1f", refused },
        { " \u3000 ", refused },
        { "", refused },
        { nullptr, refused },
        { Json::array({ "Soba" }), refused },
    };
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(checked(&ovrikName, value), expected) << value.dump();
}

TEST(OvrikIdentifiers, NewConnectionIdsAreRandomVersionFourUuids)
{
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString id = newOvrikConnectionId();
        // Stops the test on a malformed id, because the checks below index into the text.
        ASSERT_TRUE(isOvrikUuid(id)) << id.toStdString();
        // In the 8-4-4-4-12 layout, index 14 is the version digit and index 19 the variant digit.
        EXPECT_EQ(id[14], u'4');
        EXPECT_TRUE(QStringLiteral("89ab").contains(id[19])) << id.toStdString();
        seen.insert(id);
    }
    // A repeated id would leave the set smaller than the number of draws.
    EXPECT_EQ(seen.size(), 200);
}
