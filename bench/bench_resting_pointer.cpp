// What a pointer at rest costs: the bundled sample project on a page, the pointer still on a photo tile
// of the tree (its preview card and the marching connector to its marker), on that marker in the
// canvas, on the canvas, on a button and on a recent file's card of the home screen, each against the
// idle window (the pointer on the status line) measured in the same run. Each benchmark runs the event
// loop for a few seconds after the pointer has settled and reports the process's CPU time (all
// threads) per second as its time: "0.050 s" is 5 % of one core. The event loop waits as the viewer's
// does (blocked until something is due), not polling. A rest on the tile or the marker that shows no
// moving connector on the screen is an error of that benchmark, not a figure. The rests on the tile and
// the marker also report the most the connector held in step pictures while it moved.
// The benchmarks run in a child process for each platform and scale: offscreen, and xcb on a private
// Xvfb with openbox where both are installed, each at scales 1, 1.5, 2 and 3 (QT_SCALE_FACTOR); a table
// of every run ends the output. The offscreen screen is as large as the private Xvfb's, so that the
// page fits it at every scale. Goals: the tile and the marker at most 3 % of a core in every run, and
// their step pictures at any scale at most twice those at scale 1 on the same platform; the program
// exits with 1 when a goal is missed.
// ZORVEL_BENCH_REST_MS sets the rest (3 s by default).
// Run: build/bench/bench_resting_pointer [--scales=1,1.5,2,3] [--platforms=offscreen,xcb] [--display=:N]
//      [benchmark flags]     (--display: an X server already running, instead of a private one)
#include "bench/bench_widgets_main.h"
#include "bench/goal_check.h"
#include "bench/ratio_reporter.h"
#include "src/editor/photo_link_connector.h"
#include "src/editor/zorvel_viewer_canvas.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"
#include "tests/support/virtual_x_display.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace {

const int kRestMilliseconds = bench_support::restMilliseconds(3000);
constexpr int kSettleMilliseconds = 600;
const QString kLinkedCapture = QStringLiteral("photo-dnevna-soba-okno");
const QString kLinkedTile = QStringLiteral("capture-") + kLinkedCapture;
// The child run's platform and scale ("offscreen|1.5"); unset in the parent.
constexpr const char *kChildVariable = "ZORVEL_RESTING_POINTER_RUN";
constexpr const char *kSummaryPrefix = "resting-pointer:";
constexpr const char *kPicturesPrefix = "resting-pointer-pictures:";
// Both the private Xvfb's screen and the offscreen one: room for the page (1600 x 1000) at scale 3.
constexpr int kScreenWidth = 5000;
constexpr int kScreenHeight = 3200;

void settle()
{
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The stores of the run (LOCALAPPDATA) and a copy of the sample project.
struct Folders
{
    QTemporaryDir data;
    QTemporaryDir files;
    QString sample;
    Folders()
    {
        qputenv("LOCALAPPDATA", data.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", QDir(data.path()).filePath(QStringLiteral("config")).toUtf8());
        sample = QDir(files.path()).filePath(QStringLiteral("sample-project.zorvel"));
        QFile::copy(builtSampleProject(), sample);
    }
};

Folders &folders()
{
    static Folders shared;
    return shared;
}

// One page for the whole run: the sample project open (or, for the home screen, opened and closed so
// that it stands among the recent files).
std::unique_ptr<ZorvelViewerPage> &pageHolder()
{
    static std::unique_ptr<ZorvelViewerPage> held;
    return held;
}

ZorvelViewerPage &page()
{
    std::unique_ptr<ZorvelViewerPage> &held = pageHolder();
    if (!held) {
        folders();
        held = std::make_unique<ZorvelViewerPage>(ZorvelViewerPage::Values {});
        held->resize(1600, 1000);
        held->show();
        if (!QTest::qWaitForWindowExposed(held.get()))
            std::fprintf(stderr, "The page was not exposed.\n");
        settle();
    }
    return *held;
}

void openSample()
{
    ZorvelViewerPageState &state = page().state();
    if (!state.workingCopy().capture) {
        awaitBlocking(state.openPath(folders().sample));
        settle();
    }
    if (!state.workingCopy().capture)
        std::fprintf(stderr, "The sample project did not open: %s\n", qPrintable(state.statusMessage()));
}

QWidget *widgetNamed(const QString &name)
{
    auto *widget = page().findChild<QWidget *>(name);
    if (!widget || !widget->isVisible())
        std::fprintf(stderr, "No visible widget \"%s\".\n", qPrintable(name));
    return widget;
}

// Moves the pointer onto `target` (its centre, or `at` in it) in small steps, as a hand would.
void restPointerOn(QWidget *target, std::optional<QPoint> at = std::nullopt)
{
    if (!target)
        return;
    const QPoint goal = target->mapTo(&page(), at.value_or(target->rect().center()));
    const QPoint from = goal + QPoint(-40, 10);
    for (int step = 0; step <= 8; ++step) {
        QTest::mouseMove(&page(), from + (goal - from) * step / 8);
        QTest::qWait(16);
    }
}

// The benchmarks whose rest did not show what they measure.
std::set<std::string> &failedBenchmarks()
{
    static std::set<std::string> failed;
    return failed;
}

// The most step-picture bytes the connector held in each connector benchmark.
std::map<std::string, qint64> &pictureBytes()
{
    static std::map<std::string, qint64> bytes;
    return bytes;
}

// Counts the paints of the connector and the most it held in pictures at each (before it paints).
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(PhotoLinkConnector *connector)
        : m_connector(connector)
    {
        if (connector)
            connector->installEventFilter(this);
    }
    int paints = 0;
    qint64 mostPictureBytes = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            mostPictureBytes = std::max<qint64>(mostPictureBytes, m_connector->pictureBytes());
        }
        return false;
    }

private:
    PhotoLinkConnector *m_connector;
};

// Lets the pointer's effects start (hover delays, fades), then times the event loop at rest. With
// `connectorBenchmark` (its name), the rest must show the moving connector painted on the screen.
void timeAtRest(benchmark::State &state, const std::function<void()> &place, const char *connectorBenchmark = nullptr)
{
    for (auto _ : state) {
        place();
        QTest::qWait(kSettleMilliseconds);
        auto *connector = page().findChild<PhotoLinkConnector *>();
        PaintCounter counter(connector);
        QElapsedTimer wall;
        wall.start();
        const double before = processCpuSeconds();
        QEventLoop rest;
        QTimer::singleShot(kRestMilliseconds, &rest, &QEventLoop::quit);
        rest.exec();
        const double cpu = processCpuSeconds() - before;
        const double seconds = wall.nsecsElapsed() / 1e9;
        if (connectorBenchmark) {
            const QRect screen = page().screen() ? page().screen()->geometry() : QRect();
            const QRect band = connector
                ? QRect(connector->mapToGlobal(connector->paintedRegion().boundingRect().topLeft()),
                      connector->paintedRegion().boundingRect().size())
                : QRect();
            // A step of the motion paints at least once a cycle (500 ms).
            if (!connector || !connector->isVisible() || !connector->isMoving() || !screen.contains(band)
                || counter.paints < kRestMilliseconds / 500) {
                failedBenchmarks().insert(connectorBenchmark);
                state.SkipWithError("no moving connector was painted on the screen");
                break;
            }
            pictureBytes()[connectorBenchmark] = std::max<qint64>(counter.mostPictureBytes, connector->pictureBytes());
            state.counters["pictures_kib"] = double(pictureBytes()[connectorBenchmark]) / 1024;
        }
        state.SetIterationTime(cpu / seconds);
        state.counters["core_pct"] = 100 * cpu / seconds;
    }
}

void BM_IdleWindow(benchmark::State &state)
{
    timeAtRest(state, [] {
        openSample();
        restPointerOn(widgetNamed(QStringLiteral("viewer-status-line")));
    });
}

void BM_RestOnTreeTile(benchmark::State &state)
{
    timeAtRest(state, [] {
        openSample();
        restPointerOn(widgetNamed(kLinkedTile));
    }, "BM_RestOnTreeTile");
}

void BM_RestOnMarker(benchmark::State &state)
{
    timeAtRest(state, [] {
        openSample();
        // The canvas's marker that links to the tile's photo: the card and the connector show again.
        auto *canvas = qobject_cast<ZorvelViewerCanvasState *>(widgetNamed(QStringLiteral("viewer-canvas")));
        const std::optional<PhotoLinkHoverData> marker
            = canvas ? canvas->photoLinkForTarget(kLinkedCapture) : std::nullopt;
        if (!marker) {
            std::fprintf(stderr, "No marker links to the tile's photo.\n");
            return;
        }
        restPointerOn(canvas, canvas->mapFromGlobal(marker->globalPosition.toPoint()));
    }, "BM_RestOnMarker");
}

void BM_RestOnCanvas(benchmark::State &state)
{
    timeAtRest(state, [] {
        openSample();
        // Beside the middle, away from the plan's markers.
        QWidget *canvas = widgetNamed(QStringLiteral("viewer-canvas"));
        restPointerOn(canvas, canvas ? std::optional(QPoint(canvas->width() / 6, canvas->height() / 6)) : std::nullopt);
    });
}

void BM_RestOnButton(benchmark::State &state)
{
    timeAtRest(state, [] {
        openSample();
        restPointerOn(widgetNamed(QStringLiteral("viewer-export-menu")));
    });
}

void BM_RestOnCard(benchmark::State &state)
{
    timeAtRest(state, [] {
        ZorvelViewerPageState &pageState = page().state();
        openSample();
        while (!pageState.sessions().isEmpty()) {
            awaitBlocking(pageState.closeSession(0));
            settle();
        }
        QTest::qWait(500);
        const auto shownCard = [] {
            QWidget *found = nullptr;
            for (QWidget *widget : page().findChildren<QWidget *>()) {
                if (widget->objectName().startsWith(QStringLiteral("recent-file-/")) && widget->isVisible())
                    found = widget;
            }
            return found;
        };
        // A folded section of local projects is opened first.
        if (!shownCard()) {
            if (QWidget *toggle = widgetNamed(QStringLiteral("home-section-local-toggle")))
                QTest::mouseClick(toggle, Qt::LeftButton);
            if (!QTest::qWaitFor([&] { return shownCard() != nullptr; }, 2000))
                std::fprintf(stderr, "The local projects did not unfold.\n");
        }
        // The sample's card among the recent files (named by its path as the store keeps it).
        QWidget *card = shownCard();
        if (!card)
            std::fprintf(stderr, "No recent file's card is shown.\n");
        restPointerOn(card);
    });
}

BENCHMARK(BM_IdleWindow)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RestOnTreeTile)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RestOnMarker)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RestOnCanvas)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RestOnButton)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RestOnCard)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

constexpr const char *kNames[]
    = { "BM_IdleWindow", "BM_RestOnTreeTile", "BM_RestOnMarker", "BM_RestOnCanvas", "BM_RestOnButton", "BM_RestOnCard" };
// The pointer on a linked tile or marker keeps the connector moving: at most this share of a core.
constexpr double kConnectorGoalPercent = 3;

// One platform and scale, in this process: the benchmarks, then a line per benchmark for the parent.
int runChild(int argc, char **argv)
{
    bench_support::RatioReporter reporter;
    return runWidgetBenchmarks(argc, argv, &reporter, [&reporter] {
        for (const char *name : kNames) {
            const double share = reporter.seconds(name);
            if (failedBenchmarks().count(name) > 0)
                std::printf("%s %s failed\n", kSummaryPrefix, name);
            else if (share > 0)
                std::printf("%s %s %.2f\n", kSummaryPrefix, name, 100 * share);
        }
        for (const auto &[name, bytes] : pictureBytes())
            std::printf("%s %s %lld\n", kPicturesPrefix, name.c_str(), qlonglong(bytes));
        pageHolder().reset();
    });
}

struct ChildRun
{
    QString platform;
    QString scale;
    std::map<std::string, double> percent;
    std::set<std::string> failed;
    std::map<std::string, qint64> pictureBytes;
};

// Runs the benchmarks in a child for one platform and scale, echoing its output.
std::optional<ChildRun> runPlatform(
    const QString &platform, const QString &scale, const QProcessEnvironment &environment, const QStringList &arguments)
{
    QProcessEnvironment childEnvironment = environment;
    childEnvironment.insert(QString::fromLatin1(kChildVariable), platform + u'|' + scale);
    // The offscreen platform's screen is 800 x 600 unless a configuration file sets it.
    QTemporaryDir configuration;
    if (platform == QLatin1String("offscreen")) {
        const QString path = QDir(configuration.path()).filePath(QStringLiteral("offscreen.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(QStringLiteral("{\"screens\": [{\"name\": \"bench\", \"x\": 0, \"y\": 0, \"width\": %1, "
                                         "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                              .arg(kScreenWidth)
                              .arg(kScreenHeight)
                              .toUtf8())
                < 0) {
            std::printf("The offscreen screen's configuration could not be written.\n");
            return std::nullopt;
        }
        file.close();
        childEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + path);
    } else {
        childEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    }
    childEnvironment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    childEnvironment.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    childEnvironment.remove(QStringLiteral("QT_AUTO_SCREEN_SCALE_FACTOR"));
    QProcess child;
    child.setProcessEnvironment(childEnvironment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    std::printf("\n== %s at scale %s ==\n", qPrintable(platform), qPrintable(scale));
    std::fflush(stdout);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::printf("The run on %s at scale %s failed.\n", qPrintable(platform), qPrintable(scale));
        return std::nullopt;
    }
    ChildRun run { platform, scale, {}, {}, {} };
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    for (const QString &line : output.split(u'\n')) {
        // The console's colour codes may stand before a summary line.
        const qsizetype summary = line.indexOf(QLatin1String(kSummaryPrefix));
        const qsizetype pictures = line.indexOf(QLatin1String(kPicturesPrefix));
        const QStringList fields = line.mid(std::max<qsizetype>(summary, 0)).split(u' ', Qt::SkipEmptyParts);
        if (pictures >= 0) {
            const QStringList picture = line.mid(pictures).split(u' ', Qt::SkipEmptyParts);
            if (picture.size() == 3)
                run.pictureBytes[picture[1].toStdString()] = picture[2].toLongLong();
        } else if (summary >= 0 && fields.size() == 3 && fields[2] == QLatin1String("failed"))
            run.failed.insert(fields[1].toStdString());
        else if (summary >= 0 && fields.size() == 3)
            run.percent[fields[1].toStdString()] = fields[2].toDouble();
        else if (!line.isEmpty())
            std::printf("%s\n", qPrintable(line));
    }
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        return runChild(argc, argv);

    QCoreApplication app(argc, argv);
    QStringList scales { QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2"), QStringLiteral("3") };
    QStringList platforms { QStringLiteral("offscreen"), QStringLiteral("xcb") };
    QStringList forwarded;
    QString givenDisplay;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument.startsWith(QLatin1String("--scales=")))
            scales = argument.mid(9).split(u',', Qt::SkipEmptyParts);
        else if (argument.startsWith(QLatin1String("--platforms=")))
            platforms = argument.mid(12).split(u',', Qt::SkipEmptyParts);
        else if (argument.startsWith(QLatin1String("--display=")))
            givenDisplay = argument.mid(10);
        else
            forwarded << argument;
    }
    std::optional<VirtualXDisplay> display;
    if (platforms.contains(QStringLiteral("xcb")) && givenDisplay.isEmpty()) {
        display.emplace(QStringLiteral("%1x%2x24").arg(kScreenWidth).arg(kScreenHeight));
        if (!display->usable()) {
            std::printf("No Xvfb with openbox and xdotool here: the xcb runs are left out.\n");
            platforms.removeAll(QStringLiteral("xcb"));
        }
    }
    std::vector<ChildRun> runs;
    for (const QString &platform : platforms) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (platform == QLatin1String("xcb") && display)
            environment = display->environment(environment);
        else if (platform == QLatin1String("xcb"))
            environment.insert(QStringLiteral("DISPLAY"), givenDisplay);
        for (const QString &scale : scales) {
            if (std::optional<ChildRun> run = runPlatform(platform, scale, environment, forwarded))
                runs.push_back(std::move(*run));
        }
    }

    std::printf("\nCPU at rest, %% of one core (each run's idle window is its baseline):\n%-20s", "");
    for (const ChildRun &run : runs)
        std::printf(" %13s", qPrintable(run.platform + u' ' + run.scale));
    std::printf("\n");
    bool withinGoal = true;
    int measured = 0;
    for (const char *name : kNames) {
        std::printf("%-20s", name);
        const bool connector = std::string(name) == "BM_RestOnTreeTile" || std::string(name) == "BM_RestOnMarker";
        for (const ChildRun &run : runs) {
            const auto found = run.percent.find(name);
            if (found == run.percent.end()) {
                const bool failed = run.failed.count(name) > 0;
                std::printf(" %13s", failed ? "no connector" : "-");
                // A rest that showed no connector has not met the goal.
                withinGoal = withinGoal && !failed;
                continue;
            }
            const double idle = run.percent.count("BM_IdleWindow") ? run.percent.at("BM_IdleWindow") : 0;
            std::printf(" %5.1f (%+5.1f)", found->second, found->second - idle);
            measured += connector;
            if (connector && found->second > kConnectorGoalPercent)
                withinGoal = false;
        }
        std::printf("\n");
    }
    std::printf("The tile and the marker at most %.0f %% of a core in every run: %s\n", kConnectorGoalPercent,
        measured == 0 ? "not measured" : withinGoal ? "yes" : "no");

    // The step pictures against those of the same platform at scale 1.
    std::printf("\nStep pictures held by the connector, KiB (ratio to scale 1 on the same platform):\n%-20s", "");
    for (const ChildRun &run : runs)
        std::printf(" %13s", qPrintable(run.platform + u' ' + run.scale));
    std::printf("\n");
    bool picturesWithinGoal = true;
    for (const char *name : { "BM_RestOnTreeTile", "BM_RestOnMarker" }) {
        std::printf("%-20s", name);
        for (const ChildRun &run : runs) {
            const auto found = run.pictureBytes.find(name);
            const auto atOne = std::find_if(runs.begin(), runs.end(), [&run](const ChildRun &other) {
                return other.platform == run.platform && other.scale.toDouble() == 1;
            });
            const qint64 base = atOne == runs.end() || !atOne->pictureBytes.count(name) ? 0 : atOne->pictureBytes.at(name);
            if (found == run.pictureBytes.end()) {
                std::printf(" %13s", "-");
                continue;
            }
            const double ratio = base > 0 ? double(found->second) / double(base) : 0;
            std::printf(" %6.0f (%4.2f)", double(found->second) / 1024, ratio);
            if (base > 0 && ratio > 2)
                picturesWithinGoal = false;
        }
        std::printf("\n");
    }
    std::printf("Step pictures at every scale at most twice those at scale 1: %s\n", picturesWithinGoal ? "yes" : "no");
    return measured > 0 && withinGoal && picturesWithinGoal ? 0 : 1;
}
