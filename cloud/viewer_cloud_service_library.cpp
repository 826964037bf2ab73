/*
 * Loads the signed-in account's library: it reads the catalogs, builds the library on a worker,
 * stores it as a cache file and falls back to that cache when the load fails. Callers of
 * loadLibrary share one running load, whose promise is finished only after its outcome is stored.
 * Each load is tied to a scope, checked again after waits because the service may be released or
 * the scope invalidated meanwhile. Cache writes go to a temporary file that is checked and then
 * renamed over the current one. A successful load also starts a pass that backfills missing
 * previews from locally generated ones.
 */
#include "cloud/viewer_cloud_service.h"

#include "cloud/viewer_cloud_cache.h"
#include "cloud/viewer_cloud_library.h"
#include "cloud/viewer_cloud_load_issue.h"
#include "cloud/viewer_cloud_request_cancel.h"
#include "contract/file_system_exception.h"
#include "src/package/run_on_worker.h"
#include "src/package/sha256_digest.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPromise>
#include <QScopeGuard>
#include <QTimer>
#include <qcorofuture.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace library = viewer_cloud_library;
using Row = nlohmann::ordered_json;
using Rows = std::vector<Row>;

// One running load: its callers await `finished` and then read the outcome.
struct ViewerCloudService::LibraryLoad
{
    // The account the load was started for; a caller signed in to another account must not join
    // it.
    QString accountId;
    QPointer<ViewerCloudLibraryLoadScope> scope;
    QPromise<void> promise;
    QFuture<void> finished;
    // Once `finished` is done, either this or `error` is set, so a caller tests `error` first and
    // may then read the library.
    std::optional<ViewerCloudLibrary> library;
    std::exception_ptr error;
};

// What the worker decoded and built from copied rows.
struct ViewerCloudService::DecodedLibrary
{
    // Kept beside the library because the preview reconciliation after the load walks the
    // revisions themselves.
    QList<ViewerCloudBackup> revisions;
    ViewerCloudLibrary library;
    // The cache document, when the preview catalog was loaded and the document could be encoded.
    QByteArray cacheText;
};

namespace {

[[noreturn]] void failScope(ViewerCloudLoadIssue issue)
{
    throw ViewerCloudLoadException(issue);
}

// A scope that was already deleted counts as unavailable; a living one decides for itself whether
// it is still current.
void requireScope(const QPointer<ViewerCloudLibraryLoadScope> &scope)
{
    if (!scope)
        failScope(ViewerCloudLoadIssue::unavailable);
    scope->requireCurrent();
}

// One best-effort catalog read: its rows, or none when it fails, or when it is given up (its time
// limit passed or the load ended first); giving up aborts the request on the wire.
struct CatalogRace
{
    QPromise<std::optional<Rows>> promise;
    std::shared_ptr<ViewerCloudRequestCancel> cancel = std::make_shared<ViewerCloudRequestCancel>();
    // The request, the timer and the end of the load can all try to settle the race. The first one
    // wins, since the promise may be given one result and finished once.
    bool settled = false;

    void settle(std::optional<Rows> rows)
    {
        if (settled)
            return;
        settled = true;
        promise.addResult(std::move(rows));
        promise.finish();
    }

    void giveUp()
    {
        if (settled)
            return;
        // Settled before the cancel: the aborted request may come back through settleWithRequest,
        // and must then find the race already decided.
        settle(std::nullopt);
        cancel->cancel();
    }
};

// Holds the race by shared pointer, so the promise outlives a load that has stopped waiting. A
// failed request is turned into an empty result here and does not reach the load as an exception.
QCoro::Task<> settleWithRequest(std::shared_ptr<CatalogRace> race, QCoro::Task<Rows> request)
{
    std::optional<Rows> rows;
    try {
        rows = co_await request;
    } catch (...) {
        rows.reset();
    }
    race->settle(std::move(rows));
}

struct CatalogRead
{
    QFuture<std::optional<Rows>> rows;
    std::shared_ptr<CatalogRace> race;
};

// Starts the read at once and returns without waiting, so the time limit runs from this call and
// not from the moment the rows are awaited. The timer is bound to `context` and does not fire once
// that object is destroyed.
CatalogRead bestEffortRows(const std::function<QCoro::Task<Rows>(std::shared_ptr<ViewerCloudRequestCancel>)> &read,
    std::chrono::milliseconds limit, QObject *context)
{
    auto race = std::make_shared<CatalogRace>();
    race->promise.start();
    CatalogRead started { race->promise.future(), race };
    QTimer::singleShot(limit, context, [race] { race->giveUp(); });
    // The task object is dropped at the end of this function, but the QCoro coroutine runs on by
    // itself and settles the race later.
    QCoro::Task<> running = settleWithRequest(race, read(race->cancel));
    return started;
}

// An empty result stands for "no cache": readCacheBestEffort then returns none, and loadLibraryFor
// skips the cache write.
QString cacheFolderOf(const ViewerCloudPreviewCache &cache, const ViewerCloudAccount &account)
{
    try {
        return cache.accountDirectory(account);
    } catch (...) {
        return {};
    }
}

std::optional<ViewerCloudLibrary> readCacheBestEffort(const QString &folder, const QString &accountId)
{
    if (folder.isEmpty())
        return std::nullopt;
    try {
        return library::readLibraryCacheFiles(folder, accountId);
    } catch (...) {
        return std::nullopt;
    }
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// The digest of the text that this process last put in place at a cache path, with its account:
// that text was decoded before it was renamed into place. Any thread.
class CheckedCacheTexts
{
public:
    static CheckedCacheTexts &instance()
    {
        static CheckedCacheTexts texts;
        return texts;
    }
    // Keeps one entry per path, so a new text or another account replaces the earlier entry for
    // that file.
    void remember(const QString &file, const QString &accountId, const QString &sha256)
    {
        const QMutexLocker lock(&m_mutex);
        m_texts.insert(file, { accountId, sha256 });
    }
    bool isChecked(const QString &file, const QString &accountId, const QString &sha256) const
    {
        const QMutexLocker lock(&m_mutex);
        const auto found = m_texts.constFind(file);
        return found != m_texts.cend() && found->first == accountId && found->second == sha256;
    }

private:
    // Mutable because isChecked is const and must still take the lock; workers and other threads
    // share the single instance.
    mutable QMutex m_mutex;
    QHash<QString, QPair<QString, QString>> m_texts;
};

// The text of the current cache file when it exists, fits and decodes; none otherwise. A text this
// process put in place or checked itself is known to decode and is not decoded again.
std::optional<QByteArray> decodableCurrentFile(const QString &file, const QString &accountId) noexcept
{
    try {
        const QFileInfo current(file);
        // The size is tested before reading, so an oversized file is turned down without loading
        // it into memory.
        if (!current.isFile() || current.size() > library::kMaxCacheBytes)
            return std::nullopt;
        QByteArray previous = viewer_cloud_cache_files::readHead(file, library::kMaxCacheBytes);
        // The digest is taken from the bytes just read, not from what was remembered. A file
        // changed from outside therefore no longer matches and is decoded again.
        const QString digest = Sha256Digest::ofBytes(previous);
        if (!CheckedCacheTexts::instance().isChecked(file, accountId, digest)) {
            (void)library::decodeLibraryCache(previous, accountId);
            CheckedCacheTexts::instance().remember(file, accountId, digest);
        }
        return previous;
    } catch (...) {
        return std::nullopt;
    }
}

// Keeps the current file as ".bak". A hard link to it renamed into place needs no copy and no flush
// (the current file was flushed when it was written, and it is only ever replaced, never changed);
// where a link cannot be made, its text is written atomically.
void keepAsBackup(const QString &file, const QByteArray &text)
{
    const QString backup = file + QStringLiteral(".bak");
    // link() fails when the target name exists, so it cannot replace an older ".bak" directly. The
    // link is made under a temporary name, and rename() then replaces the old backup in one step.
    const QString temporary = viewer_cloud_cache::atomicCacheTemporary(backup);
    if (::link(nativePath(file).constData(), nativePath(temporary).constData()) == 0) {
        if (::rename(nativePath(temporary).constData(), nativePath(backup).constData()) == 0)
            return;
        // Removes the extra link before falling back to writing the text as a separate file.
        viewer_cloud_cache_files::deleteBestEffort(temporary);
    }
    viewer_cloud_cache_files::writeAtomically(backup, text);
}

// Writes, flushes and checks the temporary file of a cache write, and keeps the current file as
// ".bak" when it still decodes. Returns the temporary file, or none when the current file already
// holds the same library (only its time would change): then nothing is written.
std::optional<QString> prepareLibraryCacheWrite(const QString &file, const QByteArray &text, const QString &accountId)
{
    // Writes of one path are serialised, so the current file does not change meanwhile.
    const std::optional<QByteArray> previous = decodableCurrentFile(file, accountId);
    if (previous && library::sameLibraryCacheContent(*previous, text))
        return std::nullopt;
    viewer_cloud_cache_files::ensureFolder(QFileInfo(file).absolutePath());
    const QString temporary = viewer_cloud_cache::atomicCacheTemporary(file);
    const QByteArray path = nativePath(temporary);
    // O_EXCL with O_CREAT makes the open fail if the name is already taken, so an existing file is
    // never overwritten here. Mode 0600 keeps the cache readable by its owner only.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileSystemException(QStringLiteral("Cannot create the library cache."), temporary, errno);
    try {
        const char *data = text.constData();
        qsizetype left = text.size();
        int error = 0;
        // write() may take fewer bytes than asked. With 10000 bytes left and 4096 written, `data`
        // moves on by 4096 and 5904 remain for the next round. An interrupted call (EINTR) changes
        // nothing and is repeated; another error ends the loop.
        while (left > 0 && error == 0) {
            const ssize_t written = ::write(fd, data, std::size_t(left));
            if (written < 0 && errno != EINTR)
                error = errno;
            else if (written > 0) {
                data += written;
                left -= written;
            }
        }
        // Flushed before the later rename, so that after a crash the final name does not point to
        // contents that never reached the disk.
        if (error == 0 && ::fsync(fd) != 0)
            error = errno;
        // The descriptor is closed even after a failed write or flush, and the first error is the
        // one reported.
        if (::close(fd) != 0 && error == 0)
            error = errno;
        if (error != 0)
            throw FileSystemException(QStringLiteral("Cannot write the library cache."), temporary, error);
        // Reads the file back from its path and decodes it, so a text that cannot be loaded again
        // fails here, while the current cache file is still untouched.
        const QByteArray written = viewer_cloud_cache_files::readHead(temporary, library::kMaxCacheBytes);
        (void)library::decodeLibraryCache(written, accountId);
        try {
            // Must happen before the new file is renamed into place, because keepAsBackup links
            // whatever `file` names at that moment.
            if (previous)
                keepAsBackup(file, *previous);
        } catch (...) {
            // The backup copy is best effort.
        }
    } catch (...) {
        // A failure leaves no temporary file behind, as far as deletion works. On success the
        // caller takes over the file and has to rename or delete it.
        viewer_cloud_cache_files::deleteBestEffort(temporary);
        throw;
    }
    return temporary;
}

void renameIntoPlace(const QString &temporary, const QString &file)
{
    if (::rename(nativePath(temporary).constData(), nativePath(file).constData()) != 0) {
        // Saved first, because the cleanup makes system calls of its own that may overwrite errno.
        const int error = errno;
        viewer_cloud_cache_files::deleteBestEffort(temporary);
        throw FileSystemException(QStringLiteral("Cannot replace the library cache."), file, error);
    }
}

} // namespace

void ViewerCloudService::connectLibraryLoads()
{
    addReleaseHook(ReleaseStage::loadScopes, [self = QPointer<ViewerCloudService>(this)]() -> QCoro::Task<> {
        if (self) {
            // The list is emptied before the first scope is disposed, so code run by dispose() can
            // change m_liveLoadScopes without disturbing this loop.
            for (const QPointer<ViewerCloudLibraryLoadScope> &scope : std::exchange(self->m_liveLoadScopes, {})) {
                if (scope)
                    scope->dispose();
            }
        }
        co_return;
    });
}

// Scopes are only marked here and stay in the list; each load notices at its next check and
// removes its own scope when it ends.
void ViewerCloudService::invalidateLibraryLoads()
{
    for (const QPointer<ViewerCloudLibraryLoadScope> &scope : std::as_const(m_liveLoadScopes)) {
        if (scope)
            scope->invalidate();
    }
}

QPointer<ViewerCloudLibraryLoadScope> ViewerCloudService::createLoadScope(const QString &accountId)
{
    auto *scope = new ViewerCloudLibraryLoadScope(*m_transport, accountId, this);
    // After the release the hook may already have run, so a new scope would never be disposed by
    // it. It is disposed at once and still returned, and the caller finds it unusable instead of
    // getting null.
    if (m_released)
        scope->dispose();
    else
        m_liveLoadScopes.append(scope);
    return scope;
}

void ViewerCloudService::releaseLoadScope(const QPointer<ViewerCloudLibraryLoadScope> &scope)
{
    // Drops entries whose scope object was already deleted; their guarded pointers have turned
    // null.
    m_liveLoadScopes.removeAll(nullptr);
    if (!scope)
        return;
    m_liveLoadScopes.removeAll(scope);
    scope->dispose();
    // Deleted from the event loop, so code further up the stack that still uses the scope can
    // finish first.
    scope->deleteLater();
}

QString ViewerCloudService::libraryCacheFile(const ViewerCloudAccount &account) const
{
    return QDir(m_previews.cache().accountDirectory(account)).filePath(library::kCurrentCacheFileName);
}

QCoro::Task<ViewerCloudLibrary> ViewerCloudService::loadLibrary()
{
    if (m_released)
        failScope(ViewerCloudLoadIssue::unavailable);
    const std::optional<ViewerCloudAccount> account = m_transport->account();
    if (!account)
        failScope(ViewerCloudLoadIssue::signInRequired);

    std::shared_ptr<LibraryLoad> load = m_runningLibraryLoad;
    // A running load is joined only if it belongs to the same account and its scope is still
    // current. If account A is loading when B signs in, B gets a load of its own, and A's callers
    // keep waiting on the old one through their shared pointer.
    if (!load || load->accountId != account->id || !load->scope || !load->scope->isCurrent()) {
        load = std::make_shared<LibraryLoad>();
        load->accountId = account->id;
        load->scope = new ViewerCloudLibraryLoadScope(*m_transport, account->id, this);
        load->promise.start();
        load->finished = load->promise.future();
        m_liveLoadScopes.append(load->scope);
        // Stored before the load is started: a QCoro task runs at once and could even end before
        // the call returns. runLibraryLoad clears this member at its end, so storing it afterwards
        // could leave a finished load registered.
        m_runningLibraryLoad = load;
        QCoro::Task<> running = runLibraryLoad(load, *account);
    }
    QFuture<void> finished = load->finished;
    if (!finished.isFinished())
        co_await finished;
    // From here on only `load` is used and no member of the service, which may have been destroyed
    // during the wait.
    if (load->error)
        std::rethrow_exception(load->error);
    // A copy: the library is shared by every caller of this load, and co_return moves what it names.
    ViewerCloudLibrary library = *load->library;
    co_return library;
}

// Unlike loadLibrary, which returns a cached library together with its load issue, this turns the
// issue into an exception, so its callers get projects only from a load that reached the server.
QCoro::Task<QList<ViewerCloudProject>> ViewerCloudGateway::listProjects()
{
    QCoro::Task<ViewerCloudLibrary> loading = loadLibrary();
    const ViewerCloudLibrary loaded = co_await loading;
    if (loaded.loadIssue)
        throw ViewerCloudLoadException(*loaded.loadIssue);
    co_return loaded.projects;
}

// Stores a result or an exception in `load` and does not let the exception out, since no one
// awaits this task.
QCoro::Task<> ViewerCloudService::runLibraryLoad(std::shared_ptr<LibraryLoad> load, ViewerCloudAccount account)
{
    QPointer<ViewerCloudService> self(this);
    try {
        QCoro::Task<ViewerCloudLibrary> loading = loadLibraryFor(account, load->scope);
        load->library = co_await loading;
    } catch (...) {
        load->error = std::current_exception();
    }
    if (load->scope) {
        load->scope->dispose();
        load->scope->deleteLater();
    }
    if (self) {
        m_liveLoadScopes.removeAll(load->scope);
        m_liveLoadScopes.removeAll(nullptr);
        // A newer load may have taken the place of this one meanwhile; that one must stay
        // registered.
        if (m_runningLibraryLoad == load)
            m_runningLibraryLoad.reset();
    }
    // Finished last, because waiting callers resume from here. The outcome is then stored and the
    // load is no longer registered, so a caller that loads again starts a fresh load.
    load->promise.finish();
}

// Works in two stages: the online load inside the try block, and the cached library after it if
// that load failed. After each wait `self` is tested before any member is touched, then the scope
// is checked.
QCoro::Task<ViewerCloudLibrary> ViewerCloudService::loadLibraryFor(
    ViewerCloudAccount account, QPointer<ViewerCloudLibraryLoadScope> scope)
{
    QPointer<ViewerCloudService> self(this);
    const QString ownerId = account.id;
    const QString folder = cacheFolderOf(m_previews.cache(), account);
    std::exception_ptr failure;
    try {
        requireScope(scope);
        SupabaseViewerCloudTransport &transport = *m_transport;
        // All requests are started before the first one is awaited, so they run side by side.
        // Backups, archive and heads are required and their failure ends the online load; previews
        // and card images are optional.
        QCoro::Task<Rows> backupsRequest = transport.listBackupRows();
        QCoro::Task<Rows> archiveRequest = transport.listArchiveRows();
        QCoro::Task<Rows> headRequest = transport.listHeadRows();
        const CatalogRead previewRead
            = bestEffortRows([&transport](auto cancel) { return transport.listPreviewRows(std::move(cancel)); },
                m_libraryCatalogTimeout, this);
        const CatalogRead cardRead = bestEffortRows(
            [&transport](auto cancel) { return transport.listProjectCardImageRows(std::move(cancel)); },
            m_libraryCatalogTimeout, this);
        // A load that fails before its catalogs answer leaves no catalog request running.
        const auto abandonCatalogs = qScopeGuard([previewRace = previewRead.race, cardRace = cardRead.race] {
            previewRace->giveUp();
            cardRace->giveUp();
        });
        Rows backupRows = co_await backupsRequest;
        Rows archiveRows = co_await archiveRequest;
        Rows headRows = co_await headRequest;
        QFuture<std::optional<Rows>> previewRequest = previewRead.rows;
        // The limit has been running since the request started. If it were 5 s and the required
        // reads took 3 s, this wait would add at most about 2 s, and the card wait after it hardly
        // anything more.
        std::optional<Rows> previewRows = co_await previewRequest;
        QFuture<std::optional<Rows>> cardRequest = cardRead.rows;
        std::optional<Rows> cardRows = co_await cardRequest;
        if (!self)
            failScope(ViewerCloudLoadIssue::unavailable);
        requireScope(scope);

        // Rows alone are not enough: the transport must also report the catalog as available. Both
        // flags are worked out here, so the worker does not touch the transport or the service.
        const bool previewsLoaded = previewRows && m_transport->isPreviewCatalogAvailable();
        const bool cardsLoaded = cardRows && m_transport->isProjectCardImageCatalogAvailable();
        const Timestamp now = Timestamp::now();
        QCoro::Task<DecodedLibrary> decoding = runOnWorker([backupRows = std::move(backupRows),
                                                               archiveRows = std::move(archiveRows),
                                                               headRows = std::move(headRows),
                                                               previewRows = std::move(previewRows),
                                                               cardRows = std::move(cardRows), previewsLoaded,
                                                               cardsLoaded, ownerId, folder, now] {
            bool cacheRead = false;
            std::optional<ViewerCloudLibrary> cached;
            // Reads the cache files only when a catalog is missing, and at most once. The flag is
            // set before the read, so a failed read is not tried again for the cards.
            const auto cache = [&]() -> const std::optional<ViewerCloudLibrary> & {
                if (!cacheRead) {
                    cacheRead = true;
                    cached = readCacheBestEffort(folder, ownerId);
                }
                return cached;
            };
            DecodedLibrary decoded;
            if (previewsLoaded) {
                decoded.revisions = library::decodeBackupsWithPreviews(backupRows, *previewRows, ownerId);
            } else {
                decoded.revisions = library::decodeBackups(backupRows, ownerId);
                // Without the preview catalog the revisions borrow the previews known from the
                // last cached library.
                if (cache())
                    decoded.revisions = library::attachCachedPreviews(decoded.revisions, *cache(), ownerId);
            }
            const QList<ViewerCloudArchiveItem> items = library::decodeArchiveItems(archiveRows, ownerId);
            const QList<ViewerCloudProjectHead> heads = library::decodeHeads(headRows, ownerId);
            QHash<QString, ViewerCloudProjectCardImageSelection> cards;
            if (cardsLoaded) {
                cards = library::decodeProjectCardImageSelections(*cardRows, decoded.revisions, ownerId);
            } else if (cache()) {
                QSet<QString> projectIds;
                // Limits the cached card selections to projects that still have a revision in the
                // fresh rows.
                for (const ViewerCloudBackup &revision : std::as_const(decoded.revisions))
                    projectIds.insert(revision.projectId);
                cards = library::cachedCardSelections(*cache(), projectIds, ownerId);
            }
            decoded.library = library::buildLibrary(items, decoded.revisions, heads, cards, true);
            // Without the preview catalog no cache text is made, so a load with incomplete
            // previews does not replace the better file on disk. Missing card rows do not prevent
            // it: the selections taken from the cache are then encoded again.
            if (previewsLoaded) {
                try {
                    decoded.cacheText
                        = library::encodeLibraryCache(items, decoded.revisions, heads, ownerId, cards, true, now);
                } catch (...) {
                    // An empty text makes the load skip the cache write; the library itself is
                    // still returned.
                    decoded.cacheText.clear();
                }
            }
            return decoded;
        });
        DecodedLibrary decoded = co_await decoding;
        if (!self)
            failScope(ViewerCloudLoadIssue::unavailable);
        requireScope(scope);

        if (!decoded.cacheText.isEmpty() && !folder.isEmpty()) {
            try {
                QCoro::Task<> writing = writeLibraryCache(
                    QDir(folder).filePath(library::kCurrentCacheFileName), decoded.cacheText, ownerId, scope);
                co_await writing;
            } catch (...) {
                // A failed cache write leaves the previous file and its backup in place.
            }
            if (!self)
                failScope(ViewerCloudLoadIssue::unavailable);
        }
        // Needed even though writeLibraryCache checks the scope too: a scope failure thrown there
        // is swallowed by the catch above.
        requireScope(scope);
        scheduleGeneratedPreviewReconciliation(decoded.revisions, account);
        co_return decoded.library;
    } catch (...) {
        // Only stored here, because co_await is not allowed inside a catch handler and the cache
        // fallback has to wait for a worker.
        failure = std::current_exception();
    }

    // A stale load ends with the scope's failure, never with its own.
    if (!self)
        failScope(ViewerCloudLoadIssue::unavailable);
    requireScope(scope);
    const ViewerCloudLoadIssue issue = classifyViewerCloudLoadIssue(failure);
    // An integrity failure is passed on and not covered up by showing the cached library.
    if (issue == ViewerCloudLoadIssue::integrity)
        std::rethrow_exception(failure);
    QCoro::Task<std::optional<ViewerCloudLibrary>> reading
        = runOnWorker([folder, ownerId] { return readCacheBestEffort(folder, ownerId); });
    std::optional<ViewerCloudLibrary> cached = co_await reading;
    if (!self)
        failScope(ViewerCloudLoadIssue::unavailable);
    requireScope(scope);
    // With no usable cache the caller gets the failure of the online load, not one about the
    // cache.
    if (!cached)
        std::rethrow_exception(failure);
    co_return cached->withLoadIssue(issue);
}

QCoro::Task<> ViewerCloudService::writeLibraryCache(
    QString file, QByteArray text, QString accountId, QPointer<ViewerCloudLibraryLoadScope> scope)
{
    std::function<QCoro::Task<>()> job = [file, text, accountId, scope]() -> QCoro::Task<> {
        // Everything is passed to the inner coroutine as parameters, which are copied into its
        // frame. Captures would live in the lambda object, which may be gone when the coroutine
        // resumes.
        return [](QString file, QByteArray text, QString accountId,
                   QPointer<ViewerCloudLibraryLoadScope> scope) -> QCoro::Task<> {
            // Checked when the job gets its turn, since it may have waited behind another write of
            // the same path while the scope ended.
            requireScope(scope);
            QCoro::Task<std::optional<QString>> preparing
                = runOnWorker([file, text, accountId] { return prepareLibraryCacheWrite(file, text, accountId); });
            const std::optional<QString> prepared = co_await preparing;
            if (!prepared)
                co_return;
            const QString temporary = *prepared;
            try {
                // Preparing the file took time. If the scope ended meanwhile, the temporary file
                // is deleted and the current cache stays as it was.
                requireScope(scope);
            } catch (...) {
                viewer_cloud_cache_files::deleteBestEffort(temporary);
                throw;
            }
            QCoro::Task<> renaming = runOnWorker([temporary, file, text, accountId] {
                renameIntoPlace(temporary, file);
                // Remembered only after the rename succeeded, so the next write can recognise this
                // text by its digest and skip decoding it.
                CheckedCacheTexts::instance().remember(file, accountId, Sha256Digest::ofBytes(text));
            });
            co_await renaming;
        }(file, text, accountId, scope);
    };
    QCoro::Task<> writing = viewer_cloud_cache::serializeAtomicCacheWrite(file, std::move(job));
    co_await writing;
}

void ViewerCloudService::scheduleGeneratedPreviewReconciliation(
    QList<ViewerCloudBackup> revisions, ViewerCloudAccount account)
{
    // One pass runs at a time. A request made during a pass is dropped, not queued; a later load
    // asks again.
    if (m_reconcilingPreviews || !account.isVerified())
        return;
    m_reconcilingPreviews = true;
    // The lambda captures nothing and gets the service as a guarded pointer, because the pass may
    // outlive both this call and the service.
    QCoro::Task<> running = [](QPointer<ViewerCloudService> self, QList<ViewerCloudBackup> revisions,
                                ViewerCloudAccount account) -> QCoro::Task<> {
        try {
            for (const ViewerCloudBackup &revision : std::as_const(revisions)) {
                if (!self)
                    co_return;
                // Only the account's own revisions that have no published preview yet are
                // candidates.
                if (revision.userId != account.id || revision.preview)
                    continue;
                QCoro::Task<std::optional<ViewerCloudProjectPreview>> reading
                    = self->m_previews.cache().readGeneratedPreviewCache(revision, account);
                const std::optional<ViewerCloudProjectPreview> preview = co_await reading;
                if (!self)
                    co_return;
                if (!preview)
                    continue;
                // Awaited one by one, so the backfills of a pass do not run together. An exception
                // ends the rest of the pass, and the flag below is still reset.
                QCoro::Task<> backfilling = self->m_backfill.backfill(revision, *preview);
                co_await backfilling;
            }
        } catch (...) {
            // The reconciliation is best effort.
        }
        if (self)
            self->m_reconcilingPreviews = false;
    }(QPointer<ViewerCloudService>(this), std::move(revisions), std::move(account));
}
