// The viewer's resident memory at rest once every tab has closed, against the same figure before the
// first open, each road in a child process that runs as the viewer does (its memory policy from the
// start of main, the real page on the offscreen platform, the application's own page environment):
//   photos    20 photos (3000 x 2000 JPEG) opened as tabs, each shown, then all closed; 5 rounds
//   package   a package of 120 photos (3600 x 2700 JPEG, about 400 MB) opened, its grid of photos
//             drawn, its first photo shown, and closed; 30 rounds
// "At rest": the page's events handled, the workers idle and the memory the page gives back after
// its last tab closed given back. Goal: after every round within 1.3x of before.
//
//   bench_closed_tabs_memory [--photo-rounds=N] [--package-rounds=N] [--inputs=FOLDER]
// With --inputs the photos and the package are made in FOLDER, or taken from it when they are there
// (photos/photo-1.jpg …, package/large.zorvel; for trying the same roads in the viewer by hand).
//   bench_closed_tabs_memory --measure=ROAD,ROUNDS,PATH   (the child; ROAD photos or package)

#include "bench/large_package.h"
#include "bench/process_memory.h"
#include "contract/viewer_memory_policy.h"
#include "contract/viewer_worker_pool.h"
#include "rendering/viewer_image_decoder.h"
#include "resources/bundled_fonts.h"
#include "src/editor/zorvel_viewer_canvas.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <cstdio>

namespace {

constexpr int kPhotoCount = 20;
constexpr QSize kPhotoSize(3000, 2000);
constexpr int kPackagePhotos = 120;
constexpr QSize kPackagePhotoSize(3600, 2700);
constexpr double kGoal = 1.3;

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

// At rest after the last tab closed: the page's release given and done, the workers idle.
qint64 restingKiB(const CountingEnvironment &environment, int releasesBefore)
{
    if (!QTest::qWaitFor([&] { return environment.releases > releasesBefore; }, 30000))
        std::fprintf(stderr, "The page gave no memory back after its last tab closed.\n");
    waitForWorkers();
    return bench_support::statusKilobytes("VmRSS:");
}

// Child mode: one road, printing "before-kib N" and "round-I-kib N" lines.
int measure(const QString &road, const QString &input, int rounds)
{
    QTemporaryDir data;
    qputenv("LOCALAPPDATA", QFile::encodeName(data.path()));
    auto environment = std::make_shared<CountingEnvironment>();
    auto page = std::make_unique<ZorvelViewerPage>(ZorvelViewerPage::Values{}, nullptr, environment);
    page->resize(1440, 900);
    page->show();
    if (!QTest::qWaitForWindowExposed(page.get()))
        return 3;
    waitForWorkers();
    // The same rest as after the rounds: what start-up freed given back first.
    viewerReturnFreedMemory();
    std::printf("before-kib %lld\n", static_cast<long long>(bench_support::statusKilobytes("VmRSS:")));

    QStringList photos;
    if (road == u"photos") {
        for (int index = 0; index < kPhotoCount; ++index)
            photos.append(QDir(input).filePath(QStringLiteral("photo-%1.jpg").arg(index + 1)));
    }
    ZorvelViewerPageState &state = page->state();
    for (int round = 1; round <= rounds; ++round) {
        for (const QString &path : road == u"photos" ? photos : QStringList{input}) {
            awaitBlocking(state.openPath(path));
            if (road == u"package") {
                // The unorganized grid's thumbnails first, then the first photo, as a user picks it.
                waitForWorkers();
                if (const auto package = state.workingCopy().package; package && !package->captures.isEmpty())
                    awaitBlocking(state.selectCapture(package->captures.first()));
            }
            if (!waitForShownPhoto(*page)) {
                std::fprintf(stderr, "%s shows no photo: %s\n", qPrintable(path), qPrintable(state.statusMessage()));
                return 4;
            }
        }
        waitForWorkers();
        const int releases = environment->releases;
        if (!closeEveryTab(*page))
            return 5;
        std::printf("round-%d-kib %lld\n", round, static_cast<long long>(restingKiB(*environment, releases)));
    }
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

// Runs one road in a child and prints its figures; true when every round is within the goal.
bool runRoad(const char *self, const char *road, const QString &input, int rounds)
{
    const QHash<QByteArray, double> figures = bench_support::figuresOfChild(
        self, QStringLiteral("--measure=%1,%2,%3").arg(QLatin1String(road)).arg(rounds).arg(input));
    const double before = figures.value("before-kib", -1);
    if (before <= 0 || !figures.contains(QByteArray("round-") + QByteArray::number(rounds) + "-kib")) {
        std::printf("%-8s FAILED (the child did not finish)\n", road);
        return false;
    }
    std::printf("%-8s RSS before the first open %7.1f MiB\n", road, before / 1024);
    double worst = 0;
    for (int round = 1; round <= rounds; ++round) {
        const double after = figures.value(QByteArray("round-") + QByteArray::number(round) + "-kib");
        worst = std::max(worst, after / before);
        std::printf("%-8s round %2d: RSS at rest %7.1f MiB, %.3fx of before\n", road, round, after / 1024, after / before);
    }
    std::printf("%-8s worst %.3fx of before (goal: at most %.1fx)\n", road, worst, kGoal);
    return worst <= kGoal;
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
    int photoRounds = 5;
    int packageRounds = 30;
    QString inputs;
    for (int index = 1; index < argc; ++index) {
        const QString argument = QString::fromLocal8Bit(argv[index]);
        const QString value = argument.section(u'=', 1);
        if (argument.startsWith(u"--measure=")) {
            road = value.section(u',', 0, 0);
            rounds = value.section(u',', 1, 1).toInt();
            input = value.section(u',', 2);
        } else if (argument.startsWith(u"--photo-rounds="))
            photoRounds = value.toInt();
        else if (argument.startsWith(u"--package-rounds="))
            packageRounds = value.toInt();
        else if (argument.startsWith(u"--inputs="))
            inputs = value;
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

    const bool photosWithin = runRoad(argv[0], "photos", photoFolder, photoRounds);
    const bool packageWithin = runRoad(argv[0], "package", package, packageRounds);
    return photosWithin && packageWithin ? 0 : 1;
}
