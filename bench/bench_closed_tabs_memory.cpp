// The viewer's memory at rest once every tab has closed, against the same figure before the first
// open, each road in a child process that runs as the viewer does (its memory policy from the start
// of main, the real page on the offscreen platform, the application's own page environment):
//   photos    20 photos (3000 x 2000 JPEG) opened as tabs, each shown, then all closed; 5 rounds
//   package   a package of 120 photos (3600 x 2700 JPEG, about 400 MB) opened, its grid of photos
//             drawn, its first photo shown, and closed; 30 rounds
//   dialog    the open-file dialog opened and cancelled 20 times; 6 rounds
//   mixed     a round of work through the page's own dialogs: the package opened from the open-file
//             dialog, a note added in editor mode and saved as a local revision, a PDF report of
//             three photos, five photos opened from the open-file dialog, every tab closed; 8 rounds
// "At rest": the page's events handled, the workers idle and the memory the page gives back after
// its last tab closed given back. Goals: the resident memory after every round of photos and package
// within 1.3x of before; the live heap (what malloc has handed out) after every later round within 1 MiB of its
// figure after round 2.
//
//   bench_closed_tabs_memory [--photo-rounds=N] [--package-rounds=N] [--dialog-rounds=N]
//                            [--mixed-rounds=N] [--roads=photos,package,dialog,mixed] [--inputs=FOLDER]
// With --inputs the photos and the package are made in FOLDER, or taken from it when they are there
// (photos/photo-1.jpg …, package/large.zorvel; for trying the same roads in the viewer by hand).
//   bench_closed_tabs_memory --measure=ROAD,ROUNDS,FOLDER   (the child)
//   ZORVEL_BENCH_END_AT_REST=1 makes the child end at once after its last round, holding all it holds
//   (under heaptrack, what a run of 3 rounds leaks against one of 5 is what two rounds left behind).

#include "bench/large_package.h"
#include "bench/process_memory.h"
#include "contract/viewer_memory_policy.h"
#include "contract/viewer_worker_pool.h"
#include "rendering/viewer_image_decoder.h"
#include "resources/bundled_fonts.h"
#include "src/editor/viewer_edit_controller.h"
#include "src/editor/zorvel_viewer_canvas.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "theme/viewer_ovrik_surface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kPhotoCount = 20;
constexpr QSize kPhotoSize(3000, 2000);
constexpr int kPackagePhotos = 120;
constexpr QSize kPackagePhotoSize(3600, 2700);
constexpr double kGoal = 1.3;
constexpr int kHeapDriftGoalKiB = 1024;
constexpr int kDialogOpens = 20;
constexpr int kMixedPhotos = 5;

// The application's environment, counting the times the page gave freed memory back.
class CountingEnvironment : public ViewerPageEnvironment
{
public:
    void returnFreedMemory() override
    {
        ++releases;
        ViewerPageEnvironment::returnFreedMemory();
    }
    int releases = 0;
};

void settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void waitForWorkers()
{
    for (int quiet = 0; quiet < 3;) {
        const bool working = waitForViewerWorkers() || QThreadPool::globalInstance()->activeThreadCount() > 0;
        QThreadPool::globalInstance()->waitForDone();
        settle();
        quiet = working ? 0 : quiet + 1;
    }
}

bool waitForShownPhoto(const ZorvelViewerPage &page)
{
    return QTest::qWaitFor(
        [&] {
            const auto *canvas = page.findChild<ZorvelViewerCanvasState *>(QStringLiteral("viewer-canvas"));
            return canvas && canvas->photoState() == ZorvelViewerCanvasState::PhotoState::shown;
        },
        60000);
}

// Closes the active tab until none is left, as a user clicking each tab's close button would: every
// tab that becomes active shows its photo first.
bool closeEveryTab(ZorvelViewerPage &page)
{
    ZorvelViewerPageState &state = page.state();
    while (!state.sessions().isEmpty()) {
        awaitBlocking(state.closeSession(state.activeSessionIndex()));
        settle();
        if (!state.sessions().isEmpty() && !waitForShownPhoto(page))
            return false;
    }
    return true;
}

// At rest after the last tab closed: the page's release given and done, the workers idle. Prints
// "<name>-kib" (resident) and "<name>-heap" (live heap) lines.
void printAtRest(const char *name, const CountingEnvironment &environment, int releasesBefore)
{
    if (!QTest::qWaitFor([&] { return environment.releases > releasesBefore; }, 30000))
        std::fprintf(stderr, "The page gave no memory back after its last tab closed.\n");
    waitForWorkers();
    std::printf("%s-kib %lld\n%s-heap %lld\n%s-shared-surfaces-kib %lld\n", name,
        static_cast<long long>(bench_support::statusKilobytes("VmRSS:")), name,
        static_cast<long long>(bench_support::liveHeapKilobytes()), name,
        static_cast<long long>(viewerOvrikSharedSurfaceBytes() / 1024));
}

// The page's dialog of `key` once it is shown; null when none shows.
template <typename Dialog> Dialog *shownDialog(const QWidget &page, const QString &key)
{
    Dialog *shown = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (Dialog *dialog : page.findChildren<Dialog *>(key)) {
                if (dialog->isVisible())
                    shown = dialog;
            }
            return shown != nullptr;
        },
        60000);
    return shown;
}

// Answers the file dialog of `key` with `path` as a user picking it would; an empty path cancels.
bool answerFileDialog(const QWidget &page, const QString &key, const QString &path)
{
    auto *dialog = shownDialog<QFileDialog>(page, key);
    if (!dialog) {
        std::fprintf(stderr, "No %s was shown.\n", qPrintable(key));
        return false;
    }
    if (path.isEmpty()) {
        // Drawn first, as a user sees it: its style draws and caches its pieces (the header, the icons).
        (void)QTest::qWaitForWindowExposed(dialog);
        dialog->repaint();
        dialog->reject();
    } else {
        // A folder dialog answers with the folder it shows.
        if (dialog->fileMode() == QFileDialog::Directory)
            dialog->setDirectory(path);
        else
            dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept();
    }
    return true;
}

bool clickIn(const QWidget &parent, const QString &key)
{
    auto *button = parent.findChild<QAbstractButton *>(key);
    if (button)
        button->click();
    else
        std::fprintf(stderr, "No %s to click.\n", qPrintable(key));
    return button != nullptr;
}

// Opens `path` through the open-file dialog and waits for its photo.
bool openThroughDialog(ZorvelViewerPage &page, const QString &path)
{
    QCoro::Task<> choosing = page.state().chooseFile();
    if (!answerFileDialog(page, QStringLiteral("viewer-open-file-dialog"), path))
        return false;
    awaitBlocking(std::move(choosing));
    return waitForShownPhoto(page);
}

// A note on the shown photo in editor mode, saved as a new local revision through the save dialog.
bool saveLocalRevision(ZorvelViewerPage &page, const QString &target)
{
    ZorvelViewerPageState &state = page.state();
    if (!state.isEditing())
        state.toggleEditorMode();
    ViewerEditController *editor = state.activeEditor();
    if (!editor)
        return false;
    editor->addText(NormalizedPoint{0.5, 0.5}, QStringLiteral("Opomba"));
    settle();
    QCoro::Task<> saving = state.saveEditedPackageLocally();
    if (!answerFileDialog(page, QStringLiteral("viewer-save-revision-dialog"), target))
        return false;
    awaitBlocking(std::move(saving));
    waitForWorkers();
    const bool saved = QFile::exists(target);
    QFile::remove(target);
    if (!saved)
        std::fprintf(stderr, "No revision was saved: %s\n", qPrintable(state.statusMessage()));
    state.toggleEditorMode();
    return saved;
}

// A project report of the first three photos through the export dialog and the folder dialog.
bool exportReport(ZorvelViewerPage &page, const QString &folder)
{
    ZorvelViewerPageState &state = page.state();
    QCoro::Task<> exporting = state.exportProject();
    auto *dialog = shownDialog<QDialog>(page, QStringLiteral("project-export-dialog"));
    if (!dialog || !clickIn(*dialog, QStringLiteral("export-mode-report"))
        || !clickIn(*dialog, QStringLiteral("project-export-clear-all")))
        return false;
    const auto package = state.workingCopy().package;
    for (int index = 0; package && index < std::min<qsizetype>(3, package->captures.size()); ++index) {
        if (!clickIn(*dialog, QStringLiteral("project-export-capture-") + package->captures[index].capture.id))
            return false;
    }
    if (!clickIn(*dialog, QStringLiteral("project-export-confirm"))
        || !answerFileDialog(page, QStringLiteral("viewer-export-folder-dialog"), folder))
        return false;
    auto *result = shownDialog<QDialog>(page, QStringLiteral("project-export-result-dialog"));
    if (!result) {
        std::fprintf(stderr, "No report was made: %s\n", qPrintable(state.statusMessage()));
        return false;
    }
    result->reject();
    awaitBlocking(std::move(exporting));
    waitForWorkers();
    // The export writes into a new folder of its own inside the chosen one.
    bool made = false;
    for (QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories); files.hasNext();)
        made = files.next().endsWith(QStringLiteral(".pdf")) || made;
    if (!made)
        std::fprintf(stderr, "%s\n", qPrintable(state.statusMessage()));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    if (!made)
        std::fprintf(stderr, "The report wrote no PDF.\n");
    return made;
}

// One round of a road; false when a step did not come to its end.
bool runRound(const QString &road, ZorvelViewerPage &page, const QStringList &photos, const QString &package,
    const QString &scratch)
{
    ZorvelViewerPageState &state = page.state();
    if (road == u"dialog") {
        for (int index = 0; index < kDialogOpens; ++index) {
            QCoro::Task<> choosing = state.chooseFile();
            if (!answerFileDialog(page, QStringLiteral("viewer-open-file-dialog"), {}))
                return false;
            awaitBlocking(std::move(choosing));
            settle();
        }
        return true;
    }
    if (road == u"mixed") {
        if (!openThroughDialog(page, package))
            return false;
        waitForWorkers();
        if (!saveLocalRevision(page, QDir(scratch).filePath(QStringLiteral("revizija.zorvel")))
            || !exportReport(page, QDir(scratch).filePath(QStringLiteral("porocila"))))
            return false;
        for (int index = 0; index < kMixedPhotos; ++index) {
            if (!openThroughDialog(page, photos[index]))
                return false;
        }
        return true;
    }
    for (const QString &path : road == u"photos" ? photos : QStringList{package}) {
        awaitBlocking(state.openPath(path));
        if (road == u"package") {
            // The unorganized grid's thumbnails first, then the first photo, as a user picks it.
            waitForWorkers();
            if (const auto opened = state.workingCopy().package; opened && !opened->captures.isEmpty())
                awaitBlocking(state.selectCapture(opened->captures.first()));
        }
        if (!waitForShownPhoto(page)) {
            std::fprintf(stderr, "%s shows no photo: %s\n", qPrintable(path), qPrintable(state.statusMessage()));
            return false;
        }
    }
    return true;
}

// Child mode: one road over the inputs in `folder`, printing "before-kib", "before-heap",
// "round-I-kib" and "round-I-heap" lines.
int measure(const QString &road, const QString &folder, int rounds)
{
    QTemporaryDir data;
    qputenv("LOCALAPPDATA", QFile::encodeName(data.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(data.filePath(QStringLiteral("config"))));
    const QString scratch = data.filePath(QStringLiteral("work"));
    QDir().mkpath(QDir(scratch).filePath(QStringLiteral("porocila")));
    auto environment = std::make_shared<CountingEnvironment>();
    auto page = std::make_unique<ZorvelViewerPage>(ZorvelViewerPage::Values{}, nullptr, environment);
    page->resize(1440, 900);
    page->show();
    if (!QTest::qWaitForWindowExposed(page.get()))
        return 3;
    waitForWorkers();
    // The same rest as after the rounds: what start-up freed given back first.
    viewerReturnFreedMemory();
    std::printf("before-kib %lld\nbefore-heap %lld\n", static_cast<long long>(bench_support::statusKilobytes("VmRSS:")),
        static_cast<long long>(bench_support::liveHeapKilobytes()));

    QStringList photos;
    for (int index = 0; index < kPhotoCount; ++index)
        photos.append(QDir(folder).filePath(QStringLiteral("photos/photo-%1.jpg").arg(index + 1)));
    const QString package = QDir(folder).filePath(QStringLiteral("package/large.zorvel"));
    for (int round = 1; round <= rounds; ++round) {
        if (!runRound(road, *page, photos, package, scratch))
            return 4;
        waitForWorkers();
        const int releases = environment->releases;
        if (road != u"dialog" && !closeEveryTab(*page))
            return 5;
        if (road == u"dialog") {
            // The page's rest, as after the other roads: its kept file dialogs go, then the freed memory.
            page->state().dropKeptFileDialogs();
            settle();
            environment->returnFreedMemory();
        }
        printAtRest(qPrintable(QStringLiteral("round-%1").arg(round)), *environment, releases);
    }
    if (qEnvironmentVariableIntValue("ZORVEL_BENCH_END_AT_REST") == 1)
        std::_Exit(0);
    page.reset();
    waitForWorkers();
    return 0;
}

void writePhotos(const QString &folder)
{
    // Four pictures, each written five times with a comment of its own, so that no two files are the
    // same bytes.
    QList<QByteArray> pictures;
    for (int seed = 1; seed <= 4; ++seed)
        pictures.append(bench_support::photoLikeJpeg(seed, kPhotoSize.width(), kPhotoSize.height()));
    for (int index = 0; index < kPhotoCount; ++index) {
        QFile file(QDir(folder).filePath(QStringLiteral("photo-%1.jpg").arg(index + 1)));
        if (!file.open(QIODevice::WriteOnly) || file.write(bench_support::withComment(pictures[index % 4], index)) < 0)
            qFatal("cannot write the benchmark photos");
    }
}

// Runs one road in a child and prints its figures; true when every round is within the goals.
bool runRoad(const char *self, const char *road, const QString &inputs, int rounds)
{
    const QHash<QByteArray, double> figures = bench_support::figuresOfChild(
        self, QStringLiteral("--measure=%1,%2,%3").arg(QLatin1String(road)).arg(rounds).arg(inputs));
    const auto figure = [&](int round, const char *kind) {
        const QByteArray name = round == 0 ? QByteArray("before") : QByteArray("round-") + QByteArray::number(round);
        return figures.value(name + '-' + kind, -1);
    };
    const double before = figure(0, "kib");
    if (before <= 0 || figure(rounds, "kib") <= 0) {
        std::printf("%-8s FAILED (the child did not finish)\n", road);
        return false;
    }
    std::printf("%-8s before the first open: RSS %7.1f MiB, live heap %6.1f MiB\n", road, before / 1024,
        figure(0, "heap") / 1024);
    double worst = 0;
    double heapDrift = 0;
    for (int round = 1; round <= rounds; ++round) {
        const double after = figure(round, "kib");
        const double heap = figure(round, "heap");
        worst = std::max(worst, after / before);
        if (round > 2)
            heapDrift = std::max(heapDrift, std::abs(heap - figure(2, "heap")));
        std::printf("%-8s round %2d: RSS at rest %7.1f MiB, %.3fx of before; live heap %6.1f MiB, %+7.0f KiB on the "
                    "round before\n",
            road, round, after / 1024, after / before, heap / 1024, heap - figure(round - 1, "heap"));
    }
    const double growth = rounds > 2 ? (figure(rounds, "heap") - figure(2, "heap")) / (rounds - 2) : 0;
    // The resident goal is the closed tabs' (photos and package); the file dialog and the other work
    // leave what they load (the report's fonts and worker) for the next time.
    const bool residentGoal = qstrcmp(road, "photos") == 0 || qstrcmp(road, "package") == 0;
    std::printf("%-8s worst RSS %.3fx of before%s; live heap after round 2: %+.0f KiB a round, at most %.0f KiB "
                "from round 2's (goal: at most %d KiB)\n",
        road, worst, residentGoal ? qPrintable(QStringLiteral(" (goal: at most %1x)").arg(kGoal)) : "", growth,
        heapDrift, kHeapDriftGoalKiB);
    return (!residentGoal || worst <= kGoal) && heapDrift <= kHeapDriftGoalKiB;
}

} // namespace

int main(int argc, char **argv)
{
    // As the viewer's main does, before any thread starts.
    viewerKeepFreedMemoryForReuse();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    QString road;
    QString input;
    int rounds = 0;
    QMap<QString, int> roadRounds{{QStringLiteral("photos"), 5}, {QStringLiteral("package"), 30},
        {QStringLiteral("dialog"), 6}, {QStringLiteral("mixed"), 8}};
    QStringList roads{QStringLiteral("photos"), QStringLiteral("package"), QStringLiteral("dialog"),
        QStringLiteral("mixed")};
    QString inputs;
    for (int index = 1; index < argc; ++index) {
        const QString argument = QString::fromLocal8Bit(argv[index]);
        const QString value = argument.section(u'=', 1);
        const QString option = argument.section(u'=', 0, 0);
        if (option == u"--measure") {
            road = value.section(u',', 0, 0);
            rounds = value.section(u',', 1, 1).toInt();
            input = value.section(u',', 2);
        } else if (option == u"--roads") {
            roads = value.split(u',', Qt::SkipEmptyParts);
        } else if (option == u"--inputs") {
            inputs = value;
        } else if (option.startsWith(u"--") && option.endsWith(u"-rounds")) {
            const QString name = option.mid(2).chopped(7);
            roadRounds[name == u"photo" ? QStringLiteral("photos") : name] = value.toInt();
        }
    }

    QApplication application(argc, argv);
    if (!road.isEmpty()) {
        registerBundledFonts();
        raiseViewerImageAllocationLimit();
        return measure(road, input, rounds);
    }

    QTemporaryDir work;
    const QDir folder(inputs.isEmpty() ? work.path() : inputs);
    QElapsedTimer built;
    built.start();
    const QString photoFolder = folder.filePath(QStringLiteral("photos"));
    const QString packageFolder = folder.filePath(QStringLiteral("package"));
    QString package = QDir(packageFolder).filePath(QStringLiteral("large.zorvel"));
    if (!QFile::exists(QDir(photoFolder).filePath(QStringLiteral("photo-%1.jpg").arg(kPhotoCount)))) {
        QDir().mkpath(photoFolder);
        writePhotos(photoFolder);
    }
    if (!QFile::exists(package)) {
        QDir().mkpath(packageFolder);
        package = bench_support::buildLargePackage(packageFolder, kPackagePhotos, kPackagePhotoSize);
    }
    std::printf("Inputs ready in %.1f s: %d photos of %d x %d, a package of %d photos of %d x %d (%.0f MB)\n",
        double(built.elapsed()) / 1000, kPhotoCount, kPhotoSize.width(), kPhotoSize.height(), kPackagePhotos,
        kPackagePhotoSize.width(), kPackagePhotoSize.height(), double(QFileInfo(package).size()) / 1e6);

    bool within = true;
    for (const QString &name : std::as_const(roads))
        within = runRoad(argv[0], qPrintable(name), folder.path(), roadRounds.value(name, 5)) && within;
    return within ? 0 : 1;
}
