/*
 * Checks how a viewer session limits its end time and which stored data it refuses. The tests
 * build one token answer, turn it into a session directly or through stored JSON, and compare the
 * resulting end. A relative lifetime and a stored absolute end have different limits, so each has
 * its own test.
 */
#include "cloud/viewer_auth_session.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using nlohmann::ordered_json;

constexpr qint64 kNow = 1'700'000'000;

ordered_json tokenAnswer(const ordered_json &expiresIn)
{
    return { { "access_token", "access" }, { "refresh_token", "refresh" }, { "expires_in", expiresIn },
        { "user", { { "id", "0b6c1f4e-2d3a-4c5b-9e8f-1a2b3c4d5e6f" }, { "email", "ana@example.com" } } } };
}

} // namespace

TEST(ViewerAuthSessionTest, AnExpiryOutOfRangeIsClampedBeforeItIsAdded)
{
    struct Case
    {
        const char *name;
        ordered_json expiresIn;
        qint64 expiresAt;
    };
    // The lifetime is limited to the range 0 to kLongestExpiry before kNow is added, since the
    // largest qint64 plus kNow would overflow. So -60 ends at kNow, not at kNow - 60.
    const Case cases[] {
        { "ordinary", 3600, kNow + 3600 },
        { "largest signed", std::numeric_limits<qint64>::max(), kNow + ViewerAuthSession::kLongestExpiry },
        { "largest unsigned", std::numeric_limits<quint64>::max(), kNow + ViewerAuthSession::kLongestExpiry },
        { "huge float", 1e300, kNow + ViewerAuthSession::kLongestExpiry },
        { "smallest signed", std::numeric_limits<qint64>::min(), kNow },
        { "negative", -60, kNow },
    };
    for (const Case &item : cases) {
        const std::optional<ViewerAuthSession> session
            = ViewerAuthSession::fromTokenResponse(tokenAnswer(item.expiresIn), kNow);
        ASSERT_TRUE(session) << item.name;
        EXPECT_EQ(session->expiresAt(), item.expiresAt) << item.name;
        // What is stored reads back with the same end.
        EXPECT_EQ(ViewerAuthSession::fromStoredJson(session->toJson())->expiresAt(), item.expiresAt) << item.name;
    }
}

TEST(ViewerAuthSessionTest, AStoredEndOutOfRangeIsClampedAndKeptClamped)
{
    for (const ordered_json &stored : { ordered_json(std::numeric_limits<qint64>::max()),
             ordered_json(std::numeric_limits<quint64>::max()), ordered_json(1e300), ordered_json(-1) }) {
        ordered_json json = tokenAnswer(3600);
        json["expires_at"] = stored;
        const std::optional<ViewerAuthSession> session
            = ViewerAuthSession::fromStoredJson(QString::fromStdString(json.dump()));
        ASSERT_TRUE(session) << stored.dump();
        // Compared as a double because the unsigned maximum and 1e300 do not fit a qint64. Only -1
        // gives 0.
        const qint64 expected = stored.get<double>() < 0 ? 0 : ViewerAuthSession::kLatestExpiry;
        EXPECT_EQ(session->expiresAt(), expected) << stored.dump();
        // Within this bound the end can be multiplied by 1000 without overflow.
        EXPECT_LE(session->expiresAt(), std::numeric_limits<qint64>::max() / 1000);
    }
}

TEST(ViewerAuthSessionTest, AStoredSessionNestedTooDeeplyIsNone)
{
    ordered_json json = tokenAnswer(3600);
    json["expires_at"] = kNow;
    std::string deep(40, '[');
    deep += std::string(40, ']');
    json["user"]["app_metadata"] = ordered_json::parse(deep);
    // The 40 nested arrays parsed above, so the refusal comes from fromStoredJson; the empty array
    // below is accepted in the same place.
    EXPECT_FALSE(ViewerAuthSession::fromStoredJson(QString::fromStdString(json.dump())));
    json["user"]["app_metadata"] = ordered_json::array();
    EXPECT_TRUE(ViewerAuthSession::fromStoredJson(QString::fromStdString(json.dump())));
}
