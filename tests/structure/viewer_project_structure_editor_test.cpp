/*
 * Checks the edits that ViewerProjectStructureEditor makes to the folders, spaces and captures of
 * an opened package. An edit reads a constant package and returns a draft with the three lists and
 * a focus id, so the tests compare the draft with a package that must stay as it was. The base
 * fixture feeds the editor counted ids and a fixed, counted clock, which makes new ids and times
 * predictable. Refused edits go through refusalOf, which gives the message to compare, or no value
 * when the edit succeeds. The last test covers the generator of random ids.
 */
#include "src/structure/viewer_project_structure_editor.h"

#include "contract/model_errors.h"
#include "tests/structure/structure_fixtures.h"
#include "tests/structure/structure_test_support.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>

using namespace fixtures;

namespace {

using structure_test::refusalOf;

// Keeps the list order, so comparing two results also shows whether records stayed in their
// places.
QStringList folderIds(const QList<ZorvelFolder> &folders)
{
    QStringList ids;
    for (const ZorvelFolder &folder : folders)
        ids.append(folder.id);
    return ids;
}

QStringList spaceIds(const QList<ZorvelSpace> &spaces)
{
    QStringList ids;
    for (const ZorvelSpace &space : spaces)
        ids.append(space.id);
    return ids;
}

QStringList captureIds(const QList<ViewerCapture> &captures)
{
    QStringList ids;
    for (const ViewerCapture &capture : captures)
        ids.append(capture.capture.id);
    return ids;
}

// The reference points into the given list, so that list must outlive it and stay unmodified.
// Callers pass lists of a draft or package they hold in a local.
const ViewerCapture &captureById(const QList<ViewerCapture> &captures, const QString &id)
{
    for (const ViewerCapture &capture : captures) {
        if (capture.capture.id == id)
            return capture;
    }
    // Throwing ends the test at once, since there is no element a reference could be bound to.
    throw std::runtime_error("no such capture");
}

class StructureEditorTest : public ::testing::Test
{
protected:
    // Differs from fixedTime(), the time the tests expect on untouched captures, so a changed
    // record can be told from an unchanged one.
    const Timestamp now = fixedTime(500);
    int clockReads = 0;
    int idsMade = 0;
    // Both lambdas use members through `this`, so the counters and `now` are declared, and thus
    // initialized, before the editor. The first id is generated-1, because the counter is raised
    // before it is used.
    ViewerProjectStructureEditor editor { [this] { return QStringLiteral("generated-%1").arg(++idsMade); },
        [this] {
            ++clockReads;
            return now;
        } };

    // root (sorted last on purpose), two top-level folders and a chain down to depth 4.
    static QList<ZorvelFolder> tree()
    {
        ZorvelFolder root = rootFolder();
        // The highest order of all. If the root counted as a sibling, a new top-level folder would
        // get 21 instead of 8.
        root.sortOrder = 20;
        return { root, namedFolder(QStringLiteral("a"), QStringLiteral("Pritličje"), std::nullopt, 3),
            namedFolder(QStringLiteral("a1"), QStringLiteral("Kuhinja"), QStringLiteral("a")),
            namedFolder(QStringLiteral("a11"), QStringLiteral("Omara"), QStringLiteral("a1")),
            namedFolder(QStringLiteral("a111"), QStringLiteral("Polica"), QStringLiteral("a11")),
            namedFolder(QStringLiteral("b"), QStringLiteral("Nadstropje"), std::nullopt, 7) };
    }

    static std::shared_ptr<const ViewerProjectPackage> treePackage(int folderCount = 0)
    {
        QList<ZorvelFolder> folders = tree();
        // Fills up to the wanted count: the tree has 6 folders, so 199 adds filler-0 to
        // filler-192. With the default of 0 the loop does not run. The numbered names keep the
        // fillers from clashing with each other or with the tree.
        for (int index = 0; folders.size() < folderCount; ++index)
            folders.append(namedFolder(QStringLiteral("filler-%1").arg(index), QStringLiteral("Mapa %1").arg(index)));
        return openedPackage(folders, { space(QStringLiteral("space-1"), QStringLiteral("a")) },
            { opened(placedCapture(QStringLiteral("capture-1"), QStringLiteral("a"), QStringLiteral("space-1"))) });
    }
};

// Where one input breaks two rules, the message shows which check came first. The case with 200
// folders also passes a blank name, so getting the message about the count proves that the count
// is checked before the name.
TEST_F(StructureEditorTest, CreatingAFolderChecksCountNameParentAndSiblingsInThatOrder)
{
    const QString eighty(80, QLatin1Char('x'));
    struct Case
    {
        const char *title;
        int folderCount;
        QString name;
        std::optional<QString> parentId;
        const char16_t *refusal;
    };
    // Depth counts from the top level: a is 1, a1 is 2, a11 is 3 and a111 is 4. A new folder under
    // a11 lands on the last allowed level, one under a111 would be the fifth. The limit of 80
    // applies to the trimmed name, so 83 characters with three blanks around them pass. A null
    // refusal marks a case that must succeed.
    const Case cases[] = {
        { "199 folders take one more", 199, QStringLiteral("Klet"), std::nullopt, nullptr },
        { "200 folders refuse before the name is read", 200, QStringLiteral("   "), std::nullopt,
            u"Projekt je dosegel omejitev 200 map." },
        { "80 characters after trimming", 0, QStringLiteral("  ") + eighty + QStringLiteral(" "), std::nullopt,
            nullptr },
        { "81 characters", 0, eighty + QLatin1Char('y'), std::nullopt, u"Ime mape mora vsebovati največ 80 znakov." },
        { "blanks only", 0, QStringLiteral(" \t "), std::nullopt, u"Ime mape mora vsebovati največ 80 znakov." },
        { "a parent at depth 3", 0, QStringLiteral("Predal"), QStringLiteral("a11"), nullptr },
        { "a parent at depth 4", 0, QStringLiteral("Predal"), QStringLiteral("a111"),
            u"Mape so lahko največ štiri nivoje globoko." },
        { "the root as parent", 0, QStringLiteral("Predal"), QStringLiteral("root"),
            u"Izbrana nadrejena mapa ni veljavna." },
        { "an unknown parent", 0, QStringLiteral("Predal"), QStringLiteral("missing"),
            u"Izbrana nadrejena mapa ni veljavna." },
        { "a clash in case and a trailing space", 0, QStringLiteral("PRITLIČJE "), std::nullopt,
            u"Mapa s tem imenom na tej ravni že obstaja." },
        { "a clash under a parent", 0, QStringLiteral("omara"), QStringLiteral("a1"),
            u"Mapa s tem imenom na tej ravni že obstaja." },
        { "the same name under another parent", 0, QStringLiteral("Pritličje"), QStringLiteral("b"), nullptr },
        { "the root's name at top level", 0, QStringLiteral("stanovanje novak"), std::nullopt, nullptr },
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.title);
        const auto package = treePackage(each.folderCount);
        // Optional because a refused edit assigns nothing; the refusal branch leaves the loop body
        // before the draft is read.
        std::optional<ViewerProjectStructureDraft> draft;
        const auto refusal = refusalOf([&] { draft = editor.createFolder(each.name, *package, each.parentId); });
        if (each.refusal) {
            EXPECT_EQ(refusal, QString::fromUtf16(each.refusal));
            continue;
        }
        // An assertion that stops the test, since the lines below read the draft, which is empty
        // after an unexpected refusal.
        ASSERT_EQ(refusal, std::nullopt);
        EXPECT_EQ(draft->folders.size(), package->folders.size() + 1);
        EXPECT_EQ(draft->folders.last().name, each.name.trimmed());
        EXPECT_EQ(draft->folders.last().parentFolderId, each.parentId);
    }
}

TEST_F(StructureEditorTest, ANewFolderIsAppendedAfterItsSiblingsWithOneTimeAndSharesTheOtherLists)
{
    const auto package = treePackage();
    struct Case
    {
        std::optional<QString> parentId;
        qint64 sortOrder;
    };
    // Top level: after a (3) and b (7), the root's 20 not counted; under a1 after a11; under b first.
    const Case cases[] = { { std::nullopt, 8 }, { QStringLiteral("a1"), 1 }, { QStringLiteral("b"), 0 } };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.parentId.value_or(QStringLiteral("top level")).toStdString());
        // Reset for each case, because the rule is one clock reading per edit. A second reading
        // could give the creation and update times of one folder different values.
        clockReads = 0;
        const ViewerProjectStructureDraft draft
            = editor.createFolder(QStringLiteral(" Klet  "), *package, each.parentId);
        EXPECT_EQ(clockReads, 1);
        EXPECT_EQ(folderIds(draft.folders).mid(0, package->folders.size()), folderIds(package->folders));
        const ZorvelFolder &created = draft.folders.last();
        // The id counter runs on through the loop, so the expected id is built from its current
        // value.
        EXPECT_EQ(created.id, QStringLiteral("generated-%1").arg(idsMade));
        EXPECT_EQ(draft.focusId, created.id);
        EXPECT_EQ(created.projectId, QStringLiteral("project-1"));
        EXPECT_EQ(created.name, QStringLiteral("Klet"));
        EXPECT_FALSE(created.isProjectRoot);
        EXPECT_EQ(created.sortOrder, each.sortOrder);
        EXPECT_EQ(created.createdAt, now);
        EXPECT_EQ(created.updatedAt, now);
        // isSharedWith tells whether two lists still use the same implicitly shared data. It holds
        // only while neither list is detached by a write or by non-const access, which is why the
        // draft is const here. An edit hands on the lists it does not touch without copying their
        // elements.
        EXPECT_TRUE(draft.spaces.isSharedWith(package->spaces));
        EXPECT_TRUE(draft.captures.isSharedWith(package->captures));
        EXPECT_FALSE(draft.folders.isSharedWith(package->folders));
    }
    // The package still has its 6 folders after three edits, so each case above started from the
    // same state.
    EXPECT_EQ(package->folders.size(), tree().size());
}

TEST_F(StructureEditorTest, RenamingExcludesTheFolderItselfFromTheClashCheck)
{
    struct Case
    {
        const char *title;
        QString folderId;
        QString name;
        const char16_t *refusal;
    };
    // The root and an unknown id get the same refusal. Renaming a to PRITLIČJE would clash with
    // its own current name if the folder were compared with itself. Nadstropje is taken at top
    // level, but a1 lies one level below and may use it.
    const Case cases[] = {
        { "the root", QStringLiteral("root"), QStringLiteral("Hiša"), u"Izbrane mape ni mogoče preimenovati." },
        { "an unknown folder", QStringLiteral("missing"), QStringLiteral("Hiša"),
            u"Izbrane mape ni mogoče preimenovati." },
        { "blanks only", QStringLiteral("a"), QStringLiteral("   "), u"Ime mape mora vsebovati največ 80 znakov." },
        { "81 characters", QStringLiteral("a"), QString(81, QLatin1Char('x')),
            u"Ime mape mora vsebovati največ 80 znakov." },
        { "a sibling's name in another case with blanks", QStringLiteral("a"), QStringLiteral(" nadstropje "),
            u"Mapa s tem imenom na tej ravni že obstaja." },
        { "a change of case alone", QStringLiteral("a"), QStringLiteral("PRITLIČJE"), nullptr },
        { "the name of a folder at another level", QStringLiteral("a1"), QStringLiteral("Nadstropje"), nullptr },
    };
    const auto package = treePackage();
    for (const Case &each : cases) {
        SCOPED_TRACE(each.title);
        std::optional<ViewerProjectStructureDraft> draft;
        const auto refusal = refusalOf([&] { draft = editor.renameFolder(each.folderId, each.name, *package); });
        if (each.refusal) {
            EXPECT_EQ(refusal, QString::fromUtf16(each.refusal));
            continue;
        }
        ASSERT_EQ(refusal, std::nullopt);
        EXPECT_EQ(draft->focusId, each.folderId);
    }
}

TEST_F(StructureEditorTest, ARenamedFolderStaysInPlaceWithItsOtherFields)
{
    const auto package = treePackage();
    const ViewerProjectStructureDraft draft
        = editor.renameFolder(QStringLiteral("a1"), QStringLiteral(" Shramba "), *package);
    EXPECT_EQ(clockReads, 1);
    ASSERT_EQ(folderIds(draft.folders), folderIds(package->folders));
    // Index 2 is a1, behind the root and a. The assertion on the ids above makes sure that both
    // lists have the same folder there.
    const ZorvelFolder &renamed = draft.folders.at(2);
    const ZorvelFolder &before = package->folders.at(2);
    EXPECT_EQ(renamed.name, QStringLiteral("Shramba"));
    // Only the name and the update time change; the creation time, parent and order must come over
    // from the old record.
    EXPECT_EQ(renamed.updatedAt, now);
    EXPECT_EQ(renamed.createdAt, before.createdAt);
    EXPECT_EQ(renamed.parentFolderId, before.parentFolderId);
    EXPECT_EQ(renamed.sortOrder, before.sortOrder);
    EXPECT_EQ(draft.folders.at(1).name, QStringLiteral("Pritličje"));
    EXPECT_EQ(package->folders.at(2).name, QStringLiteral("Kuhinja"));
    EXPECT_TRUE(draft.spaces.isSharedWith(package->spaces));
    EXPECT_TRUE(draft.captures.isSharedWith(package->captures));
    // A rename keeps the folder's id, so the id source must not be called.
    EXPECT_EQ(idsMade, 0);
}

TEST_F(StructureEditorTest, DeletingRemovesDescendantsListedFirstAndTurnsLinksIntoThemIntoPins)
{
    // The grandchild and the child are listed before the folder that is deleted.
    const QList<ZorvelFolder> folders = { rootFolder(),
        namedFolder(QStringLiteral("g"), QStringLiteral("G"), QStringLiteral("c")),
        namedFolder(QStringLiteral("c"), QStringLiteral("C"), QStringLiteral("d")),
        namedFolder(QStringLiteral("d"), QStringLiteral("D")), namedFolder(QStringLiteral("o"), QStringLiteral("O")) };
    ZorvelCapture plan = placedCapture(
        QStringLiteral("plan"), QStringLiteral("o"), QStringLiteral("s-o"), ZorvelCaptureKind::floorPlan);
    // This link points to the capture in folder g, which goes away with d. The note is set so that
    // the test can see it survive the change into a pin.
    SketchMarker intoDeleted = photoLink(QStringLiteral("to-deleted"), QStringLiteral("deep"));
    intoDeleted.note = QStringLiteral("Opomba");
    plan.document.markers
        = { intoDeleted, photoLink(QStringLiteral("to-kept"), QStringLiteral("kept")), marker(QStringLiteral("pin")) };
    plan.document.revision = 4;
    // The counterpart to `plan`: its single link leads to a capture that stays, so its revision
    // must remain 9.
    ZorvelCapture otherPlan = placedCapture(
        QStringLiteral("other-plan"), QStringLiteral("o"), QStringLiteral("s-o"), ZorvelCaptureKind::floorPlan);
    otherPlan.document.markers = { photoLink(QStringLiteral("only-kept"), QStringLiteral("kept")) };
    otherPlan.document.revision = 9;
    const auto package = openedPackage(folders,
        { space(QStringLiteral("s-g"), QStringLiteral("g")), space(QStringLiteral("s-o"), QStringLiteral("o")),
            space(QStringLiteral("s-c"), QStringLiteral("c")) },
        { opened(placedCapture(QStringLiteral("deep"), QStringLiteral("g"), QStringLiteral("s-g"))), opened(plan),
            opened(placedCapture(QStringLiteral("kept"), QStringLiteral("o"), QStringLiteral("s-o"))),
            opened(otherPlan) });

    const ViewerProjectStructureDraft draft = editor.deleteFolder(QStringLiteral("d"), *package);

    EXPECT_EQ(clockReads, 1);
    // The deleted folder can no longer hold the focus, so the draft points to the project instead.
    EXPECT_EQ(draft.focusId, QStringLiteral("project-1"));
    EXPECT_EQ(folderIds(draft.folders), (QStringList { QStringLiteral("root"), QStringLiteral("o") }));
    EXPECT_EQ(spaceIds(draft.spaces), QStringList { QStringLiteral("s-o") });
    // `deep` goes because it lies in g. The others keep their order, with both floor plans among
    // them.
    EXPECT_EQ(captureIds(draft.captures),
        (QStringList { QStringLiteral("plan"), QStringLiteral("kept"), QStringLiteral("other-plan") }));

    // The document had two links and a pin, and one link lost its target. That counts as a single
    // edit: the revision goes from 4 to 5, and the capture and its document get the same time.
    const ViewerCapture &changed = captureById(draft.captures, QStringLiteral("plan"));
    EXPECT_EQ(changed.capture.updatedAt, now);
    EXPECT_EQ(changed.sourcePath, package->captures.at(1).sourcePath);
    EXPECT_EQ(changed.capture.document.revision, 5);
    EXPECT_EQ(changed.capture.document.updatedAt, now);
    ASSERT_EQ(changed.capture.document.markers.size(), 3);
    // The marker is converted in place instead of removed. Its symbol changes and its target is
    // cleared, since a link to a missing capture would be left otherwise; id, kind, label, note,
    // layer and position stay.
    const SketchMarker &pin = changed.capture.document.markers.at(0);
    EXPECT_EQ(pin.id, intoDeleted.id);
    EXPECT_EQ(pin.symbol, SketchMarkerSymbol::pin);
    EXPECT_EQ(pin.targetCaptureId, std::nullopt);
    EXPECT_EQ(pin.kind, intoDeleted.kind);
    EXPECT_EQ(pin.label, intoDeleted.label);
    EXPECT_EQ(pin.note, intoDeleted.note);
    EXPECT_EQ(pin.layerId, intoDeleted.layerId);
    EXPECT_EQ(pin.position.x, intoDeleted.position.x);
    // The link to `kept` in the same document is left as it was, so the conversion depends on the
    // target and not just on the symbol.
    EXPECT_EQ(changed.capture.document.markers.at(1).targetCaptureId, QStringLiteral("kept"));
    EXPECT_EQ(changed.capture.document.markers.at(1).symbol, SketchMarkerSymbol::photoLink);

    // Documents without a link into the deleted folders keep their revision and time.
    for (const QString &id : { QStringLiteral("kept"), QStringLiteral("other-plan") }) {
        const ViewerCapture &kept = captureById(draft.captures, id);
        const ViewerCapture &before = captureById(package->captures, id);
        EXPECT_EQ(kept.capture.document.revision, before.capture.document.revision) << id.toStdString();
        EXPECT_EQ(kept.capture.updatedAt, before.capture.updatedAt) << id.toStdString();
    }
    // The draft works on its own copy of the capture; the package still shows the link.
    EXPECT_EQ(package->captures.at(1).capture.document.markers.at(0).symbol, SketchMarkerSymbol::photoLink);
}

TEST_F(StructureEditorTest, DeletingAnEmptyFolderSharesTheSpaceAndCaptureLists)
{
    const auto package = treePackage();
    // Nothing lies in b, so no space or capture has to go and both lists can be passed on shared
    // instead of being filtered into new ones.
    const ViewerProjectStructureDraft draft = editor.deleteFolder(QStringLiteral("b"), *package);
    EXPECT_EQ(folderIds(draft.folders).size(), package->folders.size() - 1);
    EXPECT_TRUE(draft.spaces.isSharedWith(package->spaces));
    EXPECT_TRUE(draft.captures.isSharedWith(package->captures));

    // A missing folder is refused with the same message as the root, and neither produces a draft.
    for (const QString &id : { QStringLiteral("root"), QStringLiteral("missing") }) {
        EXPECT_EQ(
            refusalOf([&] { editor.deleteFolder(id, *package); }), QStringLiteral("Korenske mape ni mogoče izbrisati."))
            << id.toStdString();
    }
}

// p4 from the other space is listed between p1 and p2, so an edit that treated a space's captures
// as one unbroken run would be noticed.
class CaptureMoveInProjectTest : public StructureEditorTest
{
protected:
    // Space s1 holds three photos, s2 one; "loose" has no space.
    std::shared_ptr<const ViewerProjectPackage> package
        = openedPackage({ rootFolder(), namedFolder(QStringLiteral("f1"), QStringLiteral("Prva")),
                            namedFolder(QStringLiteral("f2"), QStringLiteral("Druga")) },
            { space(QStringLiteral("s1"), QStringLiteral("f1")), space(QStringLiteral("s2"), QStringLiteral("f1")) },
            { opened(placedCapture(QStringLiteral("p1"), QStringLiteral("f1"), QStringLiteral("s1"))),
                opened(placedCapture(QStringLiteral("p4"), QStringLiteral("f1"), QStringLiteral("s2"))),
                opened(placedCapture(QStringLiteral("p2"), QStringLiteral("f1"), QStringLiteral("s1"))),
                opened(placedCapture(QStringLiteral("p3"), QStringLiteral("f1"), QStringLiteral("s1"))),
                opened(placedCapture(QStringLiteral("loose"), QStringLiteral("f1"), QString())) });
};

// A space and its captures must agree on their folder, so moving p2 takes s1 with p1 and p3 along.
// p4 and `loose` stay in f1.
TEST_F(CaptureMoveInProjectTest, MovingOnePhotoMovesItsWholeSpace)
{
    // The root is accepted as a target here, although createFolder refuses it as a parent. Both
    // rounds start from the same package, as the first move leaves it unchanged.
    for (const QString &target : { QStringLiteral("f2"), QStringLiteral("root") }) {
        SCOPED_TRACE(target.toStdString());
        clockReads = 0;
        const ViewerProjectStructureDraft draft = editor.moveCaptureToFolder(QStringLiteral("p2"), *package, target);
        EXPECT_EQ(clockReads, 1);
        EXPECT_EQ(draft.focusId, QStringLiteral("p2"));
        EXPECT_TRUE(draft.folders.isSharedWith(package->folders));
        // The space is updated where it stands, so the indexes 0 and 1 below still mean s1 and s2.
        ASSERT_EQ(spaceIds(draft.spaces), spaceIds(package->spaces));
        EXPECT_EQ(draft.spaces.at(0).folderId, target);
        EXPECT_EQ(draft.spaces.at(0).updatedAt, now);
        EXPECT_EQ(draft.spaces.at(1).folderId, QStringLiteral("f1"));
        ASSERT_EQ(captureIds(draft.captures), captureIds(package->captures));
        for (const ViewerCapture &each : draft.captures) {
            const bool inSpace = each.capture.spaceId == QStringLiteral("s1");
            EXPECT_EQ(each.capture.folderId, inSpace ? target : QStringLiteral("f1")) << each.capture.id.toStdString();
            // Captures that did not move keep their old time, so an edit that stamped the whole
            // list would fail here.
            EXPECT_EQ(each.capture.updatedAt, inSpace ? now : fixedTime()) << each.capture.id.toStdString();
            EXPECT_EQ(each.sha256, QString(64, QLatin1Char('a')));
        }
    }
    EXPECT_EQ(package->spaces.at(0).folderId, QStringLiteral("f1"));
}

TEST_F(CaptureMoveInProjectTest, MovingIsRefusedForMissingRecordsAPhotoWithoutSpaceAndTheSameFolder)
{
    struct Case
    {
        QString captureId;
        QString folderId;
        const char16_t *refusal;
    };
    // Both ids must exist before anything else is looked at. `loose` has an empty space id, so
    // there is no space to move. p4 already lies in f1, and that is refused instead of producing a
    // draft without a change.
    const Case cases[] = {
        { QStringLiteral("missing"), QStringLiteral("f2"), u"Fotografija ali ciljna mapa ne obstaja." },
        { QStringLiteral("p1"), QStringLiteral("missing"), u"Fotografija ali ciljna mapa ne obstaja." },
        { QStringLiteral("loose"), QStringLiteral("f2"), u"Fotografija nima veljavnega prostora." },
        { QStringLiteral("p4"), QStringLiteral("f1"), u"Fotografija je že v izbrani mapi." },
    };
    for (const Case &each : cases) {
        EXPECT_EQ(refusalOf([&] { editor.moveCaptureToFolder(each.captureId, *package, each.folderId); }),
            QString::fromUtf16(each.refusal))
            << each.captureId.toStdString() << " -> " << each.folderId.toStdString();
    }
}

// The two flags choose between the layer rules and between adding and moving a link; the rest of
// the package is the same in each variant.
class FloorPlanLinkTest : public StructureEditorTest
{
protected:
    // A floor plan with layers hidden, visible, visible (the last active), and a photo named with 60 characters.
    static std::shared_ptr<const ViewerProjectPackage> linkPackage(bool allLayersHidden, bool withExistingLink)
    {
        ZorvelCapture plan = placedCapture(
            QStringLiteral("plan"), QStringLiteral("f1"), QStringLiteral("s1"), ZorvelCaptureKind::floorPlan);
        // The first layer is hidden and the active one comes last, so the first layer, the first
        // visible layer and the active layer are three different answers and a test can tell which
        // was chosen.
        SketchLayer hidden = layer(QStringLiteral("hidden"), QStringLiteral("Skrita"));
        hidden.isVisible = false;
        SketchLayer second = layer(QStringLiteral("second"), QStringLiteral("Druga"));
        second.isVisible = !allLayersHidden;
        SketchLayer active = layer(QStringLiteral("active"), QStringLiteral("Aktivna"));
        active.isVisible = !allLayersHidden;
        plan.document.layers = { hidden, second, active };
        plan.document.activeLayerId = QStringLiteral("active");
        plan.document.revision = 2;
        // An ordinary marker on the active layer. It must not be mistaken for an existing link,
        // and it keeps index 0 in both variants.
        SketchMarker pin = marker(QStringLiteral("pin"));
        pin.layerId = QStringLiteral("active");
        plan.document.markers = { pin };
        if (withExistingLink) {
            SketchMarker link = photoLink(QStringLiteral("existing"), QStringLiteral("photo"));
            link.note = QStringLiteral("Pod oknom");
            // Placed on the hidden layer, which a new link would not get while others are visible,
            // so the test can see that moving a link leaves its layer alone.
            link.layerId = QStringLiteral("hidden");
            plan.document.markers.append(link);
        }
        ZorvelCapture photo = placedCapture(QStringLiteral("photo"), QStringLiteral("f1"), QStringLiteral("s1"));
        // 63 characters with the blanks. Trimming first and then cutting gives 50 letters; cutting
        // first would leave two blanks and 48 letters.
        photo.photoName = QStringLiteral("  ") + QString(60, QChar(u'š')) + QStringLiteral(" ");
        return openedPackage({ rootFolder(), namedFolder(QStringLiteral("f1"), QStringLiteral("Prva")) },
            { space(QStringLiteral("s1"), QStringLiteral("f1")) }, { opened(plan), opened(photo) });
    }
};

// A photo has at most one link on a floor plan here: linking it again moves the marker that is
// there. Both variants therefore end with two markers, the pin and the link.
TEST_F(FloorPlanLinkTest, ALinkIsAddedOnceAndMovedAfterwardsWithALabelCutTo50)
{
    const QString label(50, QChar(u'š'));
    for (const bool existing : { false, true }) {
        SCOPED_TRACE(existing ? "moving the existing link" : "adding a link");
        const auto package = linkPackage(false, existing);
        clockReads = 0;
        idsMade = 0;
        // The position lies outside the range from 0 to 1 on purpose. Each coordinate is limited
        // on its own, so 1.4 becomes 1.0 and -0.2 becomes 0.0.
        const ViewerProjectStructureDraft draft
            = editor.linkCaptureToFloorPlan(QStringLiteral("plan"), *package, { 1.4, -0.2 }, QStringLiteral("photo"));
        EXPECT_EQ(clockReads, 1);
        EXPECT_EQ(draft.focusId, QStringLiteral("plan"));
        EXPECT_TRUE(draft.folders.isSharedWith(package->folders));
        EXPECT_TRUE(draft.spaces.isSharedWith(package->spaces));
        const ViewerCapture &plan = captureById(draft.captures, QStringLiteral("plan"));
        EXPECT_EQ(plan.capture.updatedAt, now);
        // The fixture starts at revision 2, and adding or moving a link raises it by one.
        EXPECT_EQ(plan.capture.document.revision, 3);
        EXPECT_EQ(plan.capture.document.updatedAt, now);
        const auto &markers = plan.capture.document.markers;
        ASSERT_EQ(markers.size(), 2) << "exactly one link marker";
        const SketchMarker &link = markers.at(1);
        // The label is taken from the photo in both variants, so an existing link gets it anew
        // along with its position.
        EXPECT_EQ(link.label, label);
        EXPECT_EQ(link.position.x, 1.0);
        EXPECT_EQ(link.position.y, 0.0);
        EXPECT_EQ(link.symbol, SketchMarkerSymbol::photoLink);
        EXPECT_EQ(link.targetCaptureId, QStringLiteral("photo"));
        if (existing) {
            // Moving reuses the marker, so no id is drawn, and the note and layer are kept even
            // though that layer is hidden.
            EXPECT_EQ(idsMade, 0);
            EXPECT_EQ(link.id, QStringLiteral("existing"));
            EXPECT_EQ(link.note, QStringLiteral("Pod oknom"));
            EXPECT_EQ(link.layerId, QStringLiteral("hidden"));
            EXPECT_EQ(link.kind, SketchMarkerKind::detail);
        } else {
            EXPECT_EQ(link.id, QStringLiteral("generated-1"));
            EXPECT_EQ(link.note, QString());
            EXPECT_EQ(link.kind, SketchMarkerKind::detail);
            // The first visible layer is chosen over the active one, which is visible too but
            // comes later.
            EXPECT_EQ(link.layerId, QStringLiteral("second")) << "the first visible layer";
        }
        // Linking changes the floor plan alone; the photo keeps its time.
        EXPECT_EQ(captureById(draft.captures, QStringLiteral("photo")).capture.updatedAt, fixedTime());
        EXPECT_EQ(package->captures.at(0).capture.document.revision, 2);
    }
}

// With no visible layer to choose, the link falls back to the active layer, here the last of
// three, although it is hidden as well.
TEST_F(FloorPlanLinkTest, AFloorPlanWithEveryLayerHiddenGetsTheLinkOnItsActiveLayer)
{
    const auto package = linkPackage(true, false);
    const ViewerProjectStructureDraft draft
        = editor.linkCaptureToFloorPlan(QStringLiteral("plan"), *package, { 0.5, 0.5 }, QStringLiteral("photo"));
    EXPECT_EQ(captureById(draft.captures, QStringLiteral("plan")).capture.document.markers.last().layerId,
        QStringLiteral("active"));
}

TEST_F(FloorPlanLinkTest, LinkingNeedsAFloorPlanAndAnotherCaptureThatIsAPhoto)
{
    const auto package = linkPackage(false, false);
    // The pairs are a floor plan id and a photo id. Swapped roles are refused, as is a floor plan
    // linked to itself; the pair of two photos fails because the first is no floor plan. All five
    // share one message.
    const std::pair<QString, QString> cases[] = {
        { QStringLiteral("missing"), QStringLiteral("photo") },
        { QStringLiteral("plan"), QStringLiteral("missing") },
        { QStringLiteral("photo"), QStringLiteral("plan") },
        { QStringLiteral("plan"), QStringLiteral("plan") },
        { QStringLiteral("photo"), QStringLiteral("photo") },
    };
    for (const auto &[planId, photoId] : cases) {
        EXPECT_EQ(refusalOf([&] {
            editor.linkCaptureToFloorPlan(planId, *package, { 0.5, 0.5 }, photoId);
        }),
            QStringLiteral("Povezava med tlorisom in fotografijo ni veljavna."))
            << planId.toStdString() << " / " << photoId.toStdString();
    }
}

TEST(ViewerUuidV4, IdsAreDistinctVersion4UuidsInLowerCase)
{
    const QRegularExpression shape(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    // A repeated id would not enlarge the set, so 200 entries after 200 rounds mean that all were
    // different.
    QSet<QString> seen;
    for (int index = 0; index < 200; ++index) {
        const QString id = viewerUuidV4();
        EXPECT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200);
}

} // namespace
