// Project covers on the home screen: the stored covers that still match the server's choice and the
// published card images, loaded after every library refresh under the cover generation; the owner's
// choice of a cover from the project's photos, published as its card image and kept in the store.

#include "src/workspace/viewer_page.h"

#include "cloud/viewer_cloud_preview_codec.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_error_message.h"
#include "src/home/cloud_project_cover_picker_dialog.h"
#include "src/package/package_reader.h"
#include "src/workspace/viewer_page_cloud_checks.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <vector>

namespace {

// A stored cover shows while the server has no selection at all, or selects this very picture.
bool storedCoverMatches(const ViewerCloudProject &project, const ViewerProjectCover &cover)
{
    if (!project.cardImageSelection)
        return true;
    // A selection without an image matches no stored cover, so a project set back to its first
    // photo drops the picture kept here.
    const auto &image = project.cardImageSelection->image;
    // The id alone is not enough: the same capture rendered to other JPEG bytes has another hash
    // and counts as a different cover.
    return image && image->captureId == cover.captureId && image->sha256 == cover.sha256;
}

// Resumes once the dialog has finished, or, from the event loop, once it was destroyed without
// finishing (its parent went away).
class DialogEnd
{
public:
    explicit DialogEnd(QDialog *dialog) : m_state(std::make_shared<State>())
    {
        // The signal handlers hold the state through this shared pointer, not through the awaiter,
        // so a signal that arrives after the awaiter is gone still finds valid memory.
        const std::shared_ptr<State> state = m_state;
        QObject::connect(dialog, &QDialog::finished, [state](int) { state->end(); });
        // A normal close ends in this signal too, where end() does nothing the second time. The
        // detour over the event loop keeps the coroutine from resuming inside the dialog's
        // destructor.
        QObject::connect(dialog, &QObject::destroyed,
            [state] { QTimer::singleShot(0, QCoreApplication::instance(), [state] { state->end(); }); });
    }

    bool await_ready() const noexcept { return m_state->ended; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { m_state->handle = handle; }
    void await_resume() const noexcept {}

private:
    struct State
    {
        bool ended = false;
        std::coroutine_handle<> handle;
        void end()
        {
            if (ended)
                return;
            // Set before resuming, so a signal raised by the resumed code returns early above.
            ended = true;
            // The handle is still empty when the dialog ends before anyone awaits it;
            // await_ready() then reports true and the coroutine does not suspend.
            if (handle)
                std::exchange(handle, nullptr).resume();
        }
    };
    std::shared_ptr<State> m_state;
};

constexpr int kCoverLoadSlots = 4;

// A cover load waiting for a slot; the slot passes to it when an earlier load gives its slot back.
struct CoverSlotWaiter
{
    std::coroutine_handle<> handle;
    bool resumed = false;

    void resume()
    {
        // Marked even without a handle, so that a waiter released before its coroutine suspends
        // goes straight through await_ready().
        resumed = true;
        if (handle)
            std::exchange(handle, nullptr).resume();
    }
};

struct CoverSlotAwaiter
{
    // Shared with the queue and the pending timer call, since either may let go of the waiter
    // before the coroutine does.
    std::shared_ptr<CoverSlotWaiter> waiter;
    bool await_ready() const noexcept { return waiter->resumed; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { waiter->handle = handle; }
    void await_resume() const noexcept {}
};

} // namespace

// At most four cover loads run at a time; the rest wait in order of arrival.
struct ProjectCoverLoadSlots
{
    // Counts slots, not loads in motion: a slot handed to a waiter stays counted. With six loads,
    // four run and two wait; the first two releases leave this at 4 and only the third brings it
    // to 3.
    int running = 0;
    QList<std::shared_ptr<CoverSlotWaiter>> waiters;
};

// The steps that run per project, each holding one of the four cover load slots.
struct ViewerPageCovers
{
    using State = ZorvelViewerPageState;

    // A granted load slot, given back when the step ends.
    struct LoadSlot
    {
        // Built in place after acquire() and not copied, because each copy's destructor would give
        // the same slot back again.
        QPointer<State> page;
        bool granted = false;
        ~LoadSlot()
        {
            // Runs on every way out of the step, early returns and exceptions included. A step
            // without a grant gives nothing back, and once the page is gone there is no count left
            // to correct.
            if (granted && page)
                release(*page);
        }
    };

    static ProjectCoverLoadSlots &slots(State &page)
    {
        if (!page.m_coverLoadSlots)
            page.m_coverLoadSlots = std::make_shared<ProjectCoverLoadSlots>();
        return *page.m_coverLoadSlots;
    }

    // Granted at once while fewer than four loads hold a slot, else when an earlier load ends; true
    // when the page is still there to hold it.
    static QCoro::Task<bool> acquire(QPointer<State> page)
    {
        // Reads the page unchecked, so callers must start this while the page exists.
        ProjectCoverLoadSlots &held = slots(*page);
        if (held.running < kCoverLoadSlots) {
            ++held.running;
            co_return true;
        }
        auto waiter = std::make_shared<CoverSlotWaiter>();
        // Queued before suspending, so release() can find it; the running count is left alone
        // because the waiter takes over a slot that is already counted.
        held.waiters.append(waiter);
        // A named awaiter: GCC 12 destroys a braced temporary of a co_await twice.
        CoverSlotAwaiter awaiting { waiter };
        co_await awaiting;
        co_return bool(page);
    }

    static void release(State &page)
    {
        ProjectCoverLoadSlots &held = slots(page);
        if (held.waiters.isEmpty()) {
            // The count drops only when nobody waits. While the queue has entries it stays at the
            // limit, so a newly arriving load queues up and cannot overtake them.
            held.running = std::max(0, held.running - 1);
            return;
        }
        // The slot passes to the first waiter; it runs once the releasing load has finished.
        std::shared_ptr<CoverSlotWaiter> next = held.waiters.takeFirst();
        QTimer::singleShot(0, &page, [next] { next->resume(); });
    }

    // Tells whether a load may still change the page. Every refresh raises the generation: a load
    // started under 7 fails here once a refresh has made it 8, even for the same account. Steps
    // ask again after each wait, since anything may have changed meanwhile.
    static bool currentLoad(const QPointer<State> &page, const QString &accountId, int generation)
    {
        return page && page->isMounted() && sameAccount(page->m_account.account, accountId)
            && page->m_account.coverLoadGeneration == generation;
    }

    static QCoro::Task<std::optional<ViewerProjectCover>> readStoredCover(QPointer<State> page,
        std::shared_ptr<ViewerProjectCoverStore> store, QString projectId, QString accountId, int generation)
    {
        // Checked before queuing as well: acquire() needs a live page, and an outdated read should
        // not take a place in the queue.
        if (!currentLoad(page, accountId, generation))
            co_return std::nullopt;
        auto acquiring = acquire(page);
        const bool granted = co_await acquiring;
        LoadSlot slot { page, granted };
        if (!slot.granted || !currentLoad(page, accountId, generation))
            co_return std::nullopt;
        try {
            auto loading = store->load(accountId, projectId);
            std::optional<ViewerProjectCover> cover = co_await loading;
            co_return cover;
        } catch (...) {
            // An unreadable cover counts as none, so one bad entry does not stop the others; the
            // published image is then fetched if the server selects one.
            co_return std::nullopt;
        }
    }

    static QCoro::Task<> loadPublishedCover(QPointer<State> page, std::shared_ptr<ViewerCloudGateway> service,
        std::shared_ptr<ViewerProjectCoverStore> store, ViewerCloudProject project, QString accountId, int generation)
    {
        auto acquiring = acquire(page);
        const bool granted = co_await acquiring;
        LoadSlot slot { page, granted };
        if (!slot.granted || !currentLoad(page, accountId, generation))
            co_return;
        const QString id = project.projectId;
        try {
            auto loading = service->loadProjectCardImage(project);
            const std::optional<ViewerCloudProjectCardImage> image = co_await loading;
            // Stops before the store is written when the account or generation changed during the
            // download.
            if (!image || !currentLoad(page, accountId, generation))
                co_return;
            // The project must still select this image: a newer choice wins over this load.
            const std::optional<ViewerCloudProject> current = page->currentCloudProject(id);
            // The generation compared here is that of the image, not of the cover load: an image
            // that arrives as generation 3 is dropped when the record already names 4.
            const bool stillSelected = current && current->cardImageSelection && current->cardImageSelection->image
                && current->cardImageSelection->image->assetId == image->metadata.assetId
                && current->cardImageSelection->image->generation == image->metadata.generation;
            if (!stillSelected)
                co_return;
            auto saving
                = store->save(image->metadata.captureId, image->jpegBytes, accountId, id, image->metadata.selectedAt);
            const ViewerProjectCover cover = co_await saving;
            // The saved file stays in the store even when the load is outdated by now; only the
            // page is left untouched.
            if (!currentLoad(page, accountId, generation))
                co_return;
            page->m_account.projectCovers.insert(id, cover);
            // Each cover is shown as it arrives, without waiting for the slower ones.
            page->rebuild();
        } catch (...) {
            // Best effort: the card keeps what it shows.
        }
    }
};

bool ZorvelViewerPageState::isPortableProjectCoverCapture(const ViewerCapture &capture)
{
    // The comparison is exact, so other spellings such as "image/jpg" or upper case do not pass.
    return capture.mediaType == u"image/jpeg" || capture.mediaType == u"image/png"
        || capture.mediaType == u"image/webp";
}

// Works in two passes: stored covers are read and shown first, then the published images that are
// still lacking are fetched. The parameters are taken by value because the coroutine outlives the
// caller's arguments.
QCoro::Task<> ZorvelViewerPageState::loadStoredProjectCovers(QList<ViewerCloudProject> projects, ViewerCloudAccount account)
{
    if (!isMounted())
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    // Raising the generation outdates all loads of earlier calls, which then end at their next
    // currentLoad() check.
    const int generation = ++m_account.coverLoadGeneration;
    const std::shared_ptr<ViewerProjectCoverStore> store = m_projectCoverStore;

    std::vector<QCoro::Task<std::optional<ViewerProjectCover>>> reads;
    reads.reserve(projects.size());
    // QCoro tasks start when called, so all reads are under way here and the load slots limit how
    // many run together.
    for (const ViewerCloudProject &project : std::as_const(projects))
        reads.push_back(ViewerPageCovers::readStoredCover(self, store, project.projectId, account.id, generation));
    QHash<QString, ViewerProjectCover> kept;
    for (qsizetype index = 0; index < projects.size(); ++index) {
        // Awaited in the order of the projects, so the index pairs each result with its project
        // whichever read ends first.
        const std::optional<ViewerProjectCover> cover = co_await reads[size_t(index)];
        if (cover && storedCoverMatches(projects[index], *cover))
            kept.insert(projects[index].projectId, *cover);
    }
    // Also covers a page destroyed during the reads; members may be touched only after this check.
    if (!ViewerPageCovers::currentLoad(self, account.id, generation))
        co_return;

    // One state change over the projects the page shows now.
    for (const QList<ViewerCloudProject> *list : { &m_account.cloudProjects, &m_account.archivedCloudProjects }) {
        for (const ViewerCloudProject &project : *list) {
            // Removed first, so a project whose stored cover is missing or no longer matches loses
            // the old picture instead of keeping it.
            m_account.projectCovers.remove(project.projectId);
            if (const auto cover = kept.constFind(project.projectId); cover != kept.cend())
                m_account.projectCovers.insert(project.projectId, *cover);
        }
    }
    // Shows the stored covers before any download begins.
    rebuild();

    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    if (!service || !service->isCloudService())
        co_return;
    std::vector<QCoro::Task<>> loads;
    for (const ViewerCloudProject &project : std::as_const(projects)) {
        if (!project.cardImageSelection || !project.cardImageSelection->image)
            continue;
        // A kept cover is already the selected picture: loading it again would store the same.
        if (kept.contains(project.projectId))
            continue;
        loads.push_back(ViewerPageCovers::loadPublishedCover(self, service, store, project, account.id, generation));
    }
    // The loads already run; awaiting them keeps this task unfinished until the last one has
    // ended.
    for (QCoro::Task<> &load : loads)
        co_await load;
}

void ZorvelViewerPageState::replaceCloudProjectCardImage(
    const QString &projectId, const ViewerCloudProjectCardImageMetadata &image)
{
    replaceCloudProjectCardImageSelection(projectId, ViewerCloudProjectCardImageSelection::fromImage(image));
}

// Swaps the project's record in both lists, whichever holds it; an unknown id leaves their
// contents as they were. It does not rebuild, so the caller does that after its other changes.
void ZorvelViewerPageState::replaceCloudProjectCardImageSelection(
    const QString &projectId, const std::optional<ViewerCloudProjectCardImageSelection> &selection)
{
    const auto replaced = [&](const QList<ViewerCloudProject> &projects) {
        QList<ViewerCloudProject> result;
        result.reserve(projects.size());
        for (const ViewerCloudProject &project : projects) {
            if (project.projectId != projectId)
                result.append(project);
            else
                result.append(selection ? project.withCardImageSelection(*selection) : project.withCardImage());
        }
        return result;
    };
    // Both lists are built before either is assigned, so an exception while building leaves the
    // page's records unchanged.
    QList<ViewerCloudProject> active = replaced(m_account.cloudProjects);
    QList<ViewerCloudProject> archived = replaced(m_account.archivedCloudProjects);
    m_account.cloudProjects = std::move(active);
    m_account.archivedCloudProjects = std::move(archived);
}

QCoro::Task<> ZorvelViewerPageState::chooseCloudProjectCover(ViewerCloudProject project)
{
    if (!requireEditAccess(true))
        co_return;
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    // The busy id serves as the lock for this operation. Nothing suspends between this test and
    // the assignment below, so a second call cannot slip in between.
    if (!service || !m_account.account || m_account.busyCloudProjectId || m_account.openingCloudProjectId || busy()
        || !isMounted())
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    // A copy, because the page's account can change during any of the waits; later steps compare
    // against this one.
    const ViewerCloudAccount account = *m_account.account;
    const QString id = project.projectId;
    const std::shared_ptr<ViewerProjectCoverStore> store = m_projectCoverStore;
    const auto sameAccountShown
        = [&self, &account] { return self && self->isMounted() && sameAccount(self->m_account.account, account.id); };
    // The project's record as the page holds it now (a refresh may have replaced it meanwhile).
    const auto currentRecord = [&self, &project] {
        return (self ? self->currentCloudProject(project.projectId) : std::nullopt).value_or(project);
    };

    m_account.busyCloudProjectId = id;
    status(QStringLiteral("Varno pripravljam fotografije za izbiro naslovne slike…"));
    m_tab.statusIsError = false;
    rebuild();

    // A package opened here, released at the end; never the tab's own.
    std::shared_ptr<const ViewerProjectPackage> opened;
    // A handler cannot contain co_await, so the exception is kept and reported after the try
    // block, where the package can also be released.
    std::exception_ptr failure;
    try {
        std::shared_ptr<const ViewerProjectPackage> package;
        // The tab's package is reused only for the same project, owner and latest revision; any
        // difference means a download.
        if (m_tab.package && m_tab.cloudProjectId == id && m_tab.cloudOwnerId == account.id
            && m_tab.package->sha256 == project.latest.sha256) {
            package = displayPackage(m_tab.package);
        } else {
            auto downloading = service->downloadBackup(project.latest);
            const QString file = co_await downloading;
            // If the account changed during the download, the package stays empty and all later
            // steps are skipped down to the cleanup.
            if (sameAccountShown()) {
                auto opening = ZorvelViewerPackageReader().open(file);
                opened = co_await opening;
                package = opened;
            }
        }

        // Stays empty when the dialog is cancelled or destroyed, and then neither branch below
        // changes anything.
        std::optional<ProjectCoverChoice> choice;
        QString projectName = project.projectName;
        if (package && sameAccountShown()) {
            if (package->project.id != id || package->sha256 != project.latest.sha256)
                throw FormatException(QStringLiteral("Preverjena revizija ne pripada izbranemu projektu."));
            QList<ViewerCapture> candidates;
            for (const ViewerCapture &capture : package->captures)
                if (isPortableProjectCoverCapture(capture))
                    candidates.append(capture);
            if (candidates.isEmpty())
                throw FormatException(
                    QStringLiteral("Projekt nima fotografije JPEG, PNG ali WebP, ki jo Viewer lahko uporabi."));

            status(QStringLiteral("Izberi eno fotografijo za projektno kartico."));
            m_tab.statusIsError = false;
            rebuild();
            std::optional<QString> selected;
            // The cover shown now is preselected, failing that the server's image; with neither,
            // the dialog opens without a selection.
            if (const auto cover = m_account.projectCovers.constFind(id); cover != m_account.projectCovers.cend())
                selected = cover->captureId;
            else if (const ViewerCloudProject record = currentRecord();
                     record.cardImageSelection && record.cardImageSelection->image)
                selected = record.cardImageSelection->image->captureId;
            // Guarded, because the dialog can be destroyed while the coroutine waits for it.
            QPointer<CloudProjectCoverPickerDialog> dialog
                = new CloudProjectCoverPickerDialog(projectName, candidates, selected, m_page);
            // Connected before open(), so that no end of the dialog is missed.
            DialogEnd ended(dialog);
            dialog->open();
            co_await ended;
            if (dialog) {
                choice = dialog->choice();
                dialog->deleteLater();
            }
        }

        if (choice && choice->useFirstPhoto && sameAccountShown()) {
            const ViewerCloudProject record = currentRecord();
            std::optional<ViewerCloudProjectCardImageSelection> selection = record.cardImageSelection;
            // The server is asked only when it has an image to clear; otherwise the selection is
            // written back as it was. Clearing comes before the local removal, so if it fails the
            // stored cover and the card remain.
            if (selection && selection->image) {
                auto clearing = service->clearProjectCardImage(record);
                selection = co_await clearing;
            }
            // Runs without a server image too, since a cover can be stored while the server has no
            // selection.
            auto removing = store->remove(account.id, id);
            co_await removing;
            if (sameAccountShown()) {
                replaceCloudProjectCardImageSelection(id, selection);
                m_account.projectCovers.remove(id);
                status(QStringLiteral("Projektna kartica ponovno uporablja prvo fotografijo projekta."));
                m_tab.statusIsError = false;
                rebuild();
            }
        } else if (choice && choice->capture && sameAccountShown()) {
            const QString captureId = choice->capture->capture.id;
            auto making = createViewerProjectCoverFromSource(choice->capture->sourcePath);
            const QByteArray jpeg = co_await making;
            if (sameAccountShown()) {
                // Published first and stored second, both from the same JPEG bytes: if the server
                // refuses, the exception skips the save and the old cover stays.
                auto selecting = service->selectProjectCardImage(captureId, jpeg, currentRecord());
                const ViewerCloudProjectCardImageMetadata image = co_await selecting;
                auto saving = store->save(captureId, jpeg, account.id, id);
                const ViewerProjectCover cover = co_await saving;
                // After an account change the server and the store keep the new cover under the
                // earlier account, but the page now shown is not altered.
                if (sameAccountShown()) {
                    replaceCloudProjectCardImage(id, image);
                    m_account.projectCovers.insert(id, cover);
                    status(QStringLiteral("Projektna slika za »") + projectName
                        + QStringLiteral("« je sinhronizirana."));
                    m_tab.statusIsError = false;
                    rebuild();
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self && isMounted()) {
        status(QStringLiteral("Projektne slike ni bilo mogoče nastaviti: ") + viewerErrorMessage(failure));
        m_tab.statusIsError = true;
        rebuild();
    }
    // Reached after success, failure and cancelling alike, and only once the chosen photo's source
    // path is no longer needed.
    if (opened) {
        auto releasing = opened->dispose();
        co_await releasing;
    }
    // Clears the lock only if it still names this project, so a lock set for another one meanwhile
    // is kept.
    if (self && isMounted() && m_account.busyCloudProjectId == id) {
        m_account.busyCloudProjectId.reset();
        rebuild();
    }
}
