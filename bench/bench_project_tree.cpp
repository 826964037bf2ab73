// The project tree at the format's limits: 500 captures, 1000 spaces, 200 folders and 40 floor
// levels. Baseline: copying the package's capture list and sorting it by sortOrder, the least any
// tree has to do. Then indexing and ordering the package (ProjectTreeStructure and its model),
// applying a floor filter to every thumbnail, the floor labels, and building the tree's widgets
// and choosing another floor on it (thumbnails point at missing files, so no photo decodes).
// Run: build/bench/bench_project_tree [benchmark flags]
#include "bench/bench_widgets_main.h"
#include "resources/bundled_fonts.h"
#include "src/project_tree/project_tree.h"
#include "src/project_tree/project_tree_structure.h"
#include "src/project_tree/viewer_floor_labels.h"

#include <QAbstractButton>
#include <QApplication>
#include <QRandomGenerator>
#include <QThreadPool>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Adds an offset in seconds to one fixed base, so the data's times do not depend on the clock:
// at(1) is 1'750'000'001 s, or 1'750'000'001'000'000 µs since the epoch.
Timestamp at(qint64 seconds)
{
    return Timestamp::fromMicrosecondsSinceEpoch((1'750'000'000 + seconds) * 1'000'000);
}

// Builds the package on the first call and hands the same const object to every later caller. The
// benchmarks here call it before their timing loops, so the build is not part of their figures.
std::shared_ptr<const ViewerProjectPackage> largePackage()
{
    static const std::shared_ptr<const ViewerProjectPackage> package = [] {
        // The fixed seed gives the same package in every run, which keeps figures comparable. The
        // draws share one sequence, so adding or reordering a random.bounded() call changes all
        // values drawn after it.
        QRandomGenerator random(20261214);
        ZorvelProject project { .id = QStringLiteral("project"),
            .name = QStringLiteral("Velik projekt"),
            .createdAt = at(0),
            .updatedAt = at(0) };
        for (int i = 0; i < 40; ++i) {
            project.floorLevels.append(ZorvelFloorLevel { QStringLiteral("level-%1").arg(i),
                i == 0 ? QString::fromUtf8("Pritličje") : QStringLiteral("%1. nadstropje").arg(i), i });
        }
        QList<ZorvelFolder> folders;
        const auto folder = [&](QString id, QString name, std::optional<QString> parent, bool root, qint64 order) {
            folders.append(ZorvelFolder { .id = std::move(id),
                .projectId = project.id,
                .name = std::move(name),
                .parentFolderId = std::move(parent),
                .isProjectRoot = root,
                .sortOrder = order,
                .createdAt = at(0),
                .updatedAt = at(0) });
        };
        // The root has to be appended first: the spaces loop below skips index 0 when it picks a
        // home folder.
        folder(QStringLiteral("root"), project.name, std::nullopt, true, 0);
        // 19 top-level folders with 9 sub-folders each, and the root: 200 folders.
        for (int i = 0; i < 19; ++i) {
            const QString top = QStringLiteral("folder-%1").arg(i);
            // Orders come from 0 to 4 only, so 19 top-level folders, and the 9 sub-folders of
            // each, are certain to contain ties in sortOrder.
            folder(top, QStringLiteral("Mapa %1").arg(i), std::nullopt, false, random.bounded(5));
            for (int j = 0; j < 9; ++j)
                folder(QStringLiteral("%1-%2").arg(top).arg(j), QStringLiteral("Podmapa %1").arg(j), top, false,
                    random.bounded(5));
        }
        QList<ZorvelSpace> spaces;
        for (int i = 0; i < 1000; ++i) {
            // Cycles through the 199 folders after the root: i = 0 gives index 1, i = 198 gives
            // index 199, and i = 199 starts again at 1.
            const ZorvelFolder &home = folders[1 + i % (folders.size() - 1)];
            // Every 50th space (20 in all) goes into the root instead of its home folder. Every
            // 7th takes the home folder's name, so a space and its folder can share a name; at i =
            // 350 both apply, and a space in the root bears another folder's name.
            spaces.append(ZorvelSpace { .id = QStringLiteral("space-%1").arg(i),
                .projectId = project.id,
                .folderId = i % 50 == 0 ? QStringLiteral("root") : home.id,
                .name = i % 7 == 0 ? home.name : QStringLiteral("Prostor %1").arg(i),
                .sortOrder = random.bounded(20),
                .createdAt = at(i),
                .updatedAt = at(i) });
        }
        QList<ViewerCapture> captures;
        for (int i = 0; i < 500; ++i) {
            // Drawn with repetition: some spaces can get several captures, and at least 500 of the
            // 1000 get none.
            const ZorvelSpace &space = spaces[random.bounded(spaces.size())];
            const QString id = QStringLiteral("capture-%1").arg(i);
            // Every 10th capture has no floor level, the others level i % 40. Levels 0, 10, 20 and
            // 30 therefore stay without captures, since i % 40 is a multiple of 10 only when i is.
            // Every 25th capture is a floor plan, 20 in all. createdAt is random, so sorting by it
            // does real work, unlike the steadily rising updatedAt.
            ZorvelCapture capture { .id = id,
                .projectId = project.id,
                .folderId = space.folderId,
                .spaceId = space.id,
                .floorLevelId
                = i % 10 == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("level-%1").arg(i % 40)),
                .roomName = space.name,
                .photoName = QStringLiteral("Fotografija %1").arg(i),
                .sortOrder = random.bounded(50),
                .kind = i % 25 == 0 ? ZorvelCaptureKind::floorPlan : ZorvelCaptureKind::photo,
                .imageAssetName = QStringLiteral("captures/%1/source.jpg").arg(id),
                .originalFileName = QStringLiteral("IMG_%1.jpg").arg(i),
                .imageWidth = 4032,
                .imageHeight = 3024,
                .document = MeasurementDocument::create(id, 0, at(i)),
                .createdAt = at(random.bounded(100000)),
                .updatedAt = at(i) };
            // Only `capture` is moved from; `id` is a separate string and still valid for the
            // path.
            captures.append(ViewerCapture { std::move(capture), QStringLiteral("/nonexistent/%1.jpg").arg(id),
                QStringLiteral("image/jpeg"), 0, QString(64, QLatin1Char('0')) });
        }
        return std::make_shared<const ViewerProjectPackage>(QStringLiteral("/tmp/large.zorvel"), QStringLiteral("sha"),
            QStringLiteral("/tmp/large"), project, folders, spaces, captures);
    }();
    return package;
}

void BM_CopyAndSortCaptures(benchmark::State &state)
{
    const auto package = largePackage();
    for (auto _ : state) {
        // QList shares its data until written to, so the actual copy happens at the non-const
        // begin() below. It falls inside the timed loop and leaves the shared package untouched.
        QList<ViewerCapture> captures = package->captures;
        // With 500 captures over 50 possible orders ties are certain; the stable sort keeps them
        // in package order.
        std::stable_sort(captures.begin(), captures.end(),
            [](const ViewerCapture &a, const ViewerCapture &b) { return a.capture.sortOrder < b.capture.sortOrder; });
        benchmark::DoNotOptimize(captures);
    }
}
BENCHMARK(BM_CopyAndSortCaptures)->Unit(benchmark::kMicrosecond);

void BM_BuildTreeModel(benchmark::State &state)
{
    const auto package = largePackage();
    // The sort order travels as the benchmark's integer argument, set by the two Arg() calls at
    // the registration.
    const auto sort = ViewerCaptureSort(state.range(0));
    // 25 archived captures: 0, 20, 40 and so on up to 480. The set is filled before timing starts.
    QSet<QString> archived;
    for (int i = 0; i < 500; i += 20)
        archived.insert(QStringLiteral("capture-%1").arg(i));
    for (auto _ : state) {
        // Both objects live within one iteration, so their destruction is timed as well.
        const ProjectTreeStructure structure(package, sort, archived);
        ProjectTreeModel model = structure.buildModel();
        benchmark::DoNotOptimize(model);
    }
}
BENCHMARK(BM_BuildTreeModel)
    ->Arg(int(ViewerCaptureSort::packageOrder))
    ->Arg(int(ViewerCaptureSort::capturedNewestFirst))
    ->Unit(benchmark::kMicrosecond);

void BM_FloorFilterOverEveryCapture(benchmark::State &state)
{
    const ProjectTreeStructure structure(largePackage(), ViewerCaptureSort::packageOrder, {});
    // Level 7 holds 13 captures (7, 47, up to 487), so most captures belong to another floor or to
    // none.
    const ProjectTreeFloorFilter filter { .showAllFloors = false, .selectedFloorId = QStringLiteral("level-7") };
    for (auto _ : state) {
        int visible = 0;
        // The structure was built before the loop; only the 500 visibility checks and the counting
        // are timed.
        for (const ViewerCapture &capture : structure.package().captures)
            visible += structure.captureIsVisible(capture.capture, filter) ? 1 : 0;
        benchmark::DoNotOptimize(visible);
    }
}
BENCHMARK(BM_FloorFilterOverEveryCapture)->Unit(benchmark::kMicrosecond);

void BM_FloorLabels(benchmark::State &state)
{
    const QList<ZorvelFloorLevel> levels = largePackage()->project.floorLevels;
    for (auto _ : state)
        benchmark::DoNotOptimize(viewerFloorLevelLabels(levels));
}
BENCHMARK(BM_FloorLabels)->Unit(benchmark::kMicrosecond);

// Every widget of the tree built for a new package and laid out (the posted polish and layout
// requests handled), then one page rebuild with nothing changed. Tearing down is not timed.
void BM_BuildTreeWidgets(benchmark::State &state)
{
    const auto package = largePackage();
    int revision = 0;
    for (auto _ : state) {
        auto tree = std::make_unique<ZorvelProjectTree>();
        tree->resize(124, 900);
        ZorvelProjectTreeInputs inputs;
        // A new package object with a new hash ("sha-1", "sha-2") for each iteration, so no two
        // trees get the same package. Creating it is part of the timed work.
        inputs.package
            = std::make_shared<const ViewerProjectPackage>(package->path, QStringLiteral("sha-%1").arg(++revision),
                package->extractionDirectory, package->project, package->folders, package->spaces, package->captures);
        tree->setInputs(inputs);
        tree->show();
        // Delivers the events already posted without running an event loop, so the layout work
        // counts in this iteration.
        QCoreApplication::sendPostedEvents();
        tree->setInputs(inputs);
        state.PauseTiming();
        // The tree must go while the timer is paused; left to the end of the scope, its
        // destruction would be timed. Events posted by the teardown are flushed here too, so they
        // do not run in the next iteration.
        tree.reset();
        QCoreApplication::sendPostedEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildTreeWidgets)->Unit(benchmark::kMillisecond);

// A page rebuild that changes only the hovered thumbnail's highlight: what every hover costs.
void BM_RebuildWithUnchangedStructure(benchmark::State &state)
{
    ZorvelProjectTree tree;
    ZorvelProjectTreeInputs inputs;
    inputs.package = largePackage();
    tree.setInputs(inputs);
    int i = 0;
    for (auto _ : state) {
        // Starts at capture-1 and wraps to capture-0 after capture-499, so the target differs from
        // the previous one on every pass while the package pointer stays the same.
        inputs.photoLinkTargetId = QStringLiteral("capture-%1").arg(++i % 500);
        tree.setInputs(inputs);
    }
}
BENCHMARK(BM_RebuildWithUnchangedStructure)->Unit(benchmark::kMicrosecond);

// Choosing another floor on the built tree: thumbnails of the other floors hidden, the tree laid
// out again.
void BM_ChooseFloor(benchmark::State &state)
{
    ZorvelProjectTree tree;
    tree.resize(124, 900);
    ZorvelProjectTreeInputs inputs;
    inputs.package = largePackage();
    tree.setInputs(inputs);
    tree.show();
    QCoreApplication::sendPostedEvents();
    // Looked up once, so the search is not timed. The buttons belong to the tree and must outlive
    // the loop, and their object names must match, because click() is called on them directly. All
    // three levels have captures.
    QList<QAbstractButton *> buttons;
    for (int level : { 3, 17, 29 })
        buttons.append(tree.findChild<QAbstractButton *>(QStringLiteral("viewer-floor-level-%1").arg(level)));
    int i = 0;
    for (auto _ : state) {
        // Clicks go to 17, 29, 3 and round again, so each one chooses a floor other than the last.
        buttons[++i % buttons.size()]->click();
        QCoreApplication::sendPostedEvents();
    }
}
BENCHMARK(BM_ChooseFloor)->Unit(benchmark::kMillisecond);

} // namespace

// The BENCHMARK lines above register themselves during static initialisation, before main runs;
// the arguments are passed on unchanged.
int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
