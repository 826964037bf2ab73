/*
 * Exercises the planner that moves photos from an inbox into another project, from finding the
 * connected photos to the two drafts it returns. Tests shape plain record lists, freeze them into
 * packages and hand these to the planner, whose clock is a counter with a fixed time. Most
 * expectations rest on one linked inbox whose spaces and markers tie photos together, so its ids
 * and their order matter throughout. Refusals are compared by their exact message, and the table
 * of limits also fixes which rule speaks first.
 */
#include "src/structure/viewer_capture_move_planner.h"

#include "contract/model_errors.h"
#include "tests/structure/structure_fixtures.h"
#include "tests/structure/structure_test_support.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <functional>

using namespace fixtures;

namespace {

using structure_test::refusalOf;

// The cut is made on the hex text, so 24 digits cover the first 12 bytes of the hash and 16 digits
// the first 8.
QString hexOfSha256(const QString &text, int digits)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(digits));
}

// For results where order has no meaning; ids() below is for lists whose order is part of the
// expectation.
QSet<QString> idSet(std::initializer_list<const char *> ids)
{
    QSet<QString> result;
    for (const char *id : ids)
        result.insert(QString::fromLatin1(id));
    return result;
}

QStringList ids(std::initializer_list<const char *> ids)
{
    QStringList result;
    for (const char *id : ids)
        result.append(QString::fromLatin1(id));
    return result;
}

// Keeps the order of the items, so a comparison with ids() checks the order as well as the
// content.
template <typename T, typename Id> QStringList idsOf(const QList<T> &items, Id id)
{
    QStringList result;
    for (const T &item : items)
        result.append(id(item));
    return result;
}

QStringList captureIdsOf(const QList<ViewerCapture> &captures)
{
    return idsOf(captures, [](const ViewerCapture &each) { return each.capture.id; });
}

QStringList spaceIdsOf(const QList<ZorvelSpace> &spaces)
{
    return idsOf(spaces, [](const ZorvelSpace &each) { return each.id; });
}

// The records of a project before it becomes a package, for tests that shape it.
struct ProjectShape
{
    // Set the project and folders before adding spaces or photos: addSpace() and addPhoto() read
    // the project id and the first folder at the time of the call and do not update earlier
    // records.
    ZorvelProject project;
    QList<ZorvelFolder> folders;
    QList<ZorvelSpace> spaces;
    QList<ViewerCapture> captures;

    // The package gets the lists as they are now. Later changes to the shape do not reach it, so a
    // shape can be altered and packaged again.
    std::shared_ptr<const ViewerProjectPackage> package() const
    {
        return openedPackage(folders, spaces, captures, project);
    }

    // The returned reference points into the list and is for immediate changes; the next
    // addSpace() may move the elements and leave it dangling. Without folders the space gets an
    // empty folder id.
    ZorvelSpace &addSpace(const QString &id)
    {
        spaces.append(space(id, folders.isEmpty() ? QString() : folders.first().id, project.id));
        return spaces.last();
    }

    // Returns the record inside the list, so a caller can set a marker, floor level or asset name
    // in the same statement. As with addSpace(), the reference must not be kept across another
    // add.
    ZorvelCapture &addPhoto(const QString &id, const QString &spaceId, QString mediaType = QStringLiteral("image/jpeg"))
    {
        ZorvelCapture record = placedCapture(id, folders.isEmpty() ? QString() : folders.first().id, spaceId);
        record.projectId = project.id;
        captures.append(opened(record, std::move(mediaType)));
        return captures.last().capture;
    }
};

// The floor level exists only in this project, which gives the moved photos something they cannot
// take along. The name is also the one that a target may not carry, as a refusal case checks.
ProjectShape inboxShape()
{
    ProjectShape shape;
    shape.project = project(QStringLiteral("inbox"));
    shape.project.name = QStringLiteral("Neurejeno");
    shape.project.isInbox = true;
    shape.project.floorLevels = { ZorvelFloorLevel { QStringLiteral("level-1"), QStringLiteral("Pritličje"), 0 } };
    shape.folders = { rootFolder(QStringLiteral("inbox-root"), QStringLiteral("inbox")) };
    return shape;
}

// s1 holds p1..p3; q1 (s2) links to r1 (s3, with r2); t1 (s4) links to q1; u1 (s5) stands alone;
// "loose" has no space.
ProjectShape linkedInbox()
{
    ProjectShape shape = inboxShape();
    for (const char *id : { "s1", "s2", "s3", "s4", "s5" })
        shape.addSpace(QString::fromLatin1(id));
    // Only the photos of s1 get a floor level, so a test about losing it has to select one of
    // them.
    for (const char *id : { "p1", "p2", "p3" })
        shape.addPhoto(QString::fromLatin1(id), QStringLiteral("s1")).floorLevelId = QStringLiteral("level-1");
    shape.addPhoto(QStringLiteral("q1"), QStringLiteral("s2")).document.markers
        = { photoLink(QStringLiteral("m-q1"), QStringLiteral("r1")) };
    shape.addPhoto(QStringLiteral("r1"), QStringLiteral("s3"));
    shape.addPhoto(QStringLiteral("r2"), QStringLiteral("s3"));
    shape.addPhoto(QStringLiteral("t1"), QStringLiteral("s4")).document.markers
        = { photoLink(QStringLiteral("m-t1"), QStringLiteral("q1")) };
    shape.addPhoto(QStringLiteral("u1"), QStringLiteral("s5"));
    // Added last on purpose for the callers: the dangling link test reaches this photo through
    // captures.last().
    shape.addPhoto(QStringLiteral("loose"), QString());
    return shape;
}

// An active project "Hiša" with a root, one space and one photo.
ProjectShape targetShape()
{
    ProjectShape shape;
    shape.project = project(QStringLiteral("target"));
    shape.project.name = QStringLiteral("Hiša");
    shape.folders = { rootFolder(QStringLiteral("target-root"), QStringLiteral("target")) };
    shape.addSpace(QStringLiteral("target-space"));
    shape.addPhoto(QStringLiteral("target-photo"), QStringLiteral("target-space"));
    return shape;
}

// Adds to the one photo of targetShape(), so a count of 496 gives 497 photos. The ids start at
// bulk-0 on each call, so a second call on the same shape would repeat them.
void addTargetPhotos(ProjectShape &shape, int count)
{
    for (int index = 0; index < count; ++index)
        shape.addPhoto(QStringLiteral("bulk-%1").arg(index), QStringLiteral("target-space"));
}

// Also counts on top of an existing space: 998 gives 999 in total.
void addTargetSpaces(ProjectShape &shape, int count)
{
    for (int index = 0; index < count; ++index)
        shape.addSpace(QStringLiteral("bulk-space-%1").arg(index));
}

// Folders until the target has `count`, the root removed first when `withoutRoot`.
void setTargetFolders(ProjectShape &shape, int count, bool withoutRoot)
{
    if (withoutRoot)
        shape.folders.clear();
    // The condition looks at the list size, so a root that was kept counts towards the total. A
    // count of 200 means the root and 199 added folders, or 200 added folders when the root was
    // removed.
    for (int index = 0; shape.folders.size() < count; ++index)
        shape.folders.append(
            namedFolder(QStringLiteral("bulk-folder-%1").arg(index), QStringLiteral("Mapa %1").arg(index)));
}

// The test framework builds a new fixture for each test, so the clock counter starts at zero. The
// fixed time makes changed timestamps comparable by equality, and the counter shows how often the
// planner asked for it.
class CaptureMovePlannerTest : public ::testing::Test
{
protected:
    const Timestamp now = fixedTime(900);
    int clockReads = 0;
    ViewerCaptureMovePlanner planner { [this] {
        ++clockReads;
        return now;
    } };
};

// The expected sets are closures, not direct neighbours. From r2 the space s3 gives r1, the link
// from q1 to r1 is followed backwards to q1, and the link from t1 to q1 backwards to t1.
TEST_F(CaptureMovePlannerTest, ConnectedPhotosFollowSpacesAndLinksInBothDirections)
{
    const auto inbox = linkedInbox().package();
    struct Case
    {
        QStringList selection;
        QSet<QString> connected;
    };
    const Case cases[] = {
        { ids({ "p2" }), idSet({ "p1", "p2", "p3" }) },
        // q1 links to r1, which brings its space; t1 links to q1.
        { ids({ "q1" }), idSet({ "q1", "r1", "r2", "t1" }) },
        { ids({ "r2" }), idSet({ "r1", "r2", "q1", "t1" }) },
        { ids({ "t1" }), idSet({ "t1", "q1", "r1", "r2" }) },
        { ids({ "u1", "p1" }), idSet({ "u1", "p1", "p2", "p3" }) },
        { ids({ "loose" }), idSet({ "loose" }) },
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.selection.join(u',').toStdString());
        // Compared as sets, since the order in which connected photos are found is not part of the
        // result.
        EXPECT_EQ(planner.connectedCaptureIds(each.selection, *inbox), each.connected);
    }
}

// Both entry points must refuse with the same message, so plan() cannot skip the checks that
// connectedCaptureIds() makes on the selection and on the links.
TEST_F(CaptureMovePlannerTest, ASelectionOutsideThePackageOrADanglingLinkIsRefused)
{
    ProjectShape dangling = linkedInbox();
    // The marker goes on "loose", which is not connected to p1. It is made without photoLink(), so
    // a target id that matches no capture is enough for the refusal.
    dangling.captures.last().capture.document.markers = { marker(QStringLiteral("stray")) };
    dangling.captures.last().capture.document.markers.first().targetCaptureId = QStringLiteral("gone");
    const auto valid = linkedInbox().package();
    const auto broken = dangling.package();
    struct Case
    {
        const char *title;
        std::shared_ptr<const ViewerProjectPackage> package;
        QStringList selection;
        const char16_t *refusal;
    };
    const Case cases[] = {
        { "an empty selection", valid, {}, u"Izberi fotografije iz odprtega projekta." },
        { "an unknown id", valid, ids({ "p1", "gone" }), u"Izberi fotografije iz odprtega projekta." },
        // Any marker of the package counts, also one on a photo that is not selected.
        { "a dangling link elsewhere", broken, ids({ "p1" }), u"Projekt ima neveljavno povezavo fotografij." },
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.title);
        EXPECT_EQ(refusalOf([&] { planner.connectedCaptureIds(each.selection, *each.package); }),
            QString::fromUtf16(each.refusal));
        // The target is a valid one, so the refusal can only come from the selection or the
        // source.
        EXPECT_EQ(refusalOf([&] { planner.plan(each.selection, *each.package, *targetShape().package()); }),
            QString::fromUtf16(each.refusal));
    }
}

// Rows that break two rules at once fix the order: target project, its roots, selection, photo
// limit, shared capture ids, shared spaces, folder limit, space limit. Rows without a refusal sit
// exactly on a limit, with a neighbour one step beyond it.
TEST_F(CaptureMovePlannerTest, RefusalsComeInTheirOrderAndLimitsHoldAtTheirEdges)
{
    using Change = std::function<void(ProjectShape &)>;
    // Applies the changes in the given order to the same shape. The list is copied into the
    // returned function because the initializer list does not outlive the call.
    const auto combine = [](std::initializer_list<Change> changes) {
        const QList<Change> list(changes);
        return Change([list](ProjectShape &shape) {
            for (const Change &change : list)
                change(shape);
        });
    };
    const Change archived = [](ProjectShape &shape) { shape.project.isArchived = true; };
    const Change twoRoots = [](ProjectShape &shape) {
        shape.folders.append(rootFolder(QStringLiteral("second-root"), QStringLiteral("target")));
    };
    // Both a shared id and one more photo: with 496 bulk photos the target then holds 498, and the
    // three photos of s1 would make 501, so the limit speaks before the clash.
    const Change holdsP1
        = [](ProjectShape &shape) { shape.addPhoto(QStringLiteral("p1"), QStringLiteral("target-space")); };
    // The moved space s1 would meet its own id in the target.
    const Change holdsS1 = [](ProjectShape &shape) { shape.addSpace(QStringLiteral("s1")); };
    struct Case
    {
        const char *title;
        Change change;
        QStringList selection;
        // nullptr means that the plan must go through.
        const char16_t *refusal;
    };
    // Selecting p1 moves three photos and one space. So 497 photos reach 500 and pass, and 999
    // spaces reach 1000 and pass, while 1000 spaces are refused. A target without a root needs one
    // more folder, so 199 folders pass and 200 do not; with a root, 200 pass because none is
    // added.
    const Case cases[] = {
        { "the source itself", [](ProjectShape &shape) { shape = inboxShape(); }, ids({ "p1" }),
            u"Izberi drug aktiven projekt." },
        { "an archived target before two roots", combine({ archived, twoRoots }), ids({ "p1" }),
            u"Izberi drug aktiven projekt." },
        { "an inbox target", [](ProjectShape &shape) { shape.project.isInbox = true; }, ids({ "p1" }),
            u"Izberi drug aktiven projekt." },
        { "a target named like the inbox",
            [](ProjectShape &shape) { shape.project.name = QStringLiteral(" NEUREJENO "); }, ids({ "p1" }),
            u"Izberi drug aktiven projekt." },
        { "two roots before the selection", twoRoots, {}, u"Ciljni projekt nima veljavne korenske mape." },
        { "the selection before the photo limit", [](ProjectShape &shape) { addTargetPhotos(shape, 499); }, {},
            u"Izberi fotografije iz odprtega projekta." },
        { "496 and 3 photos", [](ProjectShape &shape) { addTargetPhotos(shape, 496); }, ids({ "p1" }), nullptr },
        { "498 and 3 photos before a shared id",
            combine({ [](ProjectShape &shape) { addTargetPhotos(shape, 496); }, holdsP1 }), ids({ "p1" }),
            u"Ciljni projekt je dosegel omejitev 500 fotografij." },
        { "a shared capture id before a shared space", combine({ holdsP1, holdsS1 }), ids({ "p1" }),
            u"Fotografija s to identiteto že obstaja v ciljnem projektu." },
        { "a shared space before the folder limit",
            combine({ holdsS1, [](ProjectShape &shape) { setTargetFolders(shape, 200, true); } }), ids({ "p1" }),
            u"Prostorov fotografij ni mogoče varno premakniti." },
        { "199 folders without a root", [](ProjectShape &shape) { setTargetFolders(shape, 199, true); }, ids({ "p1" }),
            nullptr },
        { "200 folders without a root before the space limit",
            combine({ [](ProjectShape &shape) { setTargetFolders(shape, 200, true); },
                [](ProjectShape &shape) { addTargetSpaces(shape, 1000); } }),
            ids({ "p1" }), u"Ciljni projekt je dosegel omejitev map." },
        { "200 folders with a root", [](ProjectShape &shape) { setTargetFolders(shape, 200, false); }, ids({ "p1" }),
            nullptr },
        { "999 and 1 spaces", [](ProjectShape &shape) { addTargetSpaces(shape, 998); }, ids({ "p1" }), nullptr },
        { "1000 and 1 spaces", [](ProjectShape &shape) { addTargetSpaces(shape, 999); }, ids({ "p1" }),
            u"Ciljni projekt je dosegel omejitev prostorov." },
    };
    const auto inbox = linkedInbox().package();
    for (const Case &each : cases) {
        SCOPED_TRACE(each.title);
        // Built anew for each row, so that changes do not add up from one case to the next.
        ProjectShape target = targetShape();
        each.change(target);
        // Packaged outside refusalOf(), so a format error thrown while building the package would
        // not pass for a refusal by the planner.
        const auto targetPackage = target.package();
        const auto refusal = refusalOf([&] { planner.plan(each.selection, *inbox, *targetPackage); });
        EXPECT_EQ(refusal, each.refusal ? std::optional(QString::fromUtf16(each.refusal)) : std::nullopt);
    }
}

// The limit counts the connected photos, not the selected ones. Only photo-7 is selected, but the
// shared space brings the others: 400 and 100 make 500, 400 and 101 make 501.
TEST_F(CaptureMovePlannerTest, FourHundredPhotosTakeOneHundredMoreButNotOneHundredAndOne)
{
    for (const int moving : { 100, 101 }) {
        SCOPED_TRACE(moving);
        ProjectShape inbox = inboxShape();
        inbox.addSpace(QStringLiteral("big"));
        for (int index = 0; index < moving; ++index)
            inbox.addPhoto(QStringLiteral("photo-%1").arg(index), QStringLiteral("big"));
        ProjectShape target = targetShape();
        // 399 and the photo from targetShape() make 400.
        addTargetPhotos(target, 399);
        // Stays empty when plan() throws, so it may be read only after the refusal was found to be
        // absent.
        std::optional<ViewerCaptureMovePlan> plan;
        const auto refusal = refusalOf(
            [&] { plan = planner.plan({ QStringLiteral("photo-7") }, *inbox.package(), *target.package()); });
        if (moving == 100) {
            // Must stop the test on failure, because the next lines dereference the plan.
            ASSERT_EQ(refusal, std::nullopt);
            EXPECT_EQ(plan->targetDraft.captures.size(), 500);
            EXPECT_TRUE(plan->sourceDraft.captures.isEmpty());
        } else {
            EXPECT_EQ(refusal, QStringLiteral("Ciljni projekt je dosegel omejitev 500 fotografij."));
        }
    }
}

// Selecting r2 moves q1, r1, r2 and t1 with s2, s3 and s4. The draft lists are checked first, then
// the moved records field by field against the source.
TEST_F(CaptureMovePlannerTest, MovedPhotosLandInTheTargetRootWithoutFloorLevelsAndTheirSpaces)
{
    const auto inbox = linkedInbox().package();
    const auto target = targetShape().package();
    const ViewerCaptureMovePlan plan = planner.plan({ QStringLiteral("r2") }, *inbox, *target);
    // One reading for the whole plan gives the moved photos and spaces the same timestamp.
    EXPECT_EQ(clockReads, 1);

    // The source loses the connected photos and their spaces; its folders are its own.
    EXPECT_EQ(plan.sourceDraft.focusId, QStringLiteral("inbox"));
    // Sharing the list data is stricter than equality: it shows that the folders were passed on
    // without any change or deep copy.
    EXPECT_TRUE(plan.sourceDraft.folders.isSharedWith(inbox->folders));
    EXPECT_EQ(spaceIdsOf(plan.sourceDraft.spaces), ids({ "s1", "s5" }));
    EXPECT_EQ(captureIdsOf(plan.sourceDraft.captures), ids({ "p1", "p2", "p3", "u1", "loose" }));

    // The target keeps what it had and gains the moved records in source order.
    EXPECT_TRUE(plan.targetDraft.folders.isSharedWith(target->folders));
    // The focus is the first moved photo in source order, not the selected r2.
    EXPECT_EQ(plan.targetDraft.focusId, QStringLiteral("q1"));
    EXPECT_EQ(captureIdsOf(plan.targetDraft.captures), ids({ "target-photo", "q1", "r1", "r2", "t1" }));
    EXPECT_EQ(spaceIdsOf(plan.targetDraft.spaces), ids({ "target-space", "s2", "s3", "s4" }));
    // The target's own photo comes first and is skipped; the rest are the moved ones.
    for (const ViewerCapture &moved : plan.targetDraft.captures.mid(1)) {
        SCOPED_TRACE(moved.capture.id.toStdString());
        // Dereferenced without a check for the end: the capture lists were compared above, so a
        // moved id should be found in the source.
        const ViewerCapture &before = *std::find_if(inbox->captures.cbegin(), inbox->captures.cend(),
            [&](const ViewerCapture &each) { return each.capture.id == moved.capture.id; });
        EXPECT_EQ(moved.capture.projectId, QStringLiteral("target"));
        EXPECT_EQ(moved.capture.folderId, QStringLiteral("target-root"));
        // The space id survives the move because the space itself moves along; only its folder and
        // project change.
        EXPECT_EQ(moved.capture.spaceId, before.capture.spaceId);
        EXPECT_EQ(moved.capture.floorLevelId, std::nullopt);
        // No target photo uses these names, so they stay as they were. The renaming of a taken
        // name has its own test.
        EXPECT_EQ(moved.capture.imageAssetName, before.capture.imageAssetName);
        EXPECT_EQ(moved.capture.updatedAt, now);
        EXPECT_EQ(moved.capture.createdAt, before.capture.createdAt);
        EXPECT_EQ(moved.capture.document.markers.size(), before.capture.document.markers.size());
        EXPECT_EQ(moved.sourcePath, before.sourcePath);
        EXPECT_EQ(moved.sha256, before.sha256);
    }
    // Spaces are moved like photos: new folder, project and update time, but the creation time and
    // name from the fixture remain.
    for (const ZorvelSpace &moved : plan.targetDraft.spaces.mid(1)) {
        EXPECT_EQ(moved.folderId, QStringLiteral("target-root"));
        EXPECT_EQ(moved.projectId, QStringLiteral("target"));
        EXPECT_EQ(moved.updatedAt, now);
        EXPECT_EQ(moved.createdAt, fixedTime());
        EXPECT_EQ(moved.name, QStringLiteral("Kuhinja"));
    }
}

// Needs the s1 photos, as they are the ones with a level to lose; the four photos of the previous
// test had none from the start.
TEST_F(CaptureMovePlannerTest, MovedPhotosLoseTheirFloorLevels)
{
    const auto inbox = linkedInbox().package();
    const ViewerCaptureMovePlan plan = planner.plan({ QStringLiteral("p3") }, *inbox, *targetShape().package());
    EXPECT_EQ(plan.connectedCaptureIds, idSet({ "p1", "p2", "p3" }));
    for (const ViewerCapture &moved : plan.targetDraft.captures.mid(1))
        EXPECT_EQ(moved.capture.floorLevelId, std::nullopt) << moved.capture.id.toStdString();
    // The opened source package must keep its records, so the level is cleared on the moved copy
    // only.
    EXPECT_EQ(inbox->captures.first().capture.floorLevelId, QStringLiteral("level-1"));
}

// The id derives from the project id, so it is predictable. When move-root-<hash> is taken, a
// counter from 0 goes before the hash until a free id is found; with the first two taken, the
// result is move-root-1-<hash>.
TEST_F(CaptureMovePlannerTest, ATargetWithoutRootGetsOneNamedAfterItsProjectWithAFreeId)
{
    const QString hash = hexOfSha256(QStringLiteral("target"), 24);
    struct Case
    {
        QStringList takenIds;
        QString rootId;
    };
    const Case cases[] = {
        { {}, QStringLiteral("move-root-") + hash },
        { { QStringLiteral("move-root-") + hash }, QStringLiteral("move-root-0-") + hash },
        { { QStringLiteral("move-root-") + hash, QStringLiteral("move-root-0-") + hash },
            QStringLiteral("move-root-1-") + hash },
    };
    const auto inbox = linkedInbox().package();
    for (const Case &each : cases) {
        SCOPED_TRACE(each.rootId.toStdString());
        ProjectShape target = targetShape();
        // Ten ordinary folders and no root, which forces the planner to make one.
        setTargetFolders(target, 10, true);
        // These folders only occupy the ids; they are not marked as roots, so a new root is still
        // needed.
        for (const QString &id : each.takenIds)
            target.folders.append(namedFolder(id, id));
        const auto targetPackage = target.package();
        const ViewerCaptureMovePlan plan = planner.plan({ QStringLiteral("u1") }, *inbox, *targetPackage);
        // The new root is appended after the existing folders, which is why it is read from the
        // end.
        ASSERT_EQ(plan.targetDraft.folders.size(), targetPackage->folders.size() + 1);
        const ZorvelFolder &root = plan.targetDraft.folders.last();
        EXPECT_EQ(root.id, each.rootId);
        EXPECT_EQ(root.name, QStringLiteral("Hiša"));
        EXPECT_EQ(root.projectId, QStringLiteral("target"));
        EXPECT_TRUE(root.isProjectRoot);
        EXPECT_EQ(root.parentFolderId, std::nullopt);
        EXPECT_EQ(root.sortOrder, 0);
        EXPECT_EQ(root.createdAt, now);
        EXPECT_EQ(root.updatedAt, now);
        // u1 moves alone with s5, so the last photo and the last space are the moved ones, and
        // both must point at the new root.
        EXPECT_EQ(plan.targetDraft.captures.last().capture.folderId, each.rootId);
        EXPECT_EQ(plan.targetDraft.spaces.last().folderId, each.rootId);
    }
}

// A taken name becomes media/moved-<n>-<hash of the photo id> with the first free n. For p2 both
// its own name and the moved-0 name are held, so it gets moved-1. The extension follows the media
// type, with .jpg for image/heic, and p5 keeps its free name.
TEST_F(CaptureMovePlannerTest, APhotoWhoseAssetNameIsTakenIsStoredUnderAFreeMovedName)
{
    // Hand-made records: the package reader would refuse asset names outside "captures/<id>/".
    ProjectShape inbox = inboxShape();
    inbox.addSpace(QStringLiteral("s1"));
    inbox.addPhoto(QStringLiteral("p1"), QStringLiteral("s1"));
    inbox.addPhoto(QStringLiteral("p2"), QStringLiteral("s1"), QStringLiteral("image/png"));
    inbox.addPhoto(QStringLiteral("p3"), QStringLiteral("s1"), QStringLiteral("image/webp"));
    inbox.addPhoto(QStringLiteral("p4"), QStringLiteral("s1"), QStringLiteral("image/heic"));
    inbox.addPhoto(QStringLiteral("p5"), QStringLiteral("s1"));
    ProjectShape target = targetShape();
    const QString h2 = hexOfSha256(QStringLiteral("p2"), 16);
    // Each name goes to a separate holder photo. The growing list size keeps the holder ids apart,
    // from holder-1 to holder-5.
    for (const QString &taken : { QStringLiteral("captures/p1/source.jpg"), QStringLiteral("captures/p2/source.jpg"),
             QStringLiteral("media/moved-0-") + h2 + QStringLiteral(".png"), QStringLiteral("captures/p3/source.jpg"),
             QStringLiteral("captures/p4/source.jpg") })
        target.addPhoto(QStringLiteral("holder-%1").arg(target.captures.size()), QStringLiteral("target-space"))
            .imageAssetName
            = taken;

    const ViewerCaptureMovePlan plan = planner.plan({ QStringLiteral("p1") }, *inbox.package(), *target.package());
    QStringList names;
    // Skips the target's own six photos; the moved ones follow in source order, which the expected
    // list relies on.
    for (const ViewerCapture &moved : plan.targetDraft.captures.mid(target.captures.size()))
        names.append(moved.capture.imageAssetName);
    EXPECT_EQ(names,
        (QStringList {
            QStringLiteral("media/moved-0-") + hexOfSha256(QStringLiteral("p1"), 16) + QStringLiteral(".jpg"),
            QStringLiteral("media/moved-1-") + h2 + QStringLiteral(".png"),
            QStringLiteral("media/moved-0-") + hexOfSha256(QStringLiteral("p3"), 16) + QStringLiteral(".webp"),
            QStringLiteral("media/moved-0-") + hexOfSha256(QStringLiteral("p4"), 16) + QStringLiteral(".jpg"),
            QStringLiteral("captures/p5/source.jpg"),
        }));
}

// Selecting t1 brings three more photos and three spaces, but none of them goes into the prepared
// space. It is kept although no photo uses it, and the moved spaces come after it.
TEST_F(CaptureMovePlannerTest, ANewProjectKeepsItsEmptyPhotosSpaceFirst)
{
    ProjectShape target;
    target.project = project(QStringLiteral("new-project"));
    target.project.name = QStringLiteral("Vikend");
    target.folders = { rootFolder(QStringLiteral("new-root"), QStringLiteral("new-project")) };
    target.folders.first().name = QStringLiteral("Vikend");
    // No photo is added, so the target's capture list starts empty and the draft holds moved
    // photos only.
    target.addSpace(QStringLiteral("photos-space")).name = QStringLiteral("Fotografije");
    const auto targetPackage = target.package();

    const ViewerCaptureMovePlan plan = planner.plan({ QStringLiteral("t1") }, *linkedInbox().package(), *targetPackage);
    ASSERT_EQ(plan.targetDraft.spaces.size(), 4);
    EXPECT_EQ(plan.targetDraft.spaces.first().name, QStringLiteral("Fotografije"));
    EXPECT_EQ(spaceIdsOf(plan.targetDraft.spaces), ids({ "photos-space", "s2", "s3", "s4" }));
    EXPECT_EQ(captureIdsOf(plan.targetDraft.captures), ids({ "q1", "r1", "r2", "t1" }));
    EXPECT_EQ(plan.targetDraft.focusId, QStringLiteral("q1"));
    // The project already has its root, so no folder is added and the list stays shared with the
    // package.
    EXPECT_TRUE(plan.targetDraft.folders.isSharedWith(targetPackage->folders));
}

} // namespace
