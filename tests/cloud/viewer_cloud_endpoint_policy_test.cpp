/*
 * Checks which project addresses and which keys the endpoint policy accepts, by running tables of
 * inputs through its two forms, shipped() and withLoopback(). The address table holds a verdict
 * for either form, so a row shows what the loopback rule adds. The key table holds a single
 * verdict, because both forms must judge a key alike. The loops put the row under SCOPED_TRACE, so
 * a failed expectation names its input.
 */
#include "cloud/viewer_cloud_endpoint_policy.h"

#include "tests/cloud/cloud_test_support.h"

#include <gtest/gtest.h>

namespace {

using cloud_test::jwtWithPayload;

TEST(ViewerCloudEndpointPolicy, AcceptsOnlyProviderHostsOverHttpsAndLoopbackUnderItsRule)
{
    const struct
    {
        const char *url;
        bool shipped;
        bool loopback;
    } cases[] = {
        { "https://abc.supabase.co", true, true },
        { "https://abc.supabase.co/", true, true },
        { "https://ABC.Supabase.CO", true, true },
        { "http://abc.supabase.co", false, false },
        { "https://supabase.co.evil.net", false, false },
        { "https://evilsupabase.co", false, false },
        { "https://supabase.co", false, false },
        { "https://.supabase.co", false, false },
        { "https://u@abc.supabase.co", false, false },
        { "https://u:p@abc.supabase.co", false, false },
        { "https://abc.supabase.co?x=1", false, false },
        { "https://abc.supabase.co#f", false, false },
        { "https://abc.supabase.co/rest/v1", false, false },
        { "ftp://abc.supabase.co", false, false },
        { "abc.supabase.co", false, false },
        { "http://127.0.0.1:54321", false, true },
        { "http://127.8.9.10:80", false, true },
        { "http://[::1]:54321", false, true },
        { "http://localhost:54321", false, true },
        { "https://localhost", false, true },
        { "http://128.0.0.1:54321", false, false },
        { "http://localhost.evil.net", false, false },
        { "http://u@127.0.0.1:54321", false, false },
        { "http://127.0.0.1:54321/?q", false, false },
        { "http://10.0.0.1", false, false },
    };
    const auto shipped = ViewerCloudEndpointPolicy::shipped();
    const auto loopback = ViewerCloudEndpointPolicy::withLoopback();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        // QUrl parses the text before the policy sees it and lower-cases the host, so
        // ABC.Supabase.CO arrives as abc.supabase.co.
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(shipped.acceptsProjectUrl(url), c.shipped);
        EXPECT_EQ(loopback.acceptsProjectUrl(url), c.loopback);
    }
}

TEST(ViewerCloudEndpointPolicy, AcceptsPublishableAndAnonymousKeysOnly)
{
    // A JWT is judged by the role in its payload: the text anon passes, while service_role, a
    // missing role and the array ["anon"] fail. A publishable key needs something after its
    // prefix.
    const struct
    {
        const char *name;
        QString key;
        bool accepted;
    } cases[] = {
        { "publishable", QStringLiteral("sb_publishable_abc123"), true },
        { "publishable without body", QStringLiteral("sb_publishable_"), false },
        { "secret", QStringLiteral("sb_secret_abc123"), false },
        { "anonymous JWT", jwtWithPayload(R"({"iss":"supabase","role":"anon"})"), true },
        { "service JWT", jwtWithPayload(R"({"iss":"supabase","role":"service_role"})"), false },
        { "JWT without role", jwtWithPayload(R"({"iss":"supabase"})"), false },
        { "role not text", jwtWithPayload(R"({"role":["anon"]})"), false },
        { "payload not JSON", jwtWithPayload("anon"), false },
        { "two parts", QStringLiteral("abc.def"), false },
        { "empty", QString(), false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ViewerCloudEndpointPolicy::shipped().acceptsAnonymousKey(c.key), c.accepted);
        EXPECT_EQ(ViewerCloudEndpointPolicy::withLoopback().acceptsAnonymousKey(c.key), c.accepted);
    }
}

} // namespace
