/*
 * Remembers for each account which revision of each shared project was last listed and last read,
 * and sorts the unread ones into newly assigned and updated. Observing brings the remembered
 * entries in line with the current list; acknowledging marks the listed revisions as read. Both go
 * through one queue shared by all accounts: load the entries from the cache or the key-value
 * store, compute on a worker, save, and only then let the next operation start. That order is what
 * lets the worker change cached entries without a lock. Storage errors are swallowed, so a failed
 * read or write costs remembered state, not the operation.
 */
#include "src/teams/viewer_team_notifications.h"

#include "cloud/viewer_cloud_errors.h"
#include "cloud/windows_dpapi_secure_key_value_store.h"
#include "src/package/run_on_worker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QtConcurrent/QtConcurrentMap>
#include <qcorofuture.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

using nlohmann::ordered_json;

namespace {

// The record nests three levels deep; a little room beyond that.
constexpr int kNotificationRecordDepth = 8;

// Always 64 lowercase hexadecimal digits, the form isNotificationHash expects when a stored record
// is read back.
QString notificationDigest(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool isNotificationHash(std::string_view text)
{
    return text.size() == 64
        && std::all_of(text.cbegin(), text.cend(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isNotificationHash(const ordered_json &value)
{
    return value.is_string() && isNotificationHash(std::string_view(value.get_ref<const std::string &>()));
}

// Leaves out the team, unlike ViewerTeamSharedProject::identity, so a project shared through two
// teams has one key and one remembered state.
QString projectKeyOf(const ViewerTeamSharedProject &project)
{
    return project.project.ownerId + QLatin1Char('/') + project.project.projectId;
}

} // namespace

// One project's remembered state.
struct NotificationEntry
{
    // Digest of the revision last seen in a list, whether or not it was read.
    QString revision;
    // Digest of the revision last acknowledged; none until the first acknowledgement.
    std::optional<QString> read;
    // Stays true until the first acknowledgement, so a project that changes before then still
    // counts as newly assigned, not updated.
    bool isNew = true;
};

// The entries of one account in their order.
struct NotificationEntries
{
    // Holds exactly the keys of byKey, each once. It exists because QHash has no stable order, and
    // the encoded record should keep one.
    QStringList order;
    QHash<QString, NotificationEntry> byKey;

    // A known key keeps its place in the order and only its entry is replaced.
    void set(const QString &key, NotificationEntry entry)
    {
        if (!byKey.contains(key))
            order.append(key);
        byKey.insert(key, std::move(entry));
    }
    void keepOnly(const QSet<QString> &keys)
    {
        QStringList kept;
        for (const QString &key : std::as_const(order)) {
            if (keys.contains(key))
                kept.append(key);
            else
                byKey.remove(key);
        }
        order = std::move(kept);
    }
    // Writes what decodeNotificationRecord reads, so a change to the fields or the version must be
    // made in both. An entry that was never read is written with "read" as null, not without the
    // key, because the decoder requires the key.
    QString encode() const
    {
        ordered_json entries = ordered_json::object();
        for (const QString &key : order) {
            const NotificationEntry &entry = byKey[key];
            entries[key.toStdString()] = ordered_json { { "revision", entry.revision.toStdString() },
                { "read", entry.read ? ordered_json(entry.read->toStdString()) : ordered_json(nullptr) },
                { "new", entry.isNew } };
        }
        const ordered_json record { { "version", 1 }, { "entries", std::move(entries) } };
        return QString::fromStdString(record.dump());
    }
};

// A shared project of a list with its keys, made once per operation.
struct NotificationProject
{
    QString projectKey; // owner id + "/" + project id
    // Digest of projectKey, used as the key in the stored record, which therefore doesn't show
    // owner or project ids.
    QString entryKey;
    QString revision;
};

struct ViewerTeamNotificationStore::State
{
    std::shared_ptr<ViewerSecureKeyValueStore> store;
    QHash<QString, NotificationEntries> cache;
    // Finishes when the most recently queued operation ends. It starts out finished, so the first
    // operation runs at once.
    QFuture<void> queue = QtFuture::makeReadyFuture();
};

namespace {

using NotificationState = ViewerTeamNotificationStore::State;

// The stored record's entries; malformed entries are skipped, a malformed record gives none.
NotificationEntries decodeNotificationRecord(const QString &text)
{
    NotificationEntries entries;
    const QByteArray bytes = text.toUtf8();
    const std::optional<ordered_json> record = parseViewerCloudJson(bytes, kNotificationRecordDepth);
    if (!record || !record->is_object())
        return entries;
    const auto version = record->find("version");
    const auto members = record->find("entries");
    // The type test matters because the JSON library finds 1.0 equal to 1; only a true integer 1
    // is accepted. A record with too many entries is dropped whole, not cut short.
    if (version == record->end() || !version->is_number_integer() || *version != 1 || members == record->end()
        || !members->is_object() || static_cast<qsizetype>(members->size()) > ViewerTeamNotificationStore::kMaxEntries)
        return entries;
    for (auto member = members->begin(); member != members->end(); ++member) {
        const ordered_json &value = member.value();
        if (!isNotificationHash(std::string_view(member.key())) || !value.is_object())
            continue;
        const auto revision = value.find("revision");
        const auto read = value.find("read");
        const auto isNew = value.find("new");
        // A skipped entry is simply forgotten: if its project is still listed, the next observe
        // adds it again as new.
        if (revision == value.end() || !isNotificationHash(*revision) || read == value.end()
            || !(read->is_null() || isNotificationHash(*read)) || isNew == value.end() || !isNew->is_boolean())
            continue;
        NotificationEntry entry;
        entry.revision = QString::fromStdString(revision->get<std::string>());
        if (!read->is_null())
            entry.read = QString::fromStdString(read->get<std::string>());
        entry.isNew = isNew->get<bool>();
        entries.set(QString::fromStdString(member.key()), std::move(entry));
    }
    return entries;
}

// The pointer leads into the cache and holds until the cache changes, since QHash may move its
// values on an insertion. The caller can keep it through its own awaits only because no other
// operation runs in that time.
QCoro::Task<NotificationEntries *> loadNotificationEntries(std::shared_ptr<NotificationState> state, QString accountKey)
{
    if (const auto cached = state->cache.find(accountKey); cached != state->cache.end())
        co_return &*cached;
    NotificationEntries entries;
    try {
        QCoro::Task<std::optional<QString>> reading = state->store->read(accountKey);
        const std::optional<QString> stored = co_await reading;
        if (stored) {
            QString text = *stored;
            auto decoding = readViewerCloudJsonSized(
                text.size(), [text = std::move(text)] { return decodeNotificationRecord(text); });
            entries = co_await decoding;
        }
    } catch (...) {
        // A failed read counts as an empty record, and that result is cached too. Projects
        // observed next then appear as newly assigned, and the store isn't read again for this
        // account.
        entries = {};
    }
    // Another operation cannot have filled it meanwhile: operations run one at a time.
    co_return &*state->cache.insert(accountKey, std::move(entries));
}

QCoro::Task<> saveNotificationEntries(std::shared_ptr<NotificationState> state, QString accountKey, QString encoded)
{
    try {
        QCoro::Task<> writing = state->store->write(std::move(accountKey), std::move(encoded));
        co_await writing;
    } catch (...) {
        // The entries in memory still count; the next successful save writes them all.
    }
}

// The list keyed by project, in list order; a later duplicate replaces the earlier one in place.
// The digests are computed side by side. Blocking: call it on a worker.
QList<NotificationProject> uniqueNotificationProjects(const QList<ViewerTeamSharedProject> &projects)
{
    struct Keyed
    {
        const ViewerTeamSharedProject *source = nullptr;
        NotificationProject keys;
    };
    // Sized once and never grown, so each parallel call writes only to its own element.
    std::vector<Keyed> keyed(static_cast<std::size_t>(projects.size()));
    for (qsizetype i = 0; i < projects.size(); ++i)
        keyed[static_cast<std::size_t>(i)].source = &projects[i];
    // Returns once all elements are done, so the pointers into the caller's list last long enough.
    // Each element needs a sort and several hashes, which is the work worth spreading.
    QtConcurrent::blockingMap(keyed, [](Keyed &each) {
        each.keys = NotificationProject { projectKeyOf(*each.source), ViewerTeamNotificationStore::entryKey(*each.source),
            ViewerTeamNotificationStore::revisionDigest(*each.source) };
    });
    QList<NotificationProject> unique;
    unique.reserve(projects.size());
    QHash<QString, qsizetype> at;
    at.reserve(projects.size());
    for (Keyed &each : keyed) {
        // For a list A1, B, A2, where A1 and A2 are the same project, the result is A2, B: the
        // first position with the last revision.
        if (const auto found = at.constFind(each.keys.projectKey); found != at.cend()) {
            unique[*found] = std::move(each.keys);
        } else {
            at.insert(each.keys.projectKey, unique.size());
            unique.append(std::move(each.keys));
        }
    }
    return unique;
}

// Reports the listed projects only, in list order. A project without an entry is left out, which
// happens when acknowledge gets one that was never observed.
ViewerTeamProjectNotifications notificationSnapshot(
    const NotificationEntries &entries, const QList<NotificationProject> &projects)
{
    QStringList newlyAssigned;
    QStringList updated;
    for (const NotificationProject &project : projects) {
        const auto entry = entries.byKey.constFind(project.entryKey);
        // An entry never read holds no value, and that equals no revision, so it counts as unread.
        if (entry == entries.byKey.cend() || entry->read == project.revision)
            continue;
        (entry->isNew ? newlyAssigned : updated).append(project.projectKey);
    }
    return ViewerTeamProjectNotifications(std::move(newlyAssigned), std::move(updated));
}

// What an operation computed on a worker: the answer, and the record to write when it changed.
struct NotificationOutcome
{
    ViewerTeamProjectNotifications result;
    // Empty means the stored record is already up to date and the write is skipped.
    std::optional<QString> encoded;
};

// Observe on the account's entries, which no other operation touches meanwhile (the queue).
NotificationOutcome observeOnWorker(NotificationEntries &entries, const QList<ViewerTeamSharedProject> &projects)
{
    const QList<NotificationProject> unique = uniqueNotificationProjects(projects);
    QSet<QString> listed;
    listed.reserve(unique.size());
    for (const NotificationProject &project : unique)
        listed.insert(project.entryKey);
    // The encoded record changes exactly when an entry goes, comes or takes another revision.
    const qsizetype before = entries.order.size();
    // Forgets projects that are gone from the list. One that comes back later starts over as newly
    // assigned.
    entries.keepOnly(listed);
    bool changed = entries.order.size() != before;
    for (const NotificationProject &project : unique) {
        if (const auto found = entries.byKey.find(project.entryKey); found != entries.byKey.end()) {
            if (found->revision != project.revision) {
                // Only the revision moves; read and isNew stay. If r1 was read and the list now
                // has r2, the project shows as updated; should the list return to r1, it is read
                // again without an acknowledgement.
                found->revision = project.revision;
                changed = true;
            }
        } else {
            entries.set(project.entryKey, NotificationEntry { project.revision, std::nullopt, true });
            changed = true;
        }
    }
    NotificationOutcome outcome { notificationSnapshot(entries, unique), std::nullopt };
    if (changed)
        outcome.encoded = entries.encode();
    return outcome;
}

// Adds and removes no entries; that is left to observe. The record is encoded even if nothing
// changed, so this also writes state that an earlier failed save left only in memory.
NotificationOutcome acknowledgeOnWorker(NotificationEntries &entries, const QList<ViewerTeamSharedProject> &projects)
{
    const QList<NotificationProject> unique = uniqueNotificationProjects(projects);
    for (const NotificationProject &project : unique) {
        const auto found = entries.byKey.find(project.entryKey);
        // Marks a project only if the caller's list shows the revision last observed. If observe
        // has already seen r2, acknowledging an older list with r1 leaves the project unread, so a
        // change the user hasn't been shown isn't lost.
        if (found != entries.byKey.end() && found->revision == project.revision) {
            found->read = project.revision;
            found->isNew = false;
        }
    }
    return NotificationOutcome { notificationSnapshot(entries, unique), entries.encode() };
}

// The parameters are taken by value because the coroutine outlives the call that starts it;
// references could dangle after the first suspension.
QCoro::Task<ViewerTeamProjectNotifications> runNotificationOperation(std::shared_ptr<NotificationState> state,
    QString accountId, QList<ViewerTeamSharedProject> projects, bool acknowledging)
{
    const QString accountKey = ViewerTeamNotificationStore::accountKey(accountId);
    QCoro::Task<NotificationEntries *> loading = loadNotificationEntries(state, accountKey);
    NotificationEntries *entries = co_await loading;
    // The state keeps the entries alive; the worker gets its own share of it.
    QCoro::Task<NotificationOutcome> computing
        = runOnWorker([state, entries, projects = std::move(projects), acknowledging] {
              return acknowledging ? acknowledgeOnWorker(*entries, projects) : observeOnWorker(*entries, projects);
          });
    NotificationOutcome outcome = co_await computing;
    // The save is awaited before the result is returned, so the next operation in the queue can't
    // start a write that overtakes this one.
    if (outcome.encoded) {
        QCoro::Task<> saving = saveNotificationEntries(state, accountKey, *std::move(outcome.encoded));
        co_await saving;
    }
    co_return std::move(outcome.result);
}

// Runs `operation` after every operation queued before it; the queue moves on whatever it gives.
QCoro::Task<ViewerTeamProjectNotifications> enqueueNotifications(std::shared_ptr<NotificationState> state,
    std::function<QCoro::Task<ViewerTeamProjectNotifications>()> operation)
{
    // Takes the old end of the queue and puts its own future there before the first suspension.
    // QCoro tasks start running when called, so operations run in the order they were requested.
    const QFuture<void> previous = std::exchange(state->queue, QFuture<void>());
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    state->queue = done->future();
    // Runs however the coroutine ends, also by an exception. Without it one failed operation would
    // leave those behind it waiting forever.
    const auto finish = qScopeGuard([done] { done->finish(); });
    if (!previous.isFinished())
        co_await previous;
    QCoro::Task<ViewerTeamProjectNotifications> running = operation();
    co_return co_await running;
}

} // namespace

ViewerTeamProjectNotifications::ViewerTeamProjectNotifications(QStringList newlyAssigned, QStringList updated)
    : m_newlyAssigned(std::move(newlyAssigned))
    , m_updated(std::move(updated))
{
    // Filled from the members, since the parameters were already moved from in the initializer
    // list.
    m_unread.reserve(m_newlyAssigned.size() + m_updated.size());
    for (const QString &key : std::as_const(m_newlyAssigned))
        m_unread.insert(key);
    for (const QString &key : std::as_const(m_updated))
        m_unread.insert(key);
}

// Looks at the project key only: the answer belongs to the list this result was computed from,
// even if the given project has a newer revision.
bool ViewerTeamProjectNotifications::isUnread(const ViewerTeamSharedProject &project) const
{
    return m_unread.contains(projectKeyOf(project));
}

ViewerTeamNotificationStore::ViewerTeamNotificationStore(std::shared_ptr<ViewerSecureKeyValueStore> store)
    : m_state(std::make_shared<State>())
{
    m_state->store = std::move(store);
}

ViewerTeamNotificationStore::~ViewerTeamNotificationStore() = default;

// Only a folder created here has its permissions narrowed to its owner; an existing one keeps what
// it has.
std::unique_ptr<ViewerTeamNotificationStore> ViewerTeamNotificationStore::windows(const QString &directory)
{
    // A per-user data folder; a folder that cannot be made only means nothing is kept.
    if (!QFileInfo::exists(directory) && QDir().mkpath(directory))
        QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return std::make_unique<ViewerTeamNotificationStore>(std::make_shared<WindowsDpapiSecureKeyValueStore>(directory));
}

QCoro::Task<ViewerTeamProjectNotifications> ViewerTeamNotificationStore::observe(
    QString accountId, QList<ViewerTeamSharedProject> projects)
{
    // The operation captures the shared state and not this, so the store object may go away while
    // operations are still queued or running.
    std::shared_ptr<State> state = m_state;
    return enqueueNotifications(state, [state, accountId = std::move(accountId), projects = std::move(projects)] {
        return runNotificationOperation(state, accountId, projects, false);
    });
}

QCoro::Task<ViewerTeamProjectNotifications> ViewerTeamNotificationStore::acknowledge(
    QString accountId, QList<ViewerTeamSharedProject> projects)
{
    std::shared_ptr<State> state = m_state;
    return enqueueNotifications(state, [state, accountId = std::move(accountId), projects = std::move(projects)] {
        return runNotificationOperation(state, accountId, projects, true);
    });
}

// The key holds a digest instead of the account id, so the id doesn't appear in the store and the
// key has a fixed length.
QString ViewerTeamNotificationStore::accountKey(const QString &accountId)
{
    return QStringLiteral("viewer.team-notifications.v1.") + notificationDigest(accountId);
}

QString ViewerTeamNotificationStore::entryKey(const ViewerTeamSharedProject &project)
{
    return notificationDigest(projectKeyOf(project));
}

// Decides what counts as a change: another backup id, another content hash or another set of
// archived photos. A new project name, team name or expiry time doesn't make a project unread.
QString ViewerTeamNotificationStore::revisionDigest(const ViewerTeamSharedProject &project)
{
    // Copied out and sorted because a QSet has no fixed order; unsorted, the same photos could
    // give different digests and show the project as updated for no reason.
    QStringList archived(project.archivedPhotoIds.cbegin(), project.archivedPhotoIds.cend());
    // QString orders by UTF-16 code units.
    std::sort(archived.begin(), archived.end());
    // The hashed text for backup b with hash h and archived photos p2 and p1 is "b|h|p1,p2"; with
    // none archived it ends after the second bar. Changing this form alters the digests, so
    // projects already read would show as updated.
    return notificationDigest(project.backup.id + QLatin1Char('|') + project.backup.sha256 + QLatin1Char('|')
        + archived.join(QLatin1Char(',')));
}
