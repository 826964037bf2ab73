// Publishing the open cloud project of about 700 MB (200 photo-like JPEGs) from the page, with the
// zorvel-devcloud program run as its own process, each against a baseline measured in the same run:
//   - the sketch-edit road, from Ctrl+S to the committed revision shown in the tab, against the
//     edited-package writer alone writing a revision of the same package;
//   - a folder rename, from its publish until the new head is shown, against one reader open of the
//     same file.
// Then the peak memory of the viewer during the sketch-edit road above the open project's idle, in a
// child process, for the large project and for one of about 70 MB (20 photos). The ratios and the
// memory figures are the benchmarks' counters.
//
//   bench_cloud_publish [--devcloud=PATH] [--photos=N] [benchmark flags]
//   bench_cloud_publish --memory=URL,ANON_KEY,EMAIL,PASSWORD,PROJECT_ID   (used by the memory measurement)

#include "bench/devcloud_process.h"
#include "bench/large_package.h"
#include "bench/process_memory.h"
#include "bench/ui_stall.h"
#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_endpoint_policy.h"
#include "cloud/viewer_cloud_service.h"
#include "contract/viewer_worker_pool.h"
#include "resources/bundled_fonts.h"
#include "src/package/package_reader.h"
#include "src/package/viewer_edited_package_service.h"
#include "src/settings/viewer_settings_store.h"
#include "src/structure/viewer_project_structure_editor.h"
#include "src/workspace/viewer_page.h"
#include "src/workspace/viewer_page_environment.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

const QString kLargeProject = QStringLiteral("velik-projekt");
const QString kSmallProject = QStringLiteral("majhen-projekt");
const QString kSavedText = QStringLiteral("Spremembe so shranjene v Cloud.");
const QString kCommittedText = QStringLiteral("Spremembe so objavljene. Preverjam shranjeno Cloud revizijo…");

using Server = DevCloudProcessServer;

// The page's surroundings with timers that never come due while the benchmark runs, and its
// settings in `folder`.
class StillEnvironment : public ViewerPageEnvironment
{
public:
    explicit StillEnvironment(QString folder) : m_folder(std::move(folder)) {}
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override { return nominal * 1000; }
    std::unique_ptr<ViewerSettingsStore> makeSettingsStore() override
    {
        return std::make_unique<ViewerSettingsStore>(m_folder);
    }

private:
    QString m_folder;
};

// Runs the event loop until `done` holds; ends the program when it never does within ten minutes.
void runUntil(const std::function<bool()> &done, const char *what)
{
    bench_support::runEventsUntil(done, 600000, what);
}

// A signed-in service of the demo account whose data and cache lie below `folder`.
std::shared_ptr<ViewerCloudService> signedIn(const Server &server, const QString &folder)
{
    ViewerCloudProjectSettings settings;
    settings.projectUrl = server.url;
    settings.anonKey = server.anonKey;
    settings.endpointPolicy = ViewerCloudEndpointPolicy::withLoopback();
    auto gateway = awaitBlocking(ViewerCloudConfiguration::initialize(true, folder + QStringLiteral("/data"), settings));
    auto cloud = std::dynamic_pointer_cast<ViewerCloudService>(gateway);
    if (!cloud)
        qFatal("No cloud service.");
    const QString cache = folder + QStringLiteral("/cache");
    cloud->setCacheDirectoryProvider([cache] { return cache; });
    if (!awaitBlocking(cloud->signIn(server.email, server.password)))
        qFatal("Cannot sign in to devcloud.");
    runUntil([&] { return cloud->account() && cloud->account()->isVerified(); }, "the verified session");
    return cloud;
}

// The page over `cloud` with the tab on the head of `projectId` in editor mode, opened from the
// library as a card does.
class PublishingPage
{
public:
    PublishingPage(const std::shared_ptr<ViewerCloudService> &cloud, const QString &settingsFolder,
        const QString &projectId)
        : m_projectId(projectId)
    {
        ZorvelViewerPage::Values values;
        values.cloudService = cloud;
        m_page = std::make_unique<ZorvelViewerPage>(
            std::move(values), nullptr, std::make_shared<StillEnvironment>(settingsFolder));
        m_page->resize(1400, 900);
        m_page->show();
        QObject::connect(&state(), &ZorvelViewerPageState::statusChanged, &state(), [this](const QString &message) {
            if (message == kSavedText)
                m_saved = true;
            if (message == kCommittedText && m_timeline.isValid())
                m_committedNs = m_timeline.nsecsElapsed();
            if (m_timeline.isValid() && m_printTimeline)
                std::printf("  %8.2f s  %s\n", double(m_timeline.nsecsElapsed()) / 1e9, qPrintable(message));
        });
        runUntil([&] { return state().currentCloudProject(projectId) && !state().busy(); }, "the library");
        state().openCloudProject(*state().currentCloudProject(projectId));
        runUntil([&] { return isShowingHead(); }, "the opened project");
    }

    ZorvelViewerPage &page() { return *m_page; }
    ZorvelViewerPageState &state() { return m_page->state(); }
    const ViewerTabState &tab() { return state().workingCopy(); }

    // The tab shows the head of the project's library record, nothing runs.
    bool isShowingHead()
    {
        const std::optional<ViewerCloudProject> record = state().currentCloudProject(m_projectId);
        return record && !state().busy() && state().sessions().size() == 1 && tab().package
            && tab().package->sha256 == record->latest.sha256 && tab().capture;
    }

    void enterEditorMode()
    {
        if (!tab().editorMode)
            state().toggleEditorMode();
        if (!state().activeEditor())
            qFatal("No editor.");
    }

    // A line on the shown photo, one step lower each time.
    void drawLine()
    {
        enterEditorMode();
        ViewerEditController *editor = state().activeEditor();
        const double y = 0.1 + 0.001 * (m_lines++ % 800);
        editor->setTool(ViewerEditorTool::line);
        editor->beginLineDraft({ 0.2, y });
        editor->updateLineDraft({ 0.6, y });
        if (!editor->commitLineDraft())
            qFatal("The line was not drawn.");
    }

    // Nanoseconds from the last Ctrl+S to the revision committed by the back end (the page's status
    // says so), before the tab is brought onto it.
    qint64 committedNs() const { return m_committedNs; }

    // Ctrl+S and the wait for the committed revision in the tab; with `timeline`, every status on
    // the way with its time since the key press.
    void pressCtrlSAndWait(bool timeline = false)
    {
        m_saved = false;
        m_committedNs = -1;
        m_printTimeline = timeline;
        m_timeline.start();
        m_page->setFocus();
        QTest::keyClick(m_page.get(), Qt::Key_S, Qt::ControlModifier);
        runUntil([&] { return m_saved && isShowingHead() && !state().hasDirtyEdits(); }, "the published edit");
        m_timeline.invalidate();
    }

    // A folder that can be renamed: the first below the root, created and published when there is none.
    QString renamableFolder()
    {
        for (const ZorvelFolder &folder : tab().package->folders)
            if (!folder.isProjectRoot)
                return folder.id;
        enterEditorMode();
        if (!state().canStartStructureEdit(QStringLiteral("Ustvarjanje map")))
            qFatal("A folder edit was refused: %s", qPrintable(state().statusMessage()));
        const QString before = tab().package->sha256;
        const ViewerProjectStructureDraft draft
            = ViewerProjectStructureEditor().createFolder(QStringLiteral("Pritličje"), *tab().package);
        state().publishStructureDraft(draft, QStringLiteral("Ustvarjam mapo…"), QStringLiteral("Mapa je ustvarjena."));
        runUntil([&] { return isShowingHead() && tab().package->sha256 != before; }, "the created folder's head");
        return draft.focusId;
    }

    // Renames the project's first folder and waits until the new head is shown.
    void renameFolderAndWait(const QString &name)
    {
        enterEditorMode();
        if (!state().canStartStructureEdit(QStringLiteral("Preimenovanje mape")))
            qFatal("A folder edit was refused: %s", qPrintable(state().statusMessage()));
        const QString before = tab().package->sha256;
        const QString folderId = renamableFolder();
        const ViewerProjectStructureDraft draft = ViewerProjectStructureEditor().renameFolder(folderId, name, *tab().package);
        state().publishStructureDraft(draft, QStringLiteral("Preimenujem mapo…"), QStringLiteral("Mapa je preimenovana."));
        runUntil([&] { return isShowingHead() && tab().package->sha256 != before; }, "the renamed folder's head");
        bool renamed = false;
        for (const ZorvelFolder &folder : tab().package->folders)
            renamed = renamed || (folder.id == folderId && folder.name == name);
        if (!renamed)
            qFatal("The head does not hold the new name.");
    }

private:
    QString m_projectId;
    std::unique_ptr<ZorvelViewerPage> m_page;
    bool m_saved = false;
    int m_lines = 0;
    QElapsedTimer m_timeline;
    bool m_printTimeline = false;
    qint64 m_committedNs = -1;
};

Server g_server;
QString g_work;
std::shared_ptr<ViewerCloudService> g_cloud;
PublishingPage *g_page = nullptr;
// Mean seconds of the baselines, for the counters of the roads measured after them.
double g_writerSeconds = 0;
double g_openSeconds = 0;

// The edited-package writer alone: a revision of the tab's package with the shown photo's document
// one revision on, as the road writes it.
void BM_EditedPackageWriter(benchmark::State &state)
{
    const std::shared_ptr<const ViewerProjectPackage> package = g_page->tab().package;
    const ViewerCapture &focus = *g_page->tab().capture;
    const MeasurementDocument edited
        = focus.capture.document.copyWith({ .revision = focus.capture.document.revision + 1 });
    const QMap<QString, MeasurementDocument> documents { { focus.capture.id, edited } };
    qint64 nanoseconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        ViewerEditedPackageOverrides overrides;
        overrides.capturesOverride = package->captures;
        const ViewerEditedPackageService writer;
        const auto artifact = awaitBlocking(writer.create(package, documents, focus.capture.id, std::move(overrides)));
        nanoseconds += timer.nsecsElapsed();
        state.PauseTiming();
        awaitBlocking(artifact->dispose());
        state.ResumeTiming();
    }
    g_writerSeconds = double(nanoseconds) / 1e9 / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * QFileInfo(package->path).size());
}

// Ctrl+S after a drawn line until the tab shows the committed revision, printing the statuses on the
// way; against the writer alone: "x_writer_commit" until the back end committed the revision,
// "x_writer" until the tab is on it.
void BM_SketchEditRoad(benchmark::State &state)
{
    qint64 nanoseconds = 0;
    qint64 committedNanoseconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        g_page->drawLine();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        g_page->pressCtrlSAndWait(true);
        nanoseconds += timer.nsecsElapsed();
        if (g_page->committedNs() < 0)
            qFatal("The revision was never reported committed.");
        committedNanoseconds += g_page->committedNs();
    }
    const double seconds = double(nanoseconds) / 1e9 / double(state.iterations());
    const double committedSeconds = double(committedNanoseconds) / 1e9 / double(state.iterations());
    if (g_writerSeconds > 0) {
        state.counters["x_writer"] = seconds / g_writerSeconds;
        state.counters["x_writer_commit"] = committedSeconds / g_writerSeconds;
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(g_page->tab().package->path).size());
}

// One reader open of the head's file.
void BM_ReaderOpen(benchmark::State &state)
{
    const QString file = g_page->tab().package->path;
    qint64 nanoseconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto package = awaitBlocking(ZorvelViewerPackageReader().open(file));
        nanoseconds += timer.nsecsElapsed();
        state.PauseTiming();
        awaitBlocking(package->dispose());
        state.ResumeTiming();
    }
    g_openSeconds = double(nanoseconds) / 1e9 / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * QFileInfo(file).size());
}

// A folder rename from its publish until the tab shows the new head; "x_open" against one reader
// open of the same file.
void BM_FolderRenameRoad(benchmark::State &state)
{
    int round = 0;
    qint64 nanoseconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        g_page->renamableFolder();
        g_page->enterEditorMode();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        g_page->renameFolderAndWait(QStringLiteral("Pritličje %1").arg(++round));
        nanoseconds += timer.nsecsElapsed();
    }
    const double seconds = double(nanoseconds) / 1e9 / double(state.iterations());
    if (g_openSeconds > 0)
        state.counters["x_open"] = seconds / g_openSeconds;
    state.SetBytesProcessed(state.iterations() * QFileInfo(g_page->tab().package->path).size());
}

double roadPeakAboveIdleMiB(const QString &projectId, double *idleMiB);

// The viewer's peak memory of the sketch-edit road above the open project's idle, in child
// processes: the large project, the small one and their difference, in MiB.
void BM_SketchEditRoadPeakMemory(benchmark::State &state)
{
    double large = -1;
    double small = -1;
    double largeIdle = 0;
    double smallIdle = 0;
    for (auto _ : state) {
        large = roadPeakAboveIdleMiB(kLargeProject, &largeIdle);
        small = roadPeakAboveIdleMiB(kSmallProject, &smallIdle);
    }
    if (large < 0 || small < 0) {
        state.SkipWithError("a memory child failed");
        return;
    }
    state.counters["large_MiB"] = large;
    state.counters["small_MiB"] = small;
    state.counters["diff_MiB"] = large - small;
    state.counters["large_idle_MiB"] = largeIdle;
}

BENCHMARK(BM_EditedPackageWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SketchEditRoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReaderOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FolderRenameRoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SketchEditRoadPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Resets the peak resident size to the current one; false where the kernel does not allow it.
bool resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Child mode: the page on the project, a drawn line; the resident size then, and the peak of Ctrl+S
// until the committed revision is shown, in KiB.
int measureMemory(const QString &argument)
{
    const QStringList values = argument.split(u',');
    if (values.size() != 5)
        return 2;
    const Server server { values[0], values[1], values[2], values[3] };
    QTemporaryDir folder;
    const std::shared_ptr<ViewerCloudService> cloud = signedIn(server, folder.path());
    qint64 idle = 0;
    qint64 peak = 0;
    {
        PublishingPage page(cloud, folder.path(), values[4]);
        page.drawLine();
        // Settle the worker threads and caches the open left behind before the idle figure.
        for (int round = 0; round < 3; ++round)
            QCoreApplication::processEvents();
        if (!resetPeakMemory())
            return 3;
        idle = bench_support::statusKilobytes("VmRSS:");
        page.pressCtrlSAndWait();
        peak = bench_support::statusKilobytes("VmHWM:");
    }
    awaitBlocking(cloud->dispose());
    waitForViewerWorkers();
    std::printf("%lld %lld\n", static_cast<long long>(idle), static_cast<long long>(peak));
    return 0;
}

// The above-idle peak in MiB of the road in a child process; negative when the child failed.
double roadPeakAboveIdleMiB(const QString &projectId, double *idleMiB)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--memory=")
            + QStringList { g_server.url, g_server.anonKey, g_server.email, g_server.password, projectId }.join(u',') });
    child.waitForFinished(-1);
    const QList<QByteArray> values = child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    if (child.exitCode() != 0 || values.size() != 2) {
        std::fprintf(stderr, "The memory child failed (%d): %s\n", child.exitCode(),
            child.readAllStandardError().right(2000).constData());
        return -1;
    }
    *idleMiB = values[0].toDouble() / 1024.0;
    return (values[1].toDouble() - values[0].toDouble()) / 1024.0;
}

void startServer(QProcess &server, const QString &program)
{
    g_server = startDevCloudProcess(server, program);
}

// A package of `photos` photos under `projectId`, created as a cloud project of the demo account.
qint64 createProject(const QString &projectId, const QString &name, int photos)
{
    const QString folder = QDir(g_work).filePath(projectId);
    QDir().mkpath(folder);
    const QString file = bench_support::buildLargePackage(folder, photos, std::nullopt, projectId);
    const auto opened = ZorvelViewerPackageReader::openBlocking(file);
    const qint64 bytes = QFileInfo(file).size();
    awaitBlocking(g_cloud->createProjectPackage(bytes, file, projectId, name, Timestamp::now(), opened->sha256));
    awaitBlocking(opened->dispose());
    QFile::remove(file);
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerBundledFonts();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QString devcloud = builtDevCloudProgram();
    int photos = 200;
    std::vector<char *> benchmarkArgs { argv[0] };
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument.startsWith(u"--memory="))
            return measureMemory(argument.mid(9));
        if (argument.startsWith(u"--devcloud="))
            devcloud = argument.mid(11);
        else if (argument.startsWith(u"--photos="))
            photos = argument.mid(9).toInt();
        else
            benchmarkArgs.push_back(argv[i]);
    }

    QTemporaryDir work;
    g_work = work.path();
    // Session files and settings stay in the work folder, for this process and the children.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.filePath(QStringLiteral("config"))));
    QProcess server;
    startServer(server, devcloud);
    g_cloud = signedIn(g_server, work.filePath(QStringLiteral("client")));
    const qint64 largeBytes = createProject(kLargeProject, QStringLiteral("Velik projekt"), photos);
    const qint64 smallBytes = createProject(kSmallProject, QStringLiteral("Majhen projekt"), qMax(1, photos / 10));
    std::printf("Projects: %d photos, %.1f MB and %d photos, %.1f MB; cores: %d\n", photos, double(largeBytes) / 1e6,
        qMax(1, photos / 10), double(smallBytes) / 1e6, QThread::idealThreadCount());

    benchmark::ConsoleReporter reporter;
    {
        PublishingPage page(g_cloud, work.filePath(QStringLiteral("settings")), kLargeProject);
        g_page = &page;
        int benchmarkArgc = int(benchmarkArgs.size());
        benchmark::Initialize(&benchmarkArgc, benchmarkArgs.data());
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        g_page = nullptr;
    }

    awaitBlocking(g_cloud->dispose());
    g_cloud.reset();
    waitForViewerWorkers();
    QThreadPool::globalInstance()->waitForDone();
    server.terminate();
    server.waitForFinished();
    return 0;
}
