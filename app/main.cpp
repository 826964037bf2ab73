// The viewer's entry: reads the command line, writes the build identity, takes over what an
// update left to reopen, brings up the optional cloud, and starts the application root.

#include "contract/cancellation_token.h"
#include "contract/viewer_build_info.h"
#include "contract/viewer_memory_policy.h"
#include "app/edit_probe.h"
#include "app/exit_after_first_frame.h"
#include "app/floor_plan_import_probe.h"
#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_service.h"
#include "rendering/viewer_image_decoder.h"
#include "resources/bundled_fonts.h"
#include "resources/bundled_weight_faces.h"
#include "resources/viewer_qt_translations.h"
#include "src/ovrik/viewer_ovrik_bridge_service.h"
#include "src/ovrik/windows_ovrik_bridge.h"
#include "src/ovrik/windows_ovrik_bridge_launch.h"
#include "src/package/owned_temporary_folder.h"
#include "contract/viewer_worker_pool.h"
#include "src/package/package_reader.h"
#include "src/teams/viewer_cloud_teams.h"
#include "src/workspace/viewer_build_identity_store.h"
#include "src/workspace/viewer_launch_request.h"
#include "src/workspace/viewer_session_end.h"
#include "src/workspace/viewer_termination_signals.h"
#include "src/workspace/viewer_window_placement.h"
#include "src/workspace/windows_presentation_controller.h"
#include "src/workspace/zorvel_viewer_app.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"
#include "update/viewer_update_controller.h"
#include "update/viewer_update_service.h"

#include <QApplication>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <csignal>

namespace {

// The root and the reopen list live for the whole process.
QPointer<ZorvelViewerApp> g_root;
QStringList g_openPaths;

// A hidden Ovrik launch that has nothing left to do: release the cloud first, then end.
QCoro::Task<> finishBackgroundLaunch(std::shared_ptr<ViewerCloudGateway> cloud)
{
    if (cloud) {
        try {
            auto disposing = cloud->dispose();
            co_await disposing;
        } catch (...) {
        }
    }
    QCoreApplication::exit(0);
}

// The window-wide look: Qt's own texts in Slovenian, the bundled fonts, the theme. Before any widget.
void setUpLook()
{
    // Qt's own dialogs and menus speak Slovenian too.
    installViewerQtTranslations();
    registerBundledFonts();
    applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light));
    // Semi-bold and extra-bold text needs faces the system's fallback family may lack. Added before
    // any font is loaded, so that nothing loaded is dropped again.
    registerBundledWeightFaces(resolvedFontFamily(QApplication::font()));
}

QCoro::Task<> writeBuildIdentity()
{
    try {
        auto writing = ViewerBuildIdentityStore::writeCurrent();
        co_await writing;
    } catch (...) {
        // A missing data folder never stops the start.
    }
}

QCoro::Task<> startViewer(QStringList arguments, bool ovrikHandOverLost)
{
    std::optional<WindowsOvrikBridgeLaunch> ovrikLaunch = WindowsOvrikBridgeLaunch::fromArguments(arguments);
    if (ovrikLaunch)
        ovrikLaunch->onlyWithoutReceipt = ovrikHandOverLost;

    // The write runs on a worker; the look is set up on this thread meanwhile.
    QCoro::Task<> writing = writeBuildIdentity();
    setUpLook();
    co_await writing;

    auto consuming = ViewerUpdateService::consumeRelaunchPaths();
    const QStringList relaunchPaths = co_await consuming;

    std::shared_ptr<ViewerCloudGateway> cloud;
    try {
        auto initializing = ViewerCloudConfiguration::initializeIfConfigured();
        cloud = co_await initializing;
    } catch (...) {
        cloud.reset(); // local files only
    }
    // The team side of the cloud lives and goes with the cloud service.
    if (cloud && cloud->isCloudService()) {
        if (auto *service = dynamic_cast<ViewerCloudService *>(cloud.get()))
            new ViewerCloudTeams(*service);
    }

    // Desktop launchers pass the files they open as "file:" URLs.
    const ViewerLaunchRequest request
        = ViewerLaunchRequest::fromArguments(ViewerLaunchRequest::withFileUrlsAsPaths(arguments), relaunchPaths);
    g_openPaths = request.paths;

    // The update service of this build and the update state; both live as long as the process.
    const ViewerUpdateService updates = ViewerUpdateService::forCurrentApp();
    auto *updateController = new ViewerUpdateController(
        [updates] { return updates.checkDetailed(); }, updates.manifestUri(), qApp);

    ZorvelViewerApp::Values values{
        .showLaunchIntro = !(ovrikLaunch && ovrikLaunch->background),
        .invitationId = request.invitationId,
        .initialPaths = request.paths,
        .cloudService = cloud,
        .updateController = updateController,
        .downloadUpdate = [updates](ViewerUpdate update, std::function<void(ViewerUpdateDownloadProgress)> onProgress) {
            return updates.downloadAndVerify(std::move(update), std::move(onProgress));
        },
        .launchInstaller = [updates](QString installer, ViewerUpdate update, QStringList reopenPaths) {
            return updates.launchVerifiedInstaller(std::move(installer), std::move(update), std::move(reopenPaths));
        },
        .openPaths = [] { return g_openPaths; },
        .onOpenPathsChanged = [](const QStringList &paths) { g_openPaths = paths; },
        .exitApplication = [] { QCoreApplication::exit(0); },
        .ovrikLaunch = ovrikLaunch,
        .onBackgroundLaunchDone = [cloud] { finishBackgroundLaunch(cloud); },
        .teamGateways = ViewerPageTeamGateways::ofCloud(cloud),
    };
    g_root = new ZorvelViewerApp(std::move(values));
    g_root->setAttribute(Qt::WA_DeleteOnClose);
    installViewerSessionEnd(g_root);
    EditProbe::installIfRequested(g_root);
    // 1440 × 900 where the screen has room for it with a frame, else the screen's whole available area.
    const QSize preferredSize(1440, 900);
    if (ovrikLaunch && ovrikLaunch->background)
        g_root->resize(preferredSize);
    else
        showViewerWindow(g_root, preferredSize);
    // After the first frame.
    QTimer::singleShot(0, g_root, [] { WindowsPresentationController::setWindowTitle(g_root); });
}

// Background work (sketch layers, package reads) ends before the application object goes. Work that
// outlived the page still hands its result back through the event loop, where it releases what it
// made (a package opened for a tab that is gone deletes its folder), so events run until all is quiet.
void drainBackgroundWork()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    for (int quietRounds = 0; quietRounds < 3;) {
        const bool opening = ZorvelViewerPackageReader::waitForOpens();
        const bool working = pool->activeThreadCount() > 0 || waitForViewerWorkers();
        pool->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        quietRounds = opening || working ? 0 : quietRounds + 1;
    }
}

// For tests of the hand-over's timing: with ZORVEL_OVRIK_HAND_OVER_STOP=<step> a start stops itself
// (SIGSTOP) right after that step, "marked" (its mark written, its line not sent yet) or "answered"
// (the hand-over's outcome known), until it is continued.
void stopForTestAfter(const char *step)
{
    if (qgetenv("ZORVEL_OVRIK_HAND_OVER_STOP") == step)
        ::raise(SIGSTOP);
}

// A bridge launch hands its request to the viewer that already runs, before any display is opened.
// Its request may have reached that viewer (answered or not): this start ends and never runs it a
// second time. Before the line goes, the request's claim names that viewer: should it end before
// it reads the line, it (or the next start) answers the request. A hand-over that did not reach the
// viewer (refused, cut short as the viewer closed its channel, the viewer gone) is taken back
// before this start answers or runs the request; when the mark is no longer there as it was
// written, another party took the request and answers it, and this start ends. A viewer too busy
// to take the line has the request answered "busy" here, as this start has not the viewer's
// session to run it with.
WindowsOvrikBridge::Handover forwardOvrikLaunch(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const std::optional<WindowsOvrikBridgeLaunch> launch = WindowsOvrikBridgeLaunch::fromArguments(arguments);
    if (!launch)
        return WindowsOvrikBridge::Handover::none;
    const ViewerOvrikBridgeStore store;
    std::optional<ViewerOvrikBridgeStore::HandOverMark> mark;
    const WindowsOvrikBridge::Handover handover = WindowsOvrikBridge::forward(WindowsOvrikBridge::defaultFolder(),
        *launch, std::chrono::seconds(2),
        [&store, &mark](const WindowsOvrikBridgeLaunch &absolute, const OvrikProcessIdentity &owner) {
            mark = store.markHandOver(absolute.path, owner);
            stopForTestAfter("marked");
        });
    stopForTestAfter("answered");
    if (handover == WindowsOvrikBridge::Handover::confirmed || handover == WindowsOvrikBridge::Handover::unconfirmed)
        return handover;
    if (mark && !store.takeBackHandOver(*mark)) {
        // Taken by another: an owner that took it and died leaves a claim that is answered now.
        ViewerOvrikBridgeService::answerStrandedRequests(store, QString());
        return WindowsOvrikBridge::Handover::confirmed;
    }
    if (handover == WindowsOvrikBridge::Handover::refused
        && ViewerOvrikBridgeService::answerBusy(store, QFileInfo(launch->path).absoluteFilePath())) {
        return WindowsOvrikBridge::Handover::confirmed;
    }
    return handover;
}

// The first viewer of the user owns the bridge channel; later ones run without it.
std::unique_ptr<WindowsOvrikBridge> startOvrikChannel()
{
    auto channel = std::make_unique<WindowsOvrikBridge>(WindowsOvrikBridge::defaultFolder());
    if (!channel->listen())
        return nullptr;
    WindowsOvrikBridge::setProcessChannel(channel.get());
    // Held from the answer on: a viewer killed before it runs the request leaves its claim behind.
    ViewerOvrikBridgeService::holdTakenRequests(*channel, ViewerOvrikBridgeStore());
    WindowsOvrikBridge::setShowHandler([] {
        if (!g_root)
            return;
        g_root->show();
        g_root->raise();
        g_root->activateWindow();
    });
    return channel;
}

// Every Ovrik request this process took and did not finish gets its "pending" receipt before the
// process ends, so that Ovrik repeats it.
void answerUnfinishedOvrikRequests(WindowsOvrikBridge *channel)
{
    // The kept ones first, each under the claim held since it was taken; then what the services and
    // the process still hold, each once.
    if (channel) {
        const ViewerOvrikBridgeStore store;
        for (const WindowsOvrikBridgeLaunch &launch : channel->takeKept())
            ViewerOvrikBridgeService::answerAsInterrupted(store, launch.path, launch.onlyWithoutReceipt);
    }
    ViewerOvrikBridgeService::answerUnfinishedRequests();
}

} // namespace

int main(int argc, char **argv)
{
    viewerKeepFreedMemoryForReuse();
    const WindowsOvrikBridge::Handover handover = forwardOvrikLaunch(argc, argv);
    if (handover == WindowsOvrikBridge::Handover::confirmed || handover == WindowsOvrikBridge::Handover::unconfirmed)
        return 0;
    // The font files are unpacked while the application object connects to the display.
    prepareBundledFonts();
    QApplication application(argc, argv);
    ExitAfterFirstFrame::installIfRequested(application);
    QApplication::setApplicationName(QStringLiteral("Zorvel Viewer"));
    // Desktops match the window to the installed entry (and its icon) by this name.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(viewer_build_info::kApplicationId));
    QLocale::setDefault(QLocale(QLocale::Slovenian, QLocale::Slovenia));

    raiseViewerImageAllocationLimit();
    // Temporary folders that killed viewers left behind, cleared in the background.
    static_cast<void>(QtConcurrent::run(removeStaleTemporaryFolders));

    // A terminated viewer ends like a closed one: the page releases its tabs' folders. Nobody may be at
    // the window to answer a question: unsaved edits are kept as recovery copies for the next start and
    // the loop ends without closing the window (whose close would ask). Edits that could not be kept
    // are asked about as a close would.
    ViewerTerminationSignals terminationSignals([](int) {
        if (g_root && g_root->keepUnsavedEditsForEnd())
            QCoreApplication::exit(0);
        else
            QCoreApplication::quit();
    });

    std::unique_ptr<WindowsOvrikBridge> ovrikChannel = startOvrikChannel();
    // Closing the window ends the process: the requests are answered before the page lets go.
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &application,
        [channel = ovrikChannel.get()] { answerUnfinishedOvrikRequests(channel); });

    QStringList arguments = application.arguments();
    arguments.removeFirst();
    // Requests that a viewer which died had taken: Ovrik is told to repeat them.
    const std::optional<WindowsOvrikBridgeLaunch> launch = WindowsOvrikBridgeLaunch::fromArguments(arguments);
    const ViewerOvrikBridgeStore bridgeStore;
    ViewerOvrikBridgeService::answerStrandedRequests(bridgeStore, launch ? launch->path : QString());
    if (launch)
        static_cast<void>(bridgeStore.hold(launch->path));
    QCoro::Task<> starting = startViewer(arguments, handover == WindowsOvrikBridge::Handover::lost);
    FloorPlanImportProbe::startIfRequested();
    const int exitCode = application.exec();
    answerUnfinishedOvrikRequests(ovrikChannel.get());
    // The root is released here when the loop ended without the window closing (a signal, an exit
    // request); its page starts deleting the tabs' temporary folders.
    delete g_root.data();
    const bool ownedChannel = ovrikChannel != nullptr;
    ovrikChannel.reset();
    // Its channel closed, the lines handed over and never read are read by nobody: answered here.
    if (ownedChannel)
        ViewerOvrikBridgeService::answerUnreadHandOvers(ViewerOvrikBridgeStore());
    // Long work (drawings, exports) stops at its next check instead of running out first.
    cancelLongWork();
    drainBackgroundWork();
    return exitCode;
}
