/*
 * Checks how program arguments become either a list of files to open or one invitation id. The
 * tests feed argument lists to ViewerLaunchRequest through one helper with a fixed working folder,
 * so relative names have known absolute results. Turning file URLs into paths is a separate step
 * that comes before this parsing, and one test chains the two. Links and files exclude each other:
 * an argument with one of the viewer's schemes leaves the paths empty, even when the link itself
 * is refused as an invitation.
 */
#include "src/workspace/viewer_launch_request.h"

#include <gtest/gtest.h>

namespace {

// A lower-case version 4 UUID: the 4 in "41d3" is its version and the 9 in "9a0c" its variant. The
// refused links further down change just these places.
const QString kUuid = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
const QString kLink = QStringLiteral("zorvel-viewer://invitation/") + kUuid;

// The working folder need not exist, since the expected results are compared as text.
ViewerLaunchRequest request(const QStringList &arguments, const QStringList &relaunch = {})
{
    return ViewerLaunchRequest::fromArguments(arguments, relaunch, QStringLiteral("/work/here"));
}

} // namespace

TEST(ViewerLaunchRequest, TakesSupportedPathsInOrderWithoutDuplicates)
{
    struct Case
    {
        const char *name;
        QStringList arguments;
        QStringList relaunch;
        QStringList expected;
    };
    // Arguments come first and relaunch paths follow, with repeats dropped at their later place.
    // Repeats are found after the path is made absolute and cleaned: "./x/../a.zorvel" becomes
    // "/work/here/a.zorvel", which is already listed. Drive and share names have no special
    // meaning on Linux, so "C:/a.PNG" is a relative name, and its upper-case suffix is still
    // supported.
    const Case cases[] = {
        {"relative and absolute", {QStringLiteral("a.zorvel"), QStringLiteral("/data/b.jpg")}, {},
         {QStringLiteral("/work/here/a.zorvel"), QStringLiteral("/data/b.jpg")}},
        // Linux file names are case-sensitive: these are two files.
        {"names differing in case", {QStringLiteral("a.zorvel"), QStringLiteral("A.ZORVEL")}, {},
         {QStringLiteral("/work/here/a.zorvel"), QStringLiteral("/work/here/A.ZORVEL")}},
        {"the same file twice", {QStringLiteral("a.zorvel"), QStringLiteral("./x/../a.zorvel")}, {},
         {QStringLiteral("/work/here/a.zorvel")}},
        {"relaunch path already given", {QStringLiteral("/p/one.png"), QStringLiteral("/p/two.webp")},
         {QStringLiteral("/p/three.jpeg"), QStringLiteral("/p/one.png")},
         {QStringLiteral("/p/one.png"), QStringLiteral("/p/two.webp"), QStringLiteral("/p/three.jpeg")}},
        {"unsupported and unsafe arguments",
         {QStringLiteral("C:plan.zorvel"), QStringLiteral("file:///C:/a.zorvel"), QStringLiteral("photo.gif"),
          QString(), QStringLiteral("with\ttab.jpg"), QStringLiteral("C:/a.PNG"),
          QStringLiteral("\\\\server\\share\\b.webp"), QStringLiteral("--ovrik-bridge")},
         {},
         {QStringLiteral("/work/here/C:/a.PNG"), QStringLiteral("/work/here/\\\\server\\share\\b.webp")}},
        {"an invitation link blocks every path", {QStringLiteral("a.zorvel"), kLink}, {QStringLiteral("/p/r.jpg")}, {}},
        {"the development scheme blocks every path", {QStringLiteral("  ZORVEL-VIEWER-DEV:x"), QStringLiteral("a.zorvel")}, {}, {}},
        {"a link in the relaunch paths blocks too", {QStringLiteral("a.zorvel")}, {QStringLiteral("zorvel-viewer:foo")}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(request(c.arguments, c.relaunch).paths, c.expected) << c.name;
}

TEST(ViewerLaunchRequest, TurnsFileUrlsOfThisMachineIntoPaths)
{
    struct Case
    {
        const char *argument;
        const char *expected;
    };
    // Percent codes are decoded as UTF-8: "%C5%A1" becomes "š" and "%20" a space. The scheme may
    // be in any case, and the host may be empty or localhost. Anything else must come back
    // unchanged, including a URL with a broken code such as "%zz".
    const Case cases[] = {
        {"file:///home/ana/Projekti/hi%C5%A1a%20ob%20reki.zorvel", "/home/ana/Projekti/hiša ob reki.zorvel"},
        {"file://localhost/tmp/a.jpg", "/tmp/a.jpg"},
        {"FILE:///tmp/a.png", "/tmp/a.png"},
        // Not a file of this machine, or not only a path: left as it is (and refused as a URI).
        {"file://server/share/a.zorvel", "file://server/share/a.zorvel"},
        {"file:a.zorvel", "file:a.zorvel"},
        {"file:///tmp/a.zorvel?x=1", "file:///tmp/a.zorvel?x=1"},
        {"file:///tmp/a.zorvel#top", "file:///tmp/a.zorvel#top"},
        {"file:///tmp/a%zz.zorvel", "file:///tmp/a%zz.zorvel"},
        {"https://example.com/a.zorvel", "https://example.com/a.zorvel"},
        {"zorvel-viewer://invitation/3f2504e0-4f89-41d3-9a0c-0305e82c3301",
         "zorvel-viewer://invitation/3f2504e0-4f89-41d3-9a0c-0305e82c3301"},
        {"a.zorvel", "a.zorvel"},
        {"/tmp/file:///x.zorvel", "/tmp/file:///x.zorvel"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ViewerLaunchRequest::withFileUrlsAsPaths({QString::fromUtf8(c.argument)}),
                  QStringList{QString::fromUtf8(c.expected)})
            << c.argument;
    }

    // What a desktop launcher passes for two files opens both; a foreign host's file opens nothing.
    const QStringList launched = ViewerLaunchRequest::withFileUrlsAsPaths(
        {QStringLiteral("file:///p/one.zorvel"), QStringLiteral("file://nas/p/two.zorvel"), QStringLiteral("file:///p/three.webp")});
    // The URL with a foreign host passes the first step unchanged, and the parser then drops it,
    // so three arguments give two paths.
    EXPECT_EQ(request(launched).paths, (QStringList{QStringLiteral("/p/one.zorvel"), QStringLiteral("/p/three.webp")}));
}

TEST(ViewerLaunchRequest, TakesOneDistinctInvitation)
{
    const QString other = QStringLiteral("zorvel-viewer://invitation/9b2f5c1e-1a2b-4c3d-8e4f-a1b2c3d4e5f6");
    EXPECT_EQ(request({kLink, QStringLiteral("a.zorvel")}).invitationId, kUuid);
    // The same link twice still counts as one invitation, while two different ids give none
    // instead of the first.
    EXPECT_EQ(request({kLink, kLink}).invitationId, kUuid);
    EXPECT_EQ(request({kLink, other}).invitationId, std::nullopt);
    EXPECT_EQ(request({QStringLiteral("a.zorvel")}).invitationId, std::nullopt);

    // Each entry departs from the accepted form in one way: upper-case hex, version 0, version 6,
    // a variant digit "c" outside 8 to b, a leading space, a trailing slash, a trailing newline,
    // and an upper-case scheme.
    const QStringList refused = {
        QStringLiteral("zorvel-viewer://invitation/3F2504E0-4f89-41d3-9a0c-0305e82c3301"),
        QStringLiteral("zorvel-viewer://invitation/3f2504e0-4f89-01d3-9a0c-0305e82c3301"),
        QStringLiteral("zorvel-viewer://invitation/3f2504e0-4f89-61d3-9a0c-0305e82c3301"),
        QStringLiteral("zorvel-viewer://invitation/3f2504e0-4f89-41d3-ca0c-0305e82c3301"),
        QStringLiteral(" ") + kLink,
        kLink + QStringLiteral("/"),
        kLink + QStringLiteral("\n"),
        QStringLiteral("ZORVEL-VIEWER://invitation/") + kUuid,
    };
    for (const QString &link : refused) {
        const ViewerLaunchRequest result = request({link, QStringLiteral("a.zorvel")});
        EXPECT_EQ(result.invitationId, std::nullopt) << link.toStdString();
        // A refused link still blocks the file next to it, so a malformed invitation does not turn
        // into opening a.zorvel.
        EXPECT_TRUE(result.paths.isEmpty()) << link.toStdString();
    }
}
