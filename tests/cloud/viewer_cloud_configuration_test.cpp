/*
 * Checks which keys and addresses the cloud configuration accepts, which storage names it derives,
 * and what initializing it leaves on disk. The first tests call static functions only. The later
 * ones share a fixture that redirects data and configuration into a temporary folder, so they can
 * open real session storage and look at the files. Together they show that without a configuration
 * nothing is created, and that a disposed service gives its storage back for the next opening.
 */
#include "cloud/viewer_cloud_configuration.h"

#include "cloud/viewer_cloud_endpoint_policy.h"
#include "cloud/viewer_session_storage.h"
#include "contract/model_errors.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/support/await_blocking.h"
#include "tests/support/scoped_environment.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using cloud_test::base64Url;
using cloud_test::jwtWithPayload;

const QString kAnonymousJwt = jwtWithPayload(R"({"iss":"supabase","ref":"abcdefgh","role":"anon"})");

// Tests are built without the loopback option: the environment must not reach the configuration.
TEST(ViewerCloudConfiguration, AShippedBuildIgnoresTheDevelopmentVariables)
{
    // Both variables are set only for the length of this test.
    const ScopedEnvironmentVariable url { "ZORVEL_CLOUD_URL", "http://127.0.0.1:54321" };
    const ScopedEnvironmentVariable key { "ZORVEL_CLOUD_ANON_KEY", "sb_publishable_loopback" };
    // The test rules out the values from the environment without naming the expected ones, so it
    // does not depend on what the build has configured.
    EXPECT_NE(ViewerCloudConfiguration::projectUrl(), QStringLiteral("http://127.0.0.1:54321"));
    EXPECT_NE(ViewerCloudConfiguration::anonymousKey(), QStringLiteral("sb_publishable_loopback"));
    // Holds for a build without a configuration as well as for a configured one, whose address
    // must not start with http:.
    EXPECT_FALSE(
        ViewerCloudConfiguration::isConfigured() && ViewerCloudConfiguration::projectUrl().startsWith(u"http:"));
}

// A key passes either as a publishable key with something after its prefix, or as a JWT of three
// parts whose middle part decodes to a JSON object with the text "anon" as its role. Surrounding
// white space does not count.
TEST(ViewerCloudConfiguration, TheKeyFormTestAcceptsPublishableAndAnonymousKeysOnly)
{
    // Shared by the keys put together by hand below, so that those cases vary only in what follows
    // the header.
    const QString header = base64Url(R"({"alg":"HS256"})");
    // "{"role":"anon","x":"?"}" encodes with "-" and "_" and needs padding.
    const QByteArray urlAlphabet = R"({"role":"anon","x":"~~~>>>???"})";
    // Some cases differ in a single respect. One payload is accepted in the URL alphabet and
    // refused in the standard one, which writes + and / where the other has - and _. In the
    // payload that is not UTF-8, byte C3 announces a second byte that 28 cannot be, so it is
    // refused although its role is "anon".
    const struct
    {
        const char *name;
        QString key;
        bool accepted;
    } cases[] = {
        { "publishable", QStringLiteral("sb_publishable_abc123"), true },
        { "publishable with surrounding spaces", QStringLiteral("  sb_publishable_abc123\n"), true },
        { "bare publishable prefix", QStringLiteral("sb_publishable_"), false },
        { "secret", QStringLiteral("sb_secret_abc123"), false },
        { "secret with surrounding spaces", QStringLiteral(" sb_secret_abc123 "), false },
        { "empty", QString(), false },
        { "white space only", QStringLiteral(" \t "), false },
        { "anonymous JWT", kAnonymousJwt, true },
        { "anonymous JWT with surrounding spaces", u' ' + kAnonymousJwt + QStringLiteral("\t"), true },
        { "anonymous JWT with its padding",
            header + u'.'
                + QString::fromLatin1(QByteArray(R"({"role":"anon"})").toBase64(QByteArray::Base64UrlEncoding))
                + QStringLiteral(".s"),
            true },
        { "payload in the URL alphabet", header + u'.' + base64Url(urlAlphabet) + QStringLiteral(".s"), true },
        { "payload in the standard alphabet",
            header + u'.' + QString::fromLatin1(urlAlphabet.toBase64()) + QStringLiteral(".s"), false },
        { "service role", jwtWithPayload(R"({"role":"service_role"})"), false },
        { "role in another case", jwtWithPayload(R"({"role":"Anon"})"), false },
        { "role not text", jwtWithPayload(R"({"role":["anon"]})"), false },
        { "no role", jwtWithPayload(R"({"iss":"supabase"})"), false },
        { "payload a JSON array", jwtWithPayload(R"([{"role":"anon"}])"), false },
        { "payload not JSON", jwtWithPayload("anon"), false },
        { "payload not UTF-8", jwtWithPayload("{\"role\":\"anon\",\"x\":\"\xC3\x28\"}"), false },
        { "payload not Base64", header + QStringLiteral(".!!!!.s"), false },
        { "two parts", header + u'.' + base64Url(R"({"role":"anon"})"), false },
        { "four parts", kAnonymousJwt + QStringLiteral(".more"), false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ViewerCloudConfiguration::isSafePublishableKey(c.key), c.accepted);
    }
}

// Address and key must both pass. Each refusal pairs one bad value with a good one, so it can be
// traced to that value.
TEST(ViewerCloudConfiguration, TheSettingsNeedAnAcceptedAddressAndASafeKey)
{
    const auto shipped = ViewerCloudEndpointPolicy::shipped();
    const auto loopback = ViewerCloudEndpointPolicy::withLoopback();
    const QString provider = QStringLiteral("https://abcdefgh.supabase.co");
    EXPECT_TRUE(ViewerCloudConfiguration::acceptsSettings(shipped, provider, kAnonymousJwt));
    EXPECT_TRUE(ViewerCloudConfiguration::acceptsSettings(shipped, provider, QStringLiteral(" sb_publishable_x ")));
    EXPECT_FALSE(ViewerCloudConfiguration::acceptsSettings(
        shipped, QStringLiteral("http://abcdefgh.supabase.co"), kAnonymousJwt));
    // The scheme is fine here; the host is what the shipped policy refuses.
    EXPECT_FALSE(ViewerCloudConfiguration::acceptsSettings(
        shipped, QStringLiteral("https://abcdefgh.example.com"), kAnonymousJwt));
    EXPECT_FALSE(ViewerCloudConfiguration::acceptsSettings(shipped, QStringLiteral("not a url"), kAnonymousJwt));
    EXPECT_FALSE(ViewerCloudConfiguration::acceptsSettings(shipped, QString(), kAnonymousJwt));
    EXPECT_FALSE(ViewerCloudConfiguration::acceptsSettings(shipped, provider, QStringLiteral("sb_secret_x")));
    // The same address and key are tried under both policies, so the different results come from
    // the policy alone.
    EXPECT_FALSE(
        ViewerCloudConfiguration::acceptsSettings(shipped, QStringLiteral("http://127.0.0.1:5"), kAnonymousJwt));
    EXPECT_TRUE(
        ViewerCloudConfiguration::acceptsSettings(loopback, QStringLiteral("http://127.0.0.1:5"), kAnonymousJwt));
}

// The other names extend the key prefix: the session adds .session, PKCE adds .pkce, and the code
// verifier continues the PKCE name. Stored sessions are looked up by these names, so after a
// change existing ones would no longer be found.
TEST(ViewerCloudConfiguration, DerivedNamesFollowTheReleaseChannel)
{
    EXPECT_EQ(ViewerCloudConfiguration::keyPrefix(), QStringLiteral("zorvel.viewer.work"));
    EXPECT_EQ(ViewerCloudConfiguration::sessionKey(), QStringLiteral("zorvel.viewer.work.session"));
    EXPECT_EQ(ViewerCloudConfiguration::pkcePrefix(), QStringLiteral("zorvel.viewer.work.pkce"));
    EXPECT_EQ(ViewerCloudConfiguration::codeVerifierKey(),
        QStringLiteral("zorvel.viewer.work.pkce.supabase.auth.token-code-verifier"));
    EXPECT_EQ(ViewerCloudConfiguration::sessionFolder(QStringLiteral("/data")),
        QStringLiteral("/data/Merovan/ZorvelViewer/secure_session"));
    // An empty root gives an empty folder, not a path that starts at the root of the file system.
    EXPECT_EQ(ViewerCloudConfiguration::sessionFolder(QString()), QString());
}

// Redirects the configuration folder before a test body runs. Neither the data folder nor the
// configuration folder is created here, so a test can tell from their existence what initialize
// has done.
class CloudInitializationTest : public ::testing::Test
{
protected:
    // Must stay first, since the two members below build their paths from it while they are
    // initialized.
    QTemporaryDir root;
    const ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME",
        QFile::encodeName(root.path() + QStringLiteral("/config")) };
    // Written out in full, so that the location used by initialize is checked against a fixed path
    // and not against the function that derives it.
    const QString sessionFolder = root.path() + QStringLiteral("/data/Merovan/ZorvelViewer/secure_session");
};

TEST_F(CloudInitializationTest, WithoutAConfigurationNothingIsTouched)
{
    // With false the result is null, and even the data root must not be created.
    EXPECT_EQ(
        awaitBlocking(ViewerCloudConfiguration::initialize(false, root.path() + QStringLiteral("/data"))), nullptr);
    EXPECT_FALSE(QFileInfo::exists(root.path() + QStringLiteral("/data")));
}

TEST_F(CloudInitializationTest, AnEmptyDataRootIsAStateError)
{
    try {
        awaitBlocking(ViewerCloudConfiguration::initialize(true, QString()));
        // Reached only if initialize returns. An error of another type is not caught below and
        // fails the test by itself.
        ADD_FAILURE() << "no error";
    } catch (const StateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Windows LOCALAPPDATA is unavailable."));
    }
}

// A configured attempt gives the cloud service, signed out; its release gives the lease back.
TEST_F(CloudInitializationTest, AConfiguredAttemptGivesTheCloudServiceWhoseReleaseFreesTheLease)
{
    // No session has been written to this folder, so the service starts without an account.
    const auto gateway = awaitBlocking(ViewerCloudConfiguration::initialize(true, root.path() + QStringLiteral("/data")));
    ASSERT_TRUE(gateway);
    EXPECT_TRUE(gateway->isCloudService());
    EXPECT_FALSE(gateway->account());
    EXPECT_EQ(gateway->sessionStorageMode(), ViewerSessionStorageMode::remembered);
    // The lease file is named after the key prefix and lies in the session folder, which shows
    // that the storage was opened there.
    EXPECT_TRUE(
        QFileInfo(sessionFolder + u'/' + ViewerSessionStorage::leaseFileName(QStringLiteral("zorvel.viewer.work")))
            .isFile());
    // Has to come before the second opening, which needs the lease that the service still holds.
    awaitBlocking(gateway->dispose());
    const auto storage
        = awaitBlocking(ViewerSessionStorage::open(sessionFolder, ViewerCloudConfiguration::keyPrefix()));
    // Opening again in the same mode as the first time is what shows that the lease was given
    // back.
    EXPECT_EQ(storage->mode(), ViewerSessionStorageMode::remembered);
    // Without a session nothing is stored, so no key file is made.
    EXPECT_FALSE(QFileInfo::exists(root.path() + QStringLiteral("/config")));
}

} // namespace
