/*
 * Tests the update check at three depths: the manifest parser alone, the service's whole check
 * over HTTP, and the loader whose exceptions carry the message. The parser tests feed JSON
 * directly under a policy for a fixed site, while the HTTP tests serve a manifest from the
 * fixture's loopback server. Nearly all of them start from one valid manifest and change what the
 * case is about. The server's faults, its request log and the time limits are state shared within
 * a test, so the order of clearing, serving and checking matters there.
 */
#include "tests/update/update_site_address.h"
#include "tests/update/update_site_fixture.h"
#include "update/viewer_update_http.h"
#include "update/viewer_update_manifest.h"

#include "src/errors/viewer_failures.h"

using nlohmann::ordered_json;

namespace {

using update_site::kSite;
const QString kInstaller
    = QStringLiteral("https://updates.zorvel.example/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run");
// The parentheses matter: with braces the string would hold two characters instead of 64. The
// digest is in lower case so that the parser's change to upper case can be seen.
const std::string kSha(64, 'a');

// The baseline offer: against installed build 66, latest build 67 makes an update, and minimum
// build 60 keeps it optional.
ordered_json validManifest()
{
    return { { "schemaVersion", 1 }, { "appId", "com.merovan.zorvel_viewer" }, { "channel", "WORK" },
        { "latestVersion", "0.9.32" }, { "latestBuild", 67 }, { "minimumBuild", 60 },
        { "installerUrl", kInstaller.toStdString() }, { "sha256", kSha }, { "length", 1234 },
        { "message", "Nova različica." } };
}

struct ManifestCase
{
    const char *name;
    ordered_json changes; // merged over the valid manifest; null removes the key
    ViewerUpdateCheckStatus status;
    // Read only when the result carries an update, so the other cases can leave it out.
    bool mandatory = false;
};

TEST(ViewerUpdateManifestTest, ReadsEveryRuleOfTheManifest)
{
    using S = ViewerUpdateCheckStatus;
    // Build 66 is installed, so latest 67 is an update and 66 or 12 is not. A minimum above the
    // latest build is refused even when nothing newer is offered. That is why "older build" and
    // "build zero" also lower the minimum: with 60 left in place they would be refused for that
    // reason instead. Whole numbers may come as text, padded or not, but 67.0 is refused in either
    // form. Channel and app id may both be padded, yet only the channel ignores case.
    const ManifestCase cases[] = {
        { "valid", ordered_json::object(), S::updateAvailable },
        { "same build", { { "latestBuild", 66 } }, S::upToDate },
        { "older build", { { "latestBuild", 12 }, { "minimumBuild", 0 } }, S::upToDate },
        { "mandatory", { { "latestBuild", 67 }, { "minimumBuild", 67 } }, S::updateAvailable, true },
        { "minimum above latest", { { "minimumBuild", 68 } }, S::unavailable },
        { "minimum above latest when up to date", { { "latestBuild", 66 }, { "minimumBuild", 67 } }, S::unavailable },
        { "negative minimum", { { "minimumBuild", -1 } }, S::unavailable },
        { "build as text", { { "latestBuild", "67" } }, S::updateAvailable },
        { "build as padded text", { { "latestBuild", " 67 " } }, S::updateAvailable },
        { "build as fraction", { { "latestBuild", 67.0 } }, S::unavailable },
        { "build as fraction text", { { "latestBuild", "67.0" } }, S::unavailable },
        { "build zero", { { "latestBuild", 0 }, { "minimumBuild", 0 } }, S::unavailable },
        { "build missing", { { "latestBuild", nullptr } }, S::unavailable },
        { "schema as text", { { "schemaVersion", "1" } }, S::updateAvailable },
        { "schema 2", { { "schemaVersion", 2 } }, S::unavailable },
        { "schema missing", { { "schemaVersion", nullptr } }, S::unavailable },
        { "channel lower case", { { "channel", " work " } }, S::updateAvailable },
        { "other channel", { { "channel", "DEV" } }, S::unavailable },
        { "channel missing", { { "channel", nullptr } }, S::unavailable },
        { "app id in other case", { { "appId", "com.merovan.Zorvel_viewer" } }, S::unavailable },
        { "app id padded", { { "appId", "  com.merovan.zorvel_viewer\n" } }, S::updateAvailable },
        { "two-part version", { { "latestVersion", "0.9" } }, S::unavailable },
        { "four-part version", { { "latestVersion", "0.9.32.1" } }, S::unavailable },
        { "non-ASCII digits", { { "latestVersion", "0.9.\u0663\u0662" } }, S::unavailable },
        { "version with a line after it", { { "latestVersion", "0.9.32\nx" } }, S::unavailable },
        { "digest in lower case", ordered_json::object(), S::updateAvailable },
        { "digest too short", { { "sha256", std::string(63, 'A') } }, S::unavailable },
        { "digest not hexadecimal", { { "sha256", std::string(63, 'A') + "G" } }, S::unavailable },
        { "length zero", { { "length", 0 } }, S::unavailable },
        { "length as text", { { "length", "1234" } }, S::updateAvailable },
        { "length missing", { { "length", nullptr } }, S::unavailable },
        { "installer with query", { { "installerUrl", (kInstaller + QStringLiteral("?a=1")).toStdString() } },
            S::unavailable },
        { "installer on another host",
            { { "installerUrl",
                "https://elsewhere.example/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run" } },
            S::unavailable },
        { "installer missing", { { "installerUrl", nullptr } }, S::unavailable },
    };
    // One time for all cases, passed in and expected back unchanged, including from a refused
    // manifest.
    const QDateTime checkTime = QDateTime::currentDateTimeUtc();
    const auto policy = ViewerUpdateSitePolicy::shipped(kSite);
    for (const ManifestCase &entry : cases) {
        // merge_patch changes its target in place, so each case needs a fresh copy or it would
        // inherit the changes of the one before.
        ordered_json manifest = validManifest();
        manifest.merge_patch(entry.changes);
        const ViewerUpdateCheckResult result = parseViewerUpdateManifest(
            manifest, QStringLiteral("WORK"), { QStringLiteral("0.9.31"), 66 }, policy, checkTime);
        EXPECT_EQ(result.status, entry.status) << entry.name;
        EXPECT_EQ(result.checkTime, checkTime) << entry.name;
        // An update is present exactly when the status is updateAvailable; upToDate carries none.
        EXPECT_EQ(result.update.has_value(), entry.status == S::updateAvailable) << entry.name;
        if (result.update) {
            // An update is mandatory when the installed build is below the minimum: 66 against 67
            // is, 66 against 60 is not.
            EXPECT_EQ(result.update->isMandatory(), entry.mandatory) << entry.name;
            // The result holds the channel in its normal form, even for the case that sends " work
            // ".
            EXPECT_EQ(result.update->channel, QStringLiteral("WORK")) << entry.name;
            EXPECT_EQ(result.update->sha256, QString(64, u'A')) << entry.name;
            EXPECT_EQ(result.update->installedBuild, 66) << entry.name;
        }
    }
}

TEST(ViewerUpdateManifestTest, BuildsTheOfferedUpdateFromTheManifest)
{
    ordered_json manifest = validManifest();
    // The installer's file name still says 67, so this also shows that the build in the name need
    // not match latestBuild.
    manifest["latestBuild"] = "68";
    // A message of blanks counts as none and is replaced by the default text expected below.
    manifest["message"] = "   ";
    const auto result = parseViewerUpdateManifest(manifest, QStringLiteral("WORK"), { QStringLiteral("0.9.31"), 66 },
        ViewerUpdateSitePolicy::shipped(kSite), QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(result.update);
    EXPECT_EQ(result.update->latestVersion, QStringLiteral("0.9.32"));
    EXPECT_EQ(result.update->latestBuild, 68);
    EXPECT_EQ(result.update->minimumBuild, 60);
    EXPECT_EQ(result.update->length, 1234);
    EXPECT_EQ(result.update->installerUrl, QUrl(kInstaller));
    EXPECT_EQ(result.update->message, QStringLiteral("Namesti najnovejšo različico Zorvel Viewerja."));
    EXPECT_EQ(result.update->expectedVersion(), QStringLiteral("0.9.32+68"));
}

class ViewerUpdateCheckTest : public UpdateSiteFixture
{
protected:
    // The manifest of channel "work" on the site, its installer address on the loopback site.
    void serve(ordered_json manifest)
    {
        // The loopback policy is built from the server's own address, which is known only at run
        // time. The fixed installer address would belong to another host and make the manifest
        // unavailable.
        manifest["installerUrl"] = installerUrl().toString().toStdString();
        serveBytes(QByteArray::fromStdString(manifest.dump()));
    }
    // Takes raw bytes so that tests can also serve content that is not a valid manifest.
    void serveBytes(const QByteArray &bytes)
    {
        server->setUpdateManifest(QStringLiteral("work"), writeFile(QStringLiteral("site/latest.json"), bytes));
    }
    // Builds a new service for each check, so a change to timings takes effect on the next call.
    // The temporary service lives until the end of the full expression and thus through the whole
    // wait.
    ViewerUpdateCheckResult check() { return awaitBlocking(service().checkDetailed()); }
    QList<DevCloudRequest> manifestRequests() const { return server->requestsTo(QStringLiteral("/updates/viewer/")); }
};

TEST_F(ViewerUpdateCheckTest, ChecksTheChannelsManifestOnTheSite)
{
    serve(validManifest());
    // Taken before the check, as the lower bound for the time that the service records itself.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const ViewerUpdateCheckResult result = check();
    EXPECT_EQ(result.status, ViewerUpdateCheckStatus::updateAvailable);
    EXPECT_GE(result.checkTime, before);
    EXPECT_EQ(result.checkTime.timeSpec(), Qt::UTC);
    const auto requests = manifestRequests();
    // Stops here if the count is wrong, because the lines below index the first request.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "GET");
    // The service was created for "WORK", but the path uses the channel in lower case.
    EXPECT_EQ(requests[0].path, QStringLiteral("/updates/viewer/work/latest.json"));
    EXPECT_EQ(requests[0].header("accept"), "application/json");
}

TEST_F(ViewerUpdateCheckTest, TheManifestLimitIsExactly65536Bytes)
{
    ordered_json manifest = validManifest();
    manifest["installerUrl"] = installerUrl().toString().toStdString();
    // dump() without an indent gives the shortest form, which leaves room for padding up to the
    // exact size.
    const QByteArray compact = QByteArray::fromStdString(manifest.dump());
    // Spaces after the object keep it valid JSON of the chosen size.
    serveBytes(compact + QByteArray(65536 - compact.size(), ' '));
    EXPECT_EQ(check().status, ViewerUpdateCheckStatus::updateAvailable);
    // One more space around the same object, so nothing but the size can explain the different
    // result.
    serveBytes(compact + QByteArray(65537 - compact.size(), ' '));
    EXPECT_EQ(check().status, ViewerUpdateCheckStatus::unavailable);
}

TEST_F(ViewerUpdateCheckTest, AFaultySiteGivesUnavailable)
{
    // Faults are registered under the method and path of the request they apply to.
    const QString route = QStringLiteral("GET /updates/viewer/work/latest.json");
    struct FaultCase
    {
        const char *name;
        std::function<void()> arrange;
    };
    const FaultCase cases[] = {
        { "redirect",
            [&] {
                DevCloudFault redirect = DevCloudFault::of(DevCloudFault::Kind::redirect);
                // The redirect leads back to the address of the valid manifest. A fault serves one
                // request unless made to last, so a client that followed it would find an update
                // and fail the case.
                redirect.location = server->baseUrl().toString().toLatin1() + "/updates/viewer/work/latest.json";
                server->addFault(route, redirect);
            } },
        { "stall", [&] { server->addFault(route, DevCloudFault::of(DevCloudFault::Kind::stallAfter, 10)); } },
        { "status 503", [&] { server->addFault(route, DevCloudFault::replyWith(503, "{}")); } },
        { "no answer in time",
            [&] {
                DevCloudFault slow = DevCloudFault::of(DevCloudFault::Kind::delay);
                slow.delayMs = 3000;
                server->addFault(route, slow);
                // Far below the 3000 ms delay and also below the fixture's 300 ms manifest gap, so
                // the limit for the whole check runs out first.
                timings.check = std::chrono::milliseconds(200);
            } },
        { "a list", [&] { serveBytes("[1,2]"); } },
        { "not UTF-8", [&] { serveBytes("{\"message\":\"\xC3\x28\"}"); } },
        { "reset", [&] { server->addFault(route, DevCloudFault::of(DevCloudFault::Kind::reset).forever()); } },
    };
    for (const FaultCase &entry : cases) {
        // Removes any fault the previous case left behind, so that each case meets only its own.
        server->clearFaults();
        server->clearLog();
        // Undoes the 200 ms limit of the slow case, which would otherwise carry over to the cases
        // after it.
        timings.check = std::chrono::milliseconds(6000);
        serve(validManifest());
        // Must come after serve(), because some cases replace the valid manifest with their own
        // bytes.
        entry.arrange();
        EXPECT_EQ(check().status, ViewerUpdateCheckStatus::unavailable) << entry.name;
        // The HTTP client itself sends a request again once when the connection closed before any answer.
        if (QByteArrayView(entry.name) != "reset") {
            // The count of one also shows that a 503, a stall or a timeout does not lead to a
            // second request.
            EXPECT_EQ(manifestRequests().size(), 1) << entry.name << ": a redirect is never followed";
        }
    }
}

TEST_F(ViewerUpdateCheckTest, TheLoaderNamesWhatWentWrong)
{
    const QUrl manifestUrl = policy().manifestUrlForChannel(QStringLiteral("WORK"));
    // Turns the loader's exception into its message. A load that succeeds returns a text that no
    // expectation uses, so it shows up as a mismatch.
    const auto messageOf = [&](const QUrl &url) -> QString {
        try {
            awaitBlocking(loadViewerUpdateManifest(url, policy(), timings));
        } catch (const ViewerUpdateException &failure) {
            return failure.message();
        }
        return QStringLiteral("no failure");
    };
    DevCloudFault redirect = DevCloudFault::of(DevCloudFault::Kind::redirect);
    redirect.location = "https://elsewhere.example/";
    server->addFault(QStringLiteral("GET /updates/viewer/work/latest.json"), redirect);
    // The first call uses up the redirect, so the second reaches a site that has no manifest yet.
    // These two lines depend on their order and on nothing having been served before.
    EXPECT_EQ(messageOf(manifestUrl), QStringLiteral("Strežnik je vrnil 302."));
    EXPECT_EQ(messageOf(manifestUrl), QStringLiteral("Strežnik je vrnil 404.")) << "nothing served yet";
    // 70000 blanks are too long and not JSON either; the expected message shows that the size is
    // judged first.
    serveBytes(QByteArray(70000, ' '));
    EXPECT_EQ(messageOf(manifestUrl), QStringLiteral("Manifest je prevelik."));
    // Valid JSON, but a string where an object is required.
    serveBytes("\"text\"");
    EXPECT_EQ(messageOf(manifestUrl), QStringLiteral("Manifest ni veljaven objekt JSON."));
    // Empties the log so that the final check sees only requests caused by the address outside the
    // manifest path.
    server->clearLog();
    QUrl outside = manifestUrl;
    // Same host, different path: the policy must refuse it before anything is sent.
    outside.setPath(QStringLiteral("/downloads/latest.json"));
    EXPECT_EQ(messageOf(outside), QStringLiteral("Nedovoljen naslov manifesta."));
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(ViewerUpdateCheckTest, ABuildWithoutAnUpdateSiteNeverAsks)
{
    int loads = 0;
    ViewerUpdateService::Steps steps;
    // Stands in for the network loader and counts its calls, so a check that went ahead would show
    // in loads.
    steps.manifestLoader = [&loads](QUrl) -> QCoro::Task<ordered_json> {
        ++loads;
        co_return validManifest();
    };
    // An empty site address gives an empty manifest address, and the check then ends as
    // unavailable without calling the loader.
    const ViewerUpdateService service(
        QStringLiteral("WORK"), { QStringLiteral("0.9.31"), 66 }, ViewerUpdateSitePolicy::shipped(QUrl()), steps);
    EXPECT_TRUE(service.manifestUri().isEmpty());
    EXPECT_EQ(awaitBlocking(service.checkDetailed()).status, ViewerUpdateCheckStatus::unavailable);
    EXPECT_EQ(loads, 0);
}

} // namespace
