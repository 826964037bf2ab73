// The covers of 1,000 cloud projects whose selections all have images, loaded after a refresh by a
// page with a fake gateway over the real cover store and card-image files in a temporary folder.
// BM_FirstCoverLoad starts from an empty store (every card image is loaded and stored);
// BM_UnchangedCoverLoad loads again with nothing changed. Prints the second against the first
// (goal: at most 0.5x) and the files the unchanged load wrote (goal: none).
// Run: build/bench/bench_project_covers [benchmark flags]

#include "bench/bench_widgets_main.h"
#include "bench/cloud_bench_records.h"
#include "bench/ratio_reporter.h"
#include "contract/viewer_memory_policy.h"
#include "src/settings/viewer_settings_store.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/fake_cloud_gateway.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <memory>

namespace {

constexpr int kProjects = 1000;
const QString kOwner = QStringLiteral("00000000-0000-4000-8000-000000000001");

void settle()
{
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The page's surroundings without a periodic refresh (a refresh starts a cover load of its own) and
// with its settings in the run's folder.
class QuietEnvironment : public ViewerPageEnvironment
{
public:
    explicit QuietEnvironment(QString folder) : m_folder(std::move(folder)) {}
    std::chrono::milliseconds duration(std::chrono::milliseconds) const override { return std::chrono::hours(24); }
    std::unique_ptr<ViewerSettingsStore> makeSettingsStore() override
    {
        return std::make_unique<ViewerSettingsStore>(m_folder);
    }

private:
    QString m_folder;
};

// The page, its gateway and the projects, made once for the run.
struct Setup
{
    QTemporaryDir data;
    std::shared_ptr<FakeCloudGateway> gateway = std::make_shared<FakeCloudGateway>();
    std::unique_ptr<ZorvelViewerPage> page;
    QList<ViewerCloudProject> projects;
    ViewerCloudAccount account { kOwner, QStringLiteral("ana@primer.si"), ViewerSessionVerification::verified };
    QString storeRoot;

    Setup()
    {
        qputenv("LOCALAPPDATA", data.path().toUtf8());
        const QByteArray jpeg = cardSizedJpeg(QColor(120, 150, 90), 82);
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(jpeg, QCryptographicHash::Sha256).toHex());
        for (int index = 0; index < kProjects; ++index) {
            const QString id = QStringLiteral("project-%1").arg(index, 4, 10, QLatin1Char('0'));
            ViewerCloudProject project = singleRevisionProject(id, id + QStringLiteral("-r"),
                QStringLiteral("Projekt ") + id, kOwner,
                QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex()));
            ViewerCloudProjectCardImageMetadata image;
            image.assetId = QStringLiteral("asset-") + id;
            image.userId = kOwner;
            image.projectId = id;
            image.captureId = QStringLiteral("capture-1");
            image.byteLength = jpeg.size();
            image.sha256 = digest;
            image.mediaType = QStringLiteral("image/jpeg");
            image.width = 720;
            image.height = 405;
            image.variantVersion = 1;
            image.generation = 1;
            image.selectedAt = Timestamp::now();
            project.cardImageSelection = ViewerCloudProjectCardImageSelection::fromImage(image);
            projects.append(project);
            gateway->cardImages.insert(image.assetId, ViewerCloudProjectCardImage { image, jpeg });
        }
        // The page's own refresh loads the library; card images only once the benchmark asks.
        gateway->library.projects = projects;
        gateway->setAccount(account);
        ZorvelViewerPage::Values values;
        values.cloudService = gateway;
        page = std::make_unique<ZorvelViewerPage>(
            std::move(values), nullptr, std::make_shared<QuietEnvironment>(data.path()));
        page->resize(1440, 900);
        settle();
        awaitBlocking(page->state().refreshCloudProjects());
        settle();
        gateway->realService = true;
        storeRoot = page->state().projectCoverStore().rootDirectory();
    }

    void load()
    {
        awaitBlocking(page->state().loadStoredProjectCovers(projects, account));
    }

    // Every file below the store's root: its inode, size and modification time in nanoseconds (a
    // file put in place by a rename gets a new inode).
    QHash<QString, std::array<qint64, 3>> files() const
    {
        QHash<QString, std::array<qint64, 3>> found;
        QDirIterator it(storeRoot, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat status {};
            if (::stat(QFile::encodeName(path).constData(), &status) == 0)
                found.insert(path, { qint64(status.st_ino), qint64(status.st_size),
                    qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec });
        }
        return found;
    }
};

Setup &setup()
{
    static Setup shared;
    return shared;
}

int g_filesWritten = -1;
int g_coversShown = 0;

void BM_FirstCoverLoad(benchmark::State &state)
{
    Setup &s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        QDir(s.storeRoot).removeRecursively();
        state.ResumeTiming();
        s.load();
    }
    g_coversShown = int(s.page->state().cloudLibrarySectionValues().covers.size());
}
BENCHMARK(BM_FirstCoverLoad)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_UnchangedCoverLoad(benchmark::State &state)
{
    Setup &s = setup();
    s.load();
    const auto before = s.files();
    for (auto _ : state)
        s.load();
    const auto after = s.files();
    int written = 0;
    for (auto file = after.cbegin(); file != after.cend(); ++file)
        written += !before.contains(file.key()) || before.value(file.key()) != file.value() ? 1 : 0;
    g_filesWritten = written;
}
BENCHMARK(BM_UnchangedCoverLoad)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    viewerKeepFreedMemoryForReuse();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!registerBundledFonts())
        std::fprintf(stderr, "The bundled fonts did not all load.\n");
    benchmark::Initialize(&argc, argv);
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double first = reporter.seconds("BM_FirstCoverLoad");
    const double unchanged = reporter.seconds("BM_UnchangedCoverLoad");
    if (first > 0 && unchanged > 0) {
        bench_support::atMost(unchanged / first, 0.5);
        std::printf("unchanged load: %.3fx of the first load (goal at most 0.5x)\n", unchanged / first);
    }
    bench_support::meetsGoal(g_filesWritten == 0);
    std::printf("covers shown after the first load: %d of %d\n", g_coversShown, kProjects);
    std::printf("files written by the unchanged loads: %d (goal: none)\n", g_filesWritten);
    benchmark::Shutdown();
    setup().page.reset();
    waitForViewerWorkers();
    QThreadPool::globalInstance()->waitForDone();
    return bench_support::goalExitCode();
}
