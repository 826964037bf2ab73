/*
 * Checks how ProjectTreeStructure turns a project package, a capture sort and a set of archived
 * ids into the entries of a tree. The table cases build a project, flatten the resulting model
 * into indented text lines and compare them with a literal list, so order, nesting and omissions
 * are checked together. Separate tests cover what the outline doesn't show: sorted floor levels,
 * the floor plan overview and the container ids of a capture. Two inputs hold cyclic or
 * self-referring folders, so those tests also check that the walk over parents and children ends.
 */
#include "src/project_tree/project_tree_structure.h"
#include "tests/project_tree/tree_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using tree_fixtures::CaptureOptions;
using tree_fixtures::TreeProject;

// The tree as indented lines: "root", "folder <id> [title <space>]", "space <id>", "block <id>"
// and "capture <id>" for the captures the filter passes.
QStringList outline(const ProjectTreeStructure &structure, const ProjectTreeFloorFilter &filter = {})
{
    QStringList lines;
    // A std::function rather than auto, because the lambda has to name itself to recurse. It
    // captures by reference, so it may only run while lines, structure and filter are alive, which
    // holds within this call.
    std::function<void(const QList<ProjectTreeEntry> &, int)> walk
        = [&](const QList<ProjectTreeEntry> &entries, int depth) {
              const QString indent(depth * 2, QLatin1Char(' '));
              for (const ProjectTreeEntry &entry : entries) {
                  switch (entry.kind) {
                  case ProjectTreeEntry::Kind::folder:
                      // A folder that has taken over one of its spaces carries that space in the
                      // same entry, giving for instance "folder kuhinja title jedilnica". A folder
                      // without such a space prints only its id.
                      lines.append(indent + QStringLiteral("folder ") + entry.folder->id
                          + (entry.space ? QStringLiteral(" title ") + entry.space->id : QString()));
                      break;
                  case ProjectTreeEntry::Kind::space:
                      lines.append(indent + QStringLiteral("space ") + entry.space->id);
                      break;
                  case ProjectTreeEntry::Kind::promotedBlock:
                      lines.append(indent + QStringLiteral("block ") + entry.space->id);
                      break;
                  case ProjectTreeEntry::Kind::capture:
                      // The floor filter is applied here, not in buildModel, which takes no
                      // filter. A filtered capture therefore loses its line while the lines of its
                      // space and folder stay.
                      if (structure.captureIsVisible(entry.capture->capture, filter))
                          lines.append(indent + QStringLiteral("capture ") + entry.capture->capture.id);
                      break;
                  }
                  // Each level adds one to depth, which is two more leading spaces. Expected lists
                  // must use exactly that indent, because whole strings are compared.
                  walk(entry.children, depth + 1);
              }
          };
    // Held in a local for the whole function, since the walk takes its entry lists by reference.
    const ProjectTreeModel model = structure.buildModel();
    // The root has its own slot in the model: its contents go one level below the "root" line,
    // while top-level folders start at depth 0. They appear as siblings after the root, not as its
    // children, and a project without a root starts directly with its folders.
    if (model.root) {
        lines.append(QStringLiteral("root"));
        walk(model.rootContents, 1);
    }
    walk(model.topLevelFolders, 0);
    return lines;
}

// One row of the table below: the input project, the three settings that shape its outline, and
// the lines that must come out.
struct OrderCase
{
    // Used as the name suffix of the generated test, so it must be unique in the table and hold
    // only letters, digits or underscores, as GoogleTest requires.
    const char *title;
    // A function rather than a finished project, so the project is built inside the test that uses
    // the row.
    std::function<TreeProject()> project;
    ViewerCaptureSort sort;
    // Ids of captures treated as archived. They get no line in the tree but can still influence
    // the order of spaces.
    QSet<QString> archived;
    ProjectTreeFloorFilter filter;
    QStringList expected;
};

// Decodes the literals as UTF-8 and keeps their leading spaces, which carry the nesting depth.
QStringList lines(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

// Has no state of its own; it only ties the OrderCase rows to the parameterised test.
class ProjectTreeOrders : public ::testing::TestWithParam<OrderCase>
{
};

TEST_P(ProjectTreeOrders, buildTheExpectedTree)
{
    const OrderCase &c = GetParam();
    // The sort and the archived ids are fixed when the structure is constructed, whereas the
    // filter is passed later, to outline. One structure can thus answer for several filters.
    const ProjectTreeStructure structure(c.project().build(), c.sort, c.archived);
    EXPECT_EQ(outline(structure, c.filter), c.expected);
}

INSTANTIATE_TEST_SUITE_P(ProjectTreeStructure, ProjectTreeOrders,
    ::testing::Values(
        OrderCase { "foldersRootFirstThenSortOrderThenNamesInSlovenianOrder",
            [] {
                // Root is added last and still comes first. Folder "first" then wins through its
                // sort order of -1, although its name starts with Z. The others share the default
                // order and fall back to names: Cesta before čebula before Dnevna, Streha before
                // Šola, zelena before Žaga. A comparison by code point would push the accented
                // letters to the end and separate upper from lower case.
                return TreeProject()
                    .folder(QStringLiteral("zh"), QString::fromUtf8("Žaga"))
                    .folder(QStringLiteral("z"), QStringLiteral("zelena"))
                    .folder(QStringLiteral("ch"), QString::fromUtf8("čebula"))
                    .folder(QStringLiteral("sh"), QString::fromUtf8("Šola"))
                    .folder(QStringLiteral("s"), QStringLiteral("Streha"))
                    .folder(QStringLiteral("d"), QStringLiteral("Dnevna"))
                    .folder(QStringLiteral("c"), QStringLiteral("Cesta"))
                    .folder(QStringLiteral("a"), QStringLiteral("atrij"))
                    .folder(QStringLiteral("first"), QStringLiteral("Zadnja"), std::nullopt, -1)
                    .root();
            },
            ViewerCaptureSort::capturedNewestFirst, {}, {},
            lines({ "root", "folder first", "folder a", "folder c", "folder ch", "folder d", "folder s", "folder sh",
                "folder z", "folder zh" }) },
        OrderCase { "spacesWithEqualSortOrderByNameInSlovenianOrderIgnoringCase",
            [] {
                // Space "last" has the alphabetically first name, Aaa, but its sort order of 5
                // puts it behind the spaces with the default order. Among those, lower-case atrij
                // precedes Balkon, and soba precedes Šramba because š is a letter after s.
                return TreeProject()
                    .folder(QStringLiteral("f"), QStringLiteral("Pritličje"))
                    .space(QStringLiteral("balkon"), QStringLiteral("f"), QStringLiteral("Balkon"))
                    .space(QStringLiteral("atrij"), QStringLiteral("f"), QStringLiteral("atrij"))
                    .space(QStringLiteral("last"), QStringLiteral("f"), QStringLiteral("Aaa"), 5)
                    .space(QStringLiteral("shramba"), QStringLiteral("f"), QString::fromUtf8("Šramba"))
                    .space(QStringLiteral("soba"), QStringLiteral("f"), QStringLiteral("soba"))
                    .space(QStringLiteral("cumnata"), QStringLiteral("f"), QString::fromUtf8("čumnata"))
                    .space(QStringLiteral("zimski"), QStringLiteral("f"), QStringLiteral("Zimski vrt"));
            },
            ViewerCaptureSort::packageOrder, {}, {},
            lines({ "folder f", "  space atrij", "  space balkon", "  space cumnata", "  space soba", "  space shramba",
                "  space zimski", "  space last" }) },
        OrderCase { "newestFirstOrdersSpacesByTheirLatestCaptureArchivedIncludedAndEmptySpacesLast",
            [] {
                // The sort key of a space is its newest capture: 50 for archived-only and max(10,
                // 30) = 30 for old. Capture x is archived, so it has no line of its own, yet it
                // still puts its space first. The empty spaces come last despite their sort order
                // of 0 against 9, and are ordered between themselves by name, a before b.
                return TreeProject()
                    .folder(QStringLiteral("f"), QStringLiteral("Pritličje"))
                    .space(QStringLiteral("empty-b"), QStringLiteral("f"), QStringLiteral("b"), 0)
                    .space(QStringLiteral("empty-a"), QStringLiteral("f"), QStringLiteral("a"), 0)
                    .space(QStringLiteral("old"), QStringLiteral("f"), QStringLiteral("Old"), 9)
                    .space(QStringLiteral("archived-only"), QStringLiteral("f"), QStringLiteral("Arhiv"), 9)
                    .capture(QStringLiteral("o1"), QStringLiteral("old"), { .createdAt = 10 })
                    .capture(QStringLiteral("o2"), QStringLiteral("old"), { .createdAt = 30 })
                    .capture(QStringLiteral("x"), QStringLiteral("archived-only"), { .createdAt = 50 });
            },
            ViewerCaptureSort::capturedNewestFirst, { QStringLiteral("x") }, {},
            lines({ "folder f", "  space archived-only", "  space old", "    capture o2", "    capture o1",
                "  space empty-a", "  space empty-b" }) },
        OrderCase { "oldestFirstOrdersSpacesByTheirEarliestCapture",
            [] {
                // Here the key is the earliest capture: min(40, 10) = 10 for early against 20 for
                // late. The names A and B would give the opposite order, so the result can't come
                // from a fallback to names.
                return TreeProject()
                    .folder(QStringLiteral("f"), QStringLiteral("Pritličje"))
                    .space(QStringLiteral("late"), QStringLiteral("f"), QStringLiteral("A"))
                    .space(QStringLiteral("early"), QStringLiteral("f"), QStringLiteral("B"))
                    .capture(QStringLiteral("l"), QStringLiteral("late"), { .createdAt = 20 })
                    .capture(QStringLiteral("e1"), QStringLiteral("early"), { .createdAt = 40 })
                    .capture(QStringLiteral("e2"), QStringLiteral("early"), { .createdAt = 10 });
            },
            ViewerCaptureSort::capturedOldestFirst, {}, {},
            lines({ "folder f", "  space early", "    capture e2", "    capture e1", "  space late", "    capture l" }) },
        OrderCase { "captureTiesByCaptionInSlovenianOrderWithCaseLast",
            [] {
                // Capture "first" leads by its sort order of -1. The rest tie and go by caption: B
                // and b differ only in case, which decides last and puts the capital first, then
                // Cev, čep, zid, Žleb. The empty space t is there to give the folder two spaces;
                // with one, s would be merged into the folder and lose its line.
                return TreeProject()
                    .folder(QStringLiteral("f"), QStringLiteral("Pritličje"))
                    .space(QStringLiteral("s"), QStringLiteral("f"), QStringLiteral("A"))
                    .space(QStringLiteral("t"), QStringLiteral("f"), QStringLiteral("B"))
                    .capture(QStringLiteral("zh"), QStringLiteral("s"), { .photoName = QString::fromUtf8("Žleb") })
                    .capture(QStringLiteral("z"), QStringLiteral("s"), { .photoName = QStringLiteral("zid") })
                    .capture(QStringLiteral("ch"), QStringLiteral("s"), { .photoName = QString::fromUtf8("čep") })
                    .capture(QStringLiteral("upper"), QStringLiteral("s"), { .photoName = QStringLiteral("B") })
                    .capture(QStringLiteral("lower"), QStringLiteral("s"), { .photoName = QStringLiteral("b") })
                    .capture(QStringLiteral("c"), QStringLiteral("s"), { .photoName = QStringLiteral("Cev") })
                    .capture(QStringLiteral("first"), QStringLiteral("s"), { .sortOrder = -1, .photoName = QStringLiteral("z") });
            },
            ViewerCaptureSort::packageOrder, {}, {},
            lines({ "folder f", "  space s", "    capture first", "    capture upper", "    capture lower",
                "    capture c", "    capture ch", "    capture z", "    capture zh", "  space t" }) },
        OrderCase { "nonRootFolderWithOneSpaceShowsItsPhotosDirectlyWhateverTheNames",
            [] {
                // A single space in a non-root folder is merged into it even though Jedilnica and
                // Kuhinja differ. Its capture moves up one level, after the subfolder. The
                // subfolder has no space at all, so it gets no title part.
                return TreeProject()
                    .folder(QStringLiteral("kuhinja"), QStringLiteral("Kuhinja"))
                    .folder(QStringLiteral("sub"), QStringLiteral("Shramba"), QStringLiteral("kuhinja"))
                    .space(QStringLiteral("jedilnica"), QStringLiteral("kuhinja"), QStringLiteral("Jedilnica"))
                    .capture(QStringLiteral("c1"), QStringLiteral("jedilnica"));
            },
            ViewerCaptureSort::packageOrder, {}, {},
            lines({ "folder kuhinja title jedilnica", "  folder sub", "  capture c1" }) },
        OrderCase { "spacesNamedLikeTheFolderArePromotedOthersKeepTheirNode",
            [] {
                // With two spaces the name decides. "kuhinja " matches Kuhinja because case and
                // the trailing blank are ignored. The merged space keeps its place in the sort
                // order: shramba has 0 and main has 1, so c1 follows the shramba node.
                return TreeProject()
                    .folder(QStringLiteral("kuhinja"), QStringLiteral("Kuhinja"))
                    .space(QStringLiteral("shramba"), QStringLiteral("kuhinja"), QStringLiteral("Shramba"), 0)
                    .space(QStringLiteral("main"), QStringLiteral("kuhinja"), QStringLiteral("kuhinja "), 1)
                    .capture(QStringLiteral("c1"), QStringLiteral("main"))
                    .capture(QStringLiteral("c2"), QStringLiteral("shramba"));
            },
            ViewerCaptureSort::packageOrder, {}, {},
            lines({ "folder kuhinja title main", "  space shramba", "    capture c2", "  capture c1" }) },
        OrderCase { "rootPromotesOnlySpacesNamedLikeTheProjectAsHeaderlessBlocks",
            [] {
                // Under the root, names are compared with the project name, again ignoring case
                // and outer blanks. Two spaces match and each gets a block of its own, with
                // captures one level below it, instead of becoming the root's title. The blocks
                // stay in sort order 0, 1, 2, so the ordinary space remains between them.
                return TreeProject(QStringLiteral("Hiša Novak"))
                    .root()
                    .folder(QStringLiteral("child"), QStringLiteral("Klet"), QStringLiteral("root"))
                    .space(QStringLiteral("h1"), QStringLiteral("root"), QStringLiteral(" hiša novak"), 0)
                    .space(QStringLiteral("other"), QStringLiteral("root"), QStringLiteral("Vrt"), 1)
                    .space(QStringLiteral("h2"), QStringLiteral("root"), QStringLiteral("HIŠA NOVAK"), 2)
                    .capture(QStringLiteral("c1"), QStringLiteral("h1"))
                    .capture(QStringLiteral("c2"), QStringLiteral("h2"));
            },
            ViewerCaptureSort::packageOrder, {}, {},
            lines({ "root", "  folder child", "  block h1", "    capture c1", "  space other", "  block h2", "    capture c2" }) },
        OrderCase { "rootWithOneSpaceNamedOtherwiseShowsASpaceNode",
            [] {
                // The single-space rule of other folders doesn't apply to the root: a lone space
                // with a different name keeps its node.
                return TreeProject(QStringLiteral("Hiša Novak"))
                    .root()
                    .space(QStringLiteral("s"), QStringLiteral("root"), QStringLiteral("Dnevna soba"))
                    .capture(QStringLiteral("c1"), QStringLiteral("s"));
            },
            ViewerCaptureSort::packageOrder, {}, {}, lines({ "root", "  space s", "    capture c1" }) },
        OrderCase { "foldersUnderAMissingParentAndArchivedCapturesAreLeftOut",
            [] {
                // The parent id "missing" matches no folder, so orphan disappears together with
                // its space o and the capture in it, rather than moving to the top level. Space t
                // is again needed to keep s as a separate node.
                return TreeProject()
                    .folder(QStringLiteral("f"), QStringLiteral("Pritličje"))
                    .folder(QStringLiteral("orphan"), QStringLiteral("Sirota"), QStringLiteral("missing"))
                    .space(QStringLiteral("s"), QStringLiteral("f"), QStringLiteral("A"))
                    .space(QStringLiteral("t"), QStringLiteral("f"), QStringLiteral("B"))
                    .space(QStringLiteral("o"), QStringLiteral("orphan"), QStringLiteral("C"))
                    .capture(QStringLiteral("kept"), QStringLiteral("s"))
                    .capture(QStringLiteral("archived"), QStringLiteral("s"))
                    .capture(QStringLiteral("hidden"), QStringLiteral("o"));
            },
            ViewerCaptureSort::packageOrder, { QStringLiteral("archived") }, {},
            lines({ "folder f", "  space s", "    capture kept", "  space t" }) },
        OrderCase { "withoutFloorSelectsCapturesWithoutADefinedLevelIncludingUnknownIds",
            [] {
                // With showAllFloors false and no selected floor, the filter asks for captures
                // without a floor. That covers "none", which has no level id, and "unknown", whose
                // id "gone" matches no defined floor. Floor p has to be defined, since a project
                // without floors ignores the filter.
                return TreeProject()
                    .floor(QStringLiteral("p"), QStringLiteral("Pritličje"))
                    .folder(QStringLiteral("f"), QStringLiteral("Pritličje"))
                    .space(QStringLiteral("s"), QStringLiteral("f"), QStringLiteral("A"))
                    .space(QStringLiteral("t"), QStringLiteral("f"), QStringLiteral("B"))
                    .capture(QStringLiteral("on-p"), QStringLiteral("s"), { .sortOrder = 0, .floorLevelId = QStringLiteral("p") })
                    .capture(QStringLiteral("none"), QStringLiteral("s"), { .sortOrder = 1 })
                    .capture(QStringLiteral("unknown"), QStringLiteral("t"), { .floorLevelId = QStringLiteral("gone") });
            },
            ViewerCaptureSort::packageOrder, {}, ProjectTreeFloorFilter { .showAllFloors = false },
            lines({ "folder f", "  space s", "    capture none", "  space t", "    capture unknown" }) },
        OrderCase { "aChosenFloorHidesThumbnailsButKeepsFoldersAndSpaces",
            [] {
                // Space s has just a capture on floor p, so choosing m leaves it empty, but its
                // line stays. The shape of the tree doesn't depend on the chosen floor.
                return TreeProject()
                    .floor(QStringLiteral("p"), QStringLiteral("Pritličje"))
                    .floor(QStringLiteral("m"), QStringLiteral("Mansarda"))
                    .folder(QStringLiteral("f"), QStringLiteral("Pritličje"))
                    .space(QStringLiteral("s"), QStringLiteral("f"), QStringLiteral("A"))
                    .space(QStringLiteral("t"), QStringLiteral("f"), QStringLiteral("B"))
                    .capture(QStringLiteral("on-p"), QStringLiteral("s"), { .floorLevelId = QStringLiteral("p") })
                    .capture(QStringLiteral("on-m"), QStringLiteral("t"), { .floorLevelId = QStringLiteral("m") });
            },
            ViewerCaptureSort::packageOrder, {},
            ProjectTreeFloorFilter { .showAllFloors = false, .selectedFloorId = QStringLiteral("m") },
            lines({ "folder f", "  space s", "  space t", "    capture on-m" }) },
        OrderCase { "withoutFloorLevelsTheFilterShowsEverything",
            [] {
                // No floor is defined here, so the filter has no effect: capture c is listed
                // although its level p differs from the selected m.
                return TreeProject()
                    .folder(QStringLiteral("f"), QStringLiteral("Pritličje"))
                    .space(QStringLiteral("s"), QStringLiteral("f"), QStringLiteral("A"))
                    .space(QStringLiteral("t"), QStringLiteral("f"), QStringLiteral("B"))
                    .capture(QStringLiteral("c"), QStringLiteral("s"), { .floorLevelId = QStringLiteral("p") });
            },
            ViewerCaptureSort::packageOrder, {},
            ProjectTreeFloorFilter { .showAllFloors = false, .selectedFloorId = QStringLiteral("m") },
            lines({ "folder f", "  space s", "    capture c", "  space t" }) }),
    [](const ::testing::TestParamInfo<OrderCase> &info) { return std::string(info.param.title); });

TEST(ProjectTreeStructure, floorLevelsSortBySortOrderThenLowerCasedNameInSlovenianOrder)
{
    // Sort order comes first, so m with 2 is last. The other four share 1 and compare as a, b, čez
    // cesto, zgoraj. Without lower-casing, a plain comparison would put "b" behind "Zgoraj".
    const TreeProject project = TreeProject()
                                    .floor(QStringLiteral("m"), QStringLiteral("Mansarda"), 2)
                                    .floor(QStringLiteral("z"), QStringLiteral("Zgoraj"), 1)
                                    .floor(QStringLiteral("c"), QString::fromUtf8("Čez cesto"), 1)
                                    .floor(QStringLiteral("b"), QStringLiteral("b"), 1)
                                    .floor(QStringLiteral("a"), QStringLiteral("A"), 1);
    QStringList ids;
    for (const ZorvelFloorLevel &level : projectTreeFloorLevels(project.project))
        ids.append(level.id);
    EXPECT_EQ(ids,
        QStringList({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("z"),
            QStringLiteral("m") }));
}

TEST(ProjectTreeStructure, floorPlanOverviewIsTheFirstVisibleNonArchivedFloorPlan)
{
    const TreeProject project
        = TreeProject()
              .floor(QStringLiteral("p"), QStringLiteral("Pritličje"))
              .folder(QStringLiteral("f"), QStringLiteral("F"))
              .space(QStringLiteral("s"), QStringLiteral("f"), QStringLiteral("S"))
              .capture(QStringLiteral("archived-plan"), QStringLiteral("s"),
                  { .sortOrder = 0, .kind = ZorvelCaptureKind::floorPlan })
              .capture(QStringLiteral("plan-p"), QStringLiteral("s"),
                  { .sortOrder = 1, .floorLevelId = QStringLiteral("p"), .kind = ZorvelCaptureKind::floorPlan })
              .capture(QStringLiteral("plan-none"), QStringLiteral("s"),
                  { .sortOrder = 2, .kind = ZorvelCaptureKind::floorPlan });
    // The archived plan has the lowest sort order, 0, so it would be the answer to the first query
    // if archived captures weren't skipped.
    const ProjectTreeStructure structure(
        project.build(), ViewerCaptureSort::packageOrder, { QStringLiteral("archived-plan") });
    EXPECT_EQ(structure.floorPlanOverview({})->capture.id, QStringLiteral("plan-p"));
    // Without a floor, plan-p drops out because it lies on p, and plan-none is the first one left.
    EXPECT_EQ(structure.floorPlanOverview({ .showAllFloors = false })->capture.id, QStringLiteral("plan-none"));
    // The project defines a floor, so the filter is in force. None of the plans lies on x, and the
    // result is null instead of a fallback to some other plan.
    EXPECT_EQ(structure.floorPlanOverview({ .showAllFloors = false, .selectedFloorId = QStringLiteral("x") }), nullptr);
}

TEST(ProjectTreeStructure, containerIdsNameEveryEnclosingNodeOutermostFirst)
{
    // Folder inner has two spaces, so each keeps a node. Folder outer has one, which is merged
    // into it. The spaces named B and L2 exist just to force separate nodes for A and L.
    TreeProject project = TreeProject()
                              .root()
                              .folder(QStringLiteral("outer"), QStringLiteral("Zunanja"))
                              .folder(QStringLiteral("inner"), QStringLiteral("Notranja"), QStringLiteral("outer"))
                              .space(QStringLiteral("a"), QStringLiteral("inner"), QStringLiteral("A"))
                              .space(QStringLiteral("b"), QStringLiteral("inner"), QStringLiteral("B"))
                              .space(QStringLiteral("only"), QStringLiteral("outer"), QStringLiteral("X"))
                              .space(QStringLiteral("r"), QStringLiteral("root"), QStringLiteral("Soba"))
                              .capture(QStringLiteral("in-space"), QStringLiteral("a"))
                              .capture(QStringLiteral("promoted"), QStringLiteral("only"))
                              .capture(QStringLiteral("in-root"), QStringLiteral("r"))
                              .capture(QStringLiteral("archived"), QStringLiteral("a"));
    // A folder chain that loops ends at the folder met again.
    project.folder(QStringLiteral("loop-1"), QStringLiteral("L1"), QStringLiteral("loop-2"))
        .folder(QStringLiteral("loop-2"), QStringLiteral("L2"), QStringLiteral("loop-1"))
        .space(QStringLiteral("l"), QStringLiteral("loop-1"), QStringLiteral("L"))
        .space(QStringLiteral("l2"), QStringLiteral("loop-1"), QStringLiteral("L2"))
        .capture(QStringLiteral("looped"), QStringLiteral("l"));
    const ProjectTreeStructure structure(
        project.build(), ViewerCaptureSort::packageOrder, { QStringLiteral("archived") });
    // Joins the ids into one string, outermost container first. The result of captureById is
    // dereferenced directly, so this may be called only with ids present in the project.
    const auto ids = [&](const char *id) {
        return structure.captureContainerIds(structure.captureById(QString::fromUtf8(id))->capture)
            .join(QLatin1Char(' '));
    };
    EXPECT_EQ(ids("in-space"), QStringLiteral("folder-outer folder-inner space-a"));
    // The merged space has no node, so the folder is the last container and no space id follows
    // it.
    EXPECT_EQ(ids("promoted"), QStringLiteral("folder-outer"));
    // The root isn't listed as a container, which leaves just the space.
    EXPECT_EQ(ids("in-root"), QStringLiteral("space-r"));
    // An archived capture is shown under the archive, so its path is that one id and not the
    // folders it came from.
    EXPECT_EQ(ids("archived"), QStringLiteral("archive"));
    // Going up from loop-1 leads to loop-2 and then back to loop-1, where the chain stops.
    // Reversed, that gives loop-2, loop-1 and finally the space.
    EXPECT_EQ(ids("looped"), QStringLiteral("folder-loop-2 folder-loop-1 space-l"));
}

TEST(ProjectTreeStructure, foldersSharingAnIdDoNotNestWithoutEnd)
{
    // The second folder has the id of its own parent, so a lookup of children by id finds it again
    // beneath itself. The expected outline shows it once under the top folder and then ends.
    const TreeProject project = TreeProject()
                                    .folder(QStringLiteral("x"), QStringLiteral("Top"))
                                    .folder(QStringLiteral("x"), QStringLiteral("Child"), QStringLiteral("x"));
    const ProjectTreeStructure structure(project.build(), ViewerCaptureSort::packageOrder, {});
    EXPECT_EQ(outline(structure), lines({ "folder x", "  folder x" }));
}

} // namespace
