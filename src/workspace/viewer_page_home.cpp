// The home screen inside the page: the way back to it, the record of opened files with their
// thumbnails and card dates, the favourites and the home sections' expansion and order.

#include "src/workspace/viewer_page.h"

#include "contract/file_system_exception.h"
#include "src/export/viewer_export_service.h"
#include "src/home/cloud_library_section.h"
#include "src/home/recent_files_store.h"
#include "src/home/viewer_card_dates.h"
#include "src/home/viewer_home_section_preferences.h"
#include "src/home/viewer_welcome_panel.h"
#include "src/package/run_on_worker.h"
#include "src/workspace/viewer_page_layout.h"
#include "contract/viewer_path_policy.h"

#include <QDir>

// Everything the home screen keeps between rebuilds: the stores, the values last read from them or
// chosen by the user, and what the panel was last given. ViewerPageHome::home creates it on first
// use. Functions that can do without it, such as homeSectionPreferences and updateWelcomePanel,
// test m_home instead and so do not create it.
struct ZorvelViewerPageState::HomeState
{
    // The order of the members matters: recentStore is declared first and therefore initialised
    // first, and the other two stores take their file paths from its data folder. Moving it below
    // them would read a pointer that is not set yet.
    HomeState()
        : recentStore(std::make_shared<ViewerRecentFilesStore>(viewerLocalAppDataRoot()))
        , cardDatesStore(std::make_unique<ViewerCardDatesStore>(
              QDir(recentStore->dataFolder()).filePath(QStringLiteral("card-dates-v1.json"))))
        , homeSectionStore(std::make_shared<ViewerHomeSectionStore>(
              QDir(recentStore->dataFolder()).filePath(QStringLiteral("home-sections-v1")), QStringLiteral("WORK")))
    {
    }

    // Shared with running work, which may outlive the page.
    std::shared_ptr<ViewerRecentFilesStore> recentStore;
    // The page's alone: going with the page, it waits for its file work, so none outlives the page.
    std::unique_ptr<ViewerCardDatesStore> cardDatesStore;
    std::shared_ptr<ViewerHomeSectionStore> homeSectionStore;

    // Replaced only through setRecentFiles, which moves recentGeneration in the same step.
    QList<ViewerRecentFile> recentFiles;
    // Moves with every change of the list, so that a slower initial load cannot overwrite it.
    int recentGeneration = 0;
    // Null until the first refresh has finished, and handed to the panel like that.
    std::shared_ptr<const ViewerCardDateMap> cardDates;
    // Belongs to the account signed in at the moment, or to the signed-out state. After a change
    // of account it holds the defaults until the stored values are read.
    ViewerHomeSectionPreferences homeSections;

    // Set once and never cleared, so loadHomeState reads the stores once for each page. A change
    // of account reads the sections again through reloadHomeSectionsForAccount, which does not
    // look at this flag.
    bool loadStarted = false;
    // Moves with every refresh of the card dates: only the latest is shown.
    int cardDatesGeneration = 0;

    // Only watched from here: null before buildWelcomePanel and again once the widget is
    // destroyed, so it is tested before use.
    QPointer<ViewerWelcomePanel> panel;
    // The cloud section inside it, while the page has a cloud gateway.
    QPointer<CloudLibrarySection> cloudSection;
    // The home screen was (re)entered: its cards check their files again.
    bool refreshPending = false;
    // What the panel was last given.
    struct Shown
    {
        QList<ViewerRecentFile> files;
        ViewerHomeSectionPreferences sections;
        std::optional<QString> accountId;
    };
    // Without a value until the first updateWelcomePanel, which then passes on every value without
    // comparing.
    std::optional<Shown> shown;
};

// The operations of the home screen on the page's private state.
struct ViewerPageHome
{
    using HomeState = ZorvelViewerPageState::HomeState;

    // Creates the state together with its stores on the first call and returns the same object
    // afterwards. Operations that have waited call it again after checking that the page is still
    // there.
    static ZorvelViewerPageState::HomeState &home(ZorvelViewerPageState &page)
    {
        if (!page.m_home)
            page.m_home = std::make_shared<ZorvelViewerPageState::HomeState>();
        return *page.m_home;
    }

    // No value means that nobody is signed in. Operations also compare the result from before and
    // after a wait, to notice that the account has changed meanwhile.
    static std::optional<QString> accountId(const ZorvelViewerPageState &page)
    {
        if (page.m_account.account)
            return page.m_account.account->id;
        return std::nullopt;
    }

    // Stricter than being signed in: an account with an empty id, or one whose session is not
    // verified, still counts for accountId but enables nothing here.
    static bool accountActionsEnabled(const ZorvelViewerPageState &page)
    {
        const auto &account = page.m_account.account;
        return account && !account->id.isEmpty() && account->verification == ViewerSessionVerification::verified;
    }

    // The one way to replace the list. The moved generation tells a loadRecentFiles that is still
    // waiting for its read that its result has become the older one.
    static void setRecentFiles(ZorvelViewerPageState &page, QList<ViewerRecentFile> files)
    {
        HomeState &state = home(page);
        state.recentFiles = std::move(files);
        ++state.recentGeneration;
        page.rebuild();
    }

    // Gives every recent file and the open package's project a card date; the dates of the open
    // project are its creation date. The store reads its file at the first refresh.
    static QCoro::Task<> refreshCardDates(ZorvelViewerPageState &page)
    {
        // The page can be destroyed while this coroutine waits, which would leave the reference
        // `page` dangling. The QPointer turns null in that case, so it has to be tested first
        // after every co_await. The other operations here follow the same pattern.
        QPointer<ZorvelViewerPageState> self(&page);
        HomeState &state = home(page);
        QList<QString> keys;
        for (const ViewerRecentFile &file : state.recentFiles)
            keys.append(ViewerCardDatesStore::localKey(file.path));
        // Cloud projects have keys only under an account, so signed out none are added. Archived
        // projects are included, as they have dates too.
        if (const auto &account = page.m_account.account) {
            for (const QList<ViewerCloudProject> *list :
                { &page.m_account.cloudProjects, &page.m_account.archivedCloudProjects })
                for (const ViewerCloudProject &project : *list)
                    keys.append(ViewerCardDatesStore::cloudKey(account->id, project.projectId));
        }
        // Holds the dates already known from the open project itself. Keys that have no entry here
        // are left to the store.
        ViewerCardDateMap known;
        if (const auto &package = page.m_tab.package) {
            const QString local = ViewerCardDatesStore::localKey(package->path);
            keys.append(local);
            known.insert(local, package->project.createdAt);
            // A package from the cloud gets the same creation date under a second key, so that its
            // local and its cloud card agree. The key is built from the owner kept with the tab,
            // not from the signed-in account, and needs both ids.
            if (page.m_tab.cloudOwnerId && page.m_tab.cloudProjectId) {
                const QString cloud = ViewerCardDatesStore::cloudKey(*page.m_tab.cloudOwnerId, *page.m_tab.cloudProjectId);
                keys.append(cloud);
                known.insert(cloud, package->project.createdAt);
            }
        }
        // Two refreshes in quick succession take the numbers 1 and 2. When the first one resumes,
        // the counter reads 2, so it leaves without touching cardDates, whichever of them finishes
        // first.
        const int generation = ++state.cardDatesGeneration;
        auto observing = state.cardDatesStore->observe(std::move(keys), std::move(known));
        std::shared_ptr<const ViewerCardDateMap> dates = co_await observing;
        // A later refresh holds newer dates.
        if (!self || !page.isMounted() || home(page).cardDatesGeneration != generation)
            co_return;
        home(page).cardDates = std::move(dates);
        page.rebuild();
    }

    static QCoro::Task<> loadRecentFiles(ZorvelViewerPageState &page)
    {
        QPointer<ZorvelViewerPageState> self(&page);
        // A shared pointer of the coroutine's own keeps the store alive through the read, even
        // when the page and its HomeState go meanwhile.
        std::shared_ptr<ViewerRecentFilesStore> store = home(page).recentStore;
        // Only read here, not moved, because loading is not a change by itself. If the read starts
        // at 0 and a recording finishes first, the counter stands at 1 and the list read from the
        // file is dropped.
        const int generation = home(page).recentGeneration;
        auto reading = store->load();
        QList<ViewerRecentFile> files = co_await reading;
        if (!self || !page.isMounted())
            co_return;
        // A record or a favourite changed the list meanwhile: it is newer than what was read.
        if (home(page).recentGeneration == generation)
            setRecentFiles(page, std::move(files));
        // Needed in both cases: whichever list won, its paths still have to get their dates.
        auto dates = refreshCardDates(page);
        co_await dates;
    }

    static QCoro::Task<> loadHomeSections(ZorvelViewerPageState &page)
    {
        QPointer<ZorvelViewerPageState> self(&page);
        const std::optional<QString> account = accountId(page);
        // Moved at the start, unlike recentGeneration, so that of several loads the latest counts.
        // applySections moves it as well, which drops a load that the user's choice has overtaken.
        const int generation = ++page.m_stores.homeSectionGeneration;
        std::shared_ptr<ViewerHomeSectionStore> store = home(page).homeSectionStore;
        auto reading = store->load(account);
        ViewerHomeSectionPreferences preferences = co_await reading;
        // The account is compared in addition to the generation, so that preferences read for one
        // account are not shown under another before a new load has started.
        if (!self || !page.isMounted() || page.m_stores.homeSectionGeneration != generation
            || accountId(page) != account)
            co_return;
        home(page).homeSections = preferences;
        page.rebuild();
    }

    // Takes the account and the preferences by value: the write then goes to the account the
    // choice was made under, even if another one signs in while it runs. Only a file system
    // failure is reported; success stays silent.
    static QCoro::Task<> saveHomeSections(
        ZorvelViewerPageState &page, std::optional<QString> account, ViewerHomeSectionPreferences preferences)
    {
        QPointer<ZorvelViewerPageState> self(&page);
        std::shared_ptr<ViewerHomeSectionStore> store = home(page).homeSectionStore;
        bool failed = false;
        try {
            auto saving = store->save(account, preferences);
            co_await saving;
        } catch (const FileSystemException &) {
            failed = true;
        }
        if (failed) {
            // A failure is not reported once another account is shown. The choice itself stays in
            // effect on the page, because applySections set it before the write began.
            if (!self || !page.isMounted() || accountId(page) != account)
                co_return;
            page.status(QStringLiteral("Prikaza razdelkov ni bilo mogoče trajno shraniti."));
            page.m_tab.statusIsError = true;
            page.rebuild();
        }
    }

    // The common path for expansion and sort order: the page shows the choice at once and the
    // write follows, so the screen does not wait for the disk.
    static void applySections(ZorvelViewerPageState &page, const ViewerHomeSectionPreferences &preferences)
    {
        HomeState &state = home(page);
        // An unchanged value causes neither a rebuild nor a write, and it does not cancel a
        // running load.
        if (preferences == state.homeSections)
            return;
        // A load still running must not overwrite the user's choice.
        ++page.m_stores.homeSectionGeneration;
        const std::optional<QString> account = accountId(page);
        state.homeSections = preferences;
        page.rebuild();
        // Not awaited: the task starts here, runs on after this function has returned and reports
        // a failed write by itself.
        saveHomeSections(page, account, preferences);
    }

    static void setHomeSectionExpanded(ZorvelViewerPageState &page, ViewerHomeSection section, bool expanded)
    {
        applySections(page, home(page).homeSections.withExpanded(section, expanded));
    }

    static void setHomeProjectSort(ZorvelViewerPageState &page, ViewerHomeSection section, ViewerProjectSort sort)
    {
        applySections(page, home(page).homeSections.withSort(section, sort));
    }

    static QCoro::Task<> toggleFavorite(ZorvelViewerPageState &page, QString path)
    {
        // A path that is open as a shared project in one of the sessions takes no change of its
        // favourite mark.
        for (const auto &session : page.m_tabs.sessions) {
            if (session->path == path && session->state.sharedProject)
                co_return;
        }
        QPointer<ZorvelViewerPageState> self(&page);
        std::shared_ptr<ViewerRecentFilesStore> store = home(page).recentStore;
        // The optional keeps a failed write apart from an empty list, which is a valid result and
        // has to be shown.
        std::optional<QList<ViewerRecentFile>> files;
        try {
            auto toggling = store->toggleFavorite(path);
            files = co_await toggling;
        } catch (const FileSystemException &) {
            // The list stays as it was; the star shows the stored mark.
        }
        if (files && self && page.isMounted())
            setRecentFiles(page, std::move(*files));
    }

    // Records the entry and shows the new list; false when the write failed or the page went.
    static QCoro::Task<bool> storeRecording(
        ZorvelViewerPageState &page, std::shared_ptr<ViewerRecentFilesStore> store, ViewerRecentFilesStore::Recording entry)
    {
        QPointer<ZorvelViewerPageState> self(&page);
        std::optional<QList<ViewerRecentFile>> files;
        try {
            auto recording = store->record(std::move(entry));
            files = co_await recording;
        } catch (const FileSystemException &) {
        }
        // Without a value the write threw. An empty list would still count as recorded.
        if (!files || !self || !page.isMounted())
            co_return false;
        setRecentFiles(page, std::move(*files));
        co_return true;
    }

    // What an opened file hands over for its record. `entry` is the part the store writes; the
    // capture and the image bytes serve only to draw the thumbnail.
    struct Recording
    {
        // Without a capture the thumbnail is made from the image bytes alone, with no annotations.
        std::optional<ZorvelCapture> capture;
        // Shared and constant, so the worker can read the bytes without a copy while the page lets
        // go of them. Null or empty means that no thumbnail is made.
        std::shared_ptr<const QByteArray> imageBytes;
        ViewerRecentFilesStore::Recording entry;
    };

    // Writes the entry twice: first without a thumbnail, so that the file appears in the list at
    // once, then again with the PNG a worker has rendered. The sequence stops at the first step
    // that fails, and what was written before it stays.
    static QCoro::Task<> recordRecent(ZorvelViewerPageState &page, Recording recording)
    {
        QPointer<ZorvelViewerPageState> self(&page);
        std::shared_ptr<ViewerRecentFilesStore> store = home(page).recentStore;
        // Passes a copy of the entry, since the second write needs it again.
        auto first = storeRecording(page, store, recording.entry);
        if (!co_await first || !self)
            co_return;
        auto dates = refreshCardDates(page);
        co_await dates;
        if (!self || !page.isMounted())
            co_return;
        if (!recording.imageBytes || recording.imageBytes->isEmpty())
            co_return;

        // Read here because the worker must not touch the page: it gets only values and the shared
        // bytes.
        const bool showUnits = page.m_stores.viewerSettings.showMeasurementUnits;
        auto rendering = runOnWorker([capture = std::move(recording.capture), bytes = recording.imageBytes,
                                         showUnits]() -> std::optional<QByteArray> {
            try {
                if (!capture)
                    return viewerRecentThumbnailPng(*bytes);
                return ZorvelViewerExportService().renderAnnotatedThumbnailPng(*capture, showUnits, *bytes);
            } catch (...) {
                // A picture that cannot be rendered costs only the thumbnail. The exception ends
                // here, and the entry from the first write remains in the list.
                return std::nullopt;
            }
        });
        std::optional<QByteArray> thumbnail = co_await rendering;
        if (!self || !page.isMounted() || !thumbnail || thumbnail->isEmpty())
            co_return;
        // The second entry differs from the first only in its thumbnail.
        recording.entry.thumbnailPng = std::move(thumbnail);
        auto second = storeRecording(page, store, std::move(recording.entry));
        co_await second;
    }
};

void ZorvelViewerPageState::refreshCardDates()
{
    // Returns at the first wait; the new dates appear with the rebuild at the end of the task.
    ViewerPageHome::refreshCardDates(*this);
}

void ZorvelViewerPageState::reloadHomeSectionsForAccount()
{
    HomeState &state = ViewerPageHome::home(*this);
    // Drops any load still running for the former account before the defaults go in.
    // loadHomeSections then moves the counter once more for its own load and rebuilds the page
    // when the values have arrived.
    ++m_stores.homeSectionGeneration;
    state.homeSections = ViewerHomeSectionPreferences {};
    ViewerPageHome::loadHomeSections(*this);
}

void ZorvelViewerPageState::buildCloudSection()
{
    HomeState &state = ViewerPageHome::home(*this);
    // Without a cloud service no section is made, and updateWelcomePanel then skips its cloud part
    // because cloudSection stays null.
    if (!state.panel || !cloudService())
        return;
    auto *section = new CloudLibrarySection(state.panel);
    CloudLibrarySectionActions actions;
    // The opposite is taken from the state at the time of the click, not from the one at the time
    // the section was built.
    actions.toggle = [this] {
        ViewerPageHome::setHomeSectionExpanded(
            *this, ViewerHomeSection::cloud, !ViewerPageHome::home(*this).homeSections.cloudExpanded);
    };
    actions.sortChosen = [this](ViewerProjectSort sort) {
        ViewerPageHome::setHomeProjectSort(*this, ViewerHomeSection::cloud, sort);
    };
    actions.signIn = [this] { showCloudProjects(); };
    actions.refresh = [this] { refreshCloudProjects(); };
    actions.chooseImage = [this](const ViewerCloudProject &project) { chooseCloudProjectCover(project); };
    actions.archiveExpanded = [this](bool expanded) { setCloudArchiveExpanded(expanded); };
    actions.open = [this](const ViewerCloudProject &project) { openCloudProject(project); };
    actions.create = [this] { createCloudProject(); };
    actions.saveLocally = [this](const ViewerCloudProject &project) { saveCloudProjectLocally(project); };
    actions.history = [this](const ViewerCloudProject &project) { showCloudHistory(project); };
    actions.archive = [this](const ViewerCloudProject &project) { setCloudProjectArchived(project, true); };
    actions.restore = [this](const ViewerCloudProject &project) { setCloudProjectArchived(project, false); };
    actions.downloadAll = [this] { saveAllCloudProjectsLocally(); };
    actions.projectAccess = [this](const ViewerCloudProject &project) { showTeams(project); };
    // Covers come with their own operation; until then the entry does nothing.
    section->setActions(std::move(actions));
    state.cloudSection = section;
    state.panel->setCloudSection(section);
}

const ViewerHomeSectionPreferences &ZorvelViewerPageState::homeSectionPreferences() const
{
    // A lasting default object allows a reference to be returned without creating the home state
    // from a const method.
    static const ViewerHomeSectionPreferences defaults;
    return m_home ? m_home->homeSections : defaults;
}

void ZorvelViewerPageState::setHomeSectionExpanded(ViewerHomeSection section, bool expanded)
{
    ViewerPageHome::setHomeSectionExpanded(*this, section, expanded);
}

void ZorvelViewerPageState::setHomeProjectSort(ViewerHomeSection section, ViewerProjectSort sort)
{
    ViewerPageHome::setHomeProjectSort(*this, section, sort);
}

void ZorvelViewerPageState::loadHomeState()
{
    HomeState &state = ViewerPageHome::home(*this);
    if (state.loadStarted)
        return;
    state.loadStarted = true;
    // Both loads run side by side and neither waits for the other; each rebuilds the page when its
    // own values are there.
    ViewerPageHome::loadHomeSections(*this);
    ViewerPageHome::loadRecentFiles(*this);
}

QWidget *ZorvelViewerPageState::buildWelcomePanel()
{
    HomeState &state = ViewerPageHome::home(*this);
    ViewerWelcomePanelActions actions;
    actions.chooseFile = [this] {
        // Tested at the click, since the page may have become busy after the panel was built.
        // Favourites and section changes further down are accepted even while it is busy.
        if (!busy())
            chooseFile();
    };
    actions.openPath = [this](const QString &path) {
        if (!busy())
            openPath(path);
    };
    actions.toggleFavorite = [this](const QString &path) { ViewerPageHome::toggleFavorite(*this, path); };
    actions.setHomeSectionExpanded = [this](ViewerHomeSection section, bool expanded) {
        ViewerPageHome::setHomeSectionExpanded(*this, section, expanded);
    };
    actions.setHomeProjectSort = [this](ViewerHomeSection section, ViewerProjectSort sort) {
        ViewerPageHome::setHomeProjectSort(*this, section, sort);
    };
    // Built in the content stack it is shown in, so that its widgets are styled once.
    auto *panel = new ViewerWelcomePanel(std::move(actions), m_widgets ? m_widgets->content : nullptr);
    // Has to be set before buildCloudSection, which does nothing while the panel is null.
    state.panel = panel;
    buildCloudSection();
    // The stores load at the page's set-up, once it has taken the account (loadHomeState).
    return panel;
}

// Brings an existing panel up to date by comparing the page's values with those in `shown`. Before
// the panel is built there is nothing to do.
void ZorvelViewerPageState::updateWelcomePanel()
{
    if (!m_home || !m_home->panel)
        return;
    HomeState &state = *m_home;
    ViewerWelcomePanel &panel = *state.panel;
    // The panel builds its local section again for every value it is given: only changed values go
    // in, and re-entering the home screen checks the files of the cards again.
    panel.setCardDates(ViewerCardDates {state.cardDates, ViewerPageHome::accountActionsEnabled(*this)});
    const std::optional<QString> account = ViewerPageHome::accountId(*this);
    // Remembers whether this pass gave the panel a new account, new sections or new files.
    bool applied = false;
    if (!state.shown || state.shown->accountId != account) {
        panel.setSignedInAccountId(account);
        applied = true;
    }
    if (!state.shown || state.shown->sections != state.homeSections) {
        panel.setSectionPreferences(state.homeSections);
        applied = true;
    }
    if (!state.shown || state.shown->files != state.recentFiles) {
        panel.setRecentFiles(state.recentFiles);
        applied = true;
    }
    if (state.cloudSection) {
        // The values come from the page's cloud state, except expansion and sort order, which the
        // home sections keep. They are passed on in every pass without a comparison.
        CloudLibrarySectionValues values = cloudLibrarySectionValues();
        values.expanded = state.homeSections.cloudExpanded;
        values.sort = state.homeSections.cloudSort;
        state.cloudSection->setValues(values);
        // Stays without a value when there is no cloud service or when the storage mode has no
        // text to show.
        std::optional<QString> notice;
        if (const auto service = cloudService(); service && service->isCloudService()) {
            const QString text = viewerSessionStorageNotice(service->sessionStorageMode());
            if (!text.isEmpty())
                notice = text;
        }
        panel.setCloudSection(state.cloudSection, notice);
    }
    updateHomeRecoveryPanel(panel);
    updateHomeTeamPanel(panel);
    // A changed value has already made the panel build its cards again, so a refresh on top would
    // repeat the work. The request is cleared below in either case.
    if (state.refreshPending && !applied)
        panel.refresh();
    state.refreshPending = false;
    // Stored last, because the comparisons above need the values from the previous pass.
    state.shown = HomeState::Shown {state.recentFiles, state.homeSections, account};
}

void ZorvelViewerPageState::showProjectLibrary()
{
    if (busy() || m_tabs.showingHome)
        return;
    m_view.photoLinkHoverTargetId.reset();
    m_view.photoLinkHoverCaptureId.reset();
    // Saves the session before showingHome changes, while the page still counts as showing the
    // tab.
    saveActiveSession();
    m_view.floorPlanBackStack.clear();
    m_tabs.showingHome = true;
    // Without a home state there is no panel whose cards could be checked again.
    if (m_home)
        m_home->refreshPending = true;
    status(QStringLiteral("Knjižnica projektov je odprta."));
    m_tab.statusIsError = false;
    rebuild();
}

void ZorvelViewerPageState::recordRecent(const std::optional<ZorvelCapture> &capture, const QString &displayName,
    const std::shared_ptr<const QByteArray> &imageBytes, bool isImage, const QString &path,
    const std::optional<QString> &cloudProjectId, const std::optional<QString> &cloudOwnerId)
{
    ViewerPageHome::Recording recording;
    recording.capture = capture;
    recording.imageBytes = imageBytes;
    recording.entry.path = path;
    recording.entry.displayName = displayName;
    recording.entry.kind = isImage ? ViewerRecentFileKind::image : ViewerRecentFileKind::zorvel;
    recording.entry.cloudProjectId = cloudProjectId;
    recording.entry.cloudOwnerId = cloudOwnerId;
    // One of the two ids is enough to mark the entry as coming from the cloud; with neither, the
    // origin keeps its default.
    if (cloudProjectId || cloudOwnerId)
        recording.entry.origin = ViewerRecentFileOrigin::zorvelCloud;
    ViewerPageHome::recordRecent(*this, std::move(recording));
}
