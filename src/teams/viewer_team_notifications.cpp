#include "src/teams/viewer_team_notifications.h"

#include "cloud/viewer_cloud_errors.h"
#include "cloud/windows_dpapi_secure_key_value_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <qcorofuture.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

using nlohmann::ordered_json;

namespace {

// The record nests three levels deep; a little room beyond that.
constexpr int kNotificationRecordDepth = 8;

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

QString projectKeyOf(const ViewerTeamSharedProject &project)
{
    return project.project.ownerId + QLatin1Char('/') + project.project.projectId;
}

} // namespace

// One project's remembered state.
struct NotificationEntry
{
    QString revision;
    std::optional<QString> read;
    bool isNew = true;
};

// The entries of one account in their order.
struct NotificationEntries
{
    QStringList order;
    QHash<QString, NotificationEntry> byKey;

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
    QString entryKey;
    QString revision;
};

struct ViewerTeamNotificationStore::State
{
    std::shared_ptr<ViewerSecureKeyValueStore> store;
    QHash<QString, NotificationEntries> cache;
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

QCoro::Task<NotificationEntries *> loadNotificationEntries(std::shared_ptr<NotificationState> state, QString accountKey)
{
    if (const auto cached = state->cache.find(accountKey); cached != state->cache.end())
        co_return &*cached;
    NotificationEntries entries;
    try {
        const std::optional<QString> stored = co_await state->store->read(accountKey);
        if (stored) {
            QString text = *stored;
            auto decoding = readViewerCloudJsonSized(
                text.size(), [text = std::move(text)] { return decodeNotificationRecord(text); });
            entries = co_await decoding;
        }
    } catch (...) {
        entries = {};
    }
    // Another operation cannot have filled it meanwhile: operations run one at a time.
    co_return &*state->cache.insert(accountKey, std::move(entries));
}

QCoro::Task<> saveNotificationEntries(std::shared_ptr<NotificationState> state, QString accountKey, QString encoded)
{
    try {
        co_await state->store->write(std::move(accountKey), std::move(encoded));
    } catch (...) {
        // The entries in memory still count; the next successful save writes them all.
    }
}

// The list keyed by project, in list order; a later duplicate replaces the earlier one in place.
QList<NotificationProject> uniqueNotificationProjects(const QList<ViewerTeamSharedProject> &projects)
{
    QList<NotificationProject> unique;
    QHash<QString, qsizetype> at;
    for (const ViewerTeamSharedProject &project : projects) {
        NotificationProject keyed { projectKeyOf(project), ViewerTeamNotificationStore::entryKey(project),
            ViewerTeamNotificationStore::revisionDigest(project) };
        if (const auto found = at.constFind(keyed.projectKey); found != at.cend()) {
            unique[*found] = std::move(keyed);
        } else {
            at.insert(keyed.projectKey, unique.size());
            unique.append(std::move(keyed));
        }
    }
    return unique;
}

ViewerTeamProjectNotifications notificationSnapshot(
    const NotificationEntries &entries, const QList<NotificationProject> &projects)
{
    QStringList newlyAssigned;
    QStringList updated;
    for (const NotificationProject &project : projects) {
        const auto entry = entries.byKey.constFind(project.entryKey);
        if (entry == entries.byKey.cend() || entry->read == project.revision)
            continue;
        (entry->isNew ? newlyAssigned : updated).append(project.projectKey);
    }
    return ViewerTeamProjectNotifications(std::move(newlyAssigned), std::move(updated));
}

QCoro::Task<ViewerTeamProjectNotifications> observeNotifications(
    std::shared_ptr<NotificationState> state, QString accountId, QList<ViewerTeamSharedProject> projects)
{
    const QString accountKey = ViewerTeamNotificationStore::accountKey(accountId);
    NotificationEntries *entries = co_await loadNotificationEntries(state, accountKey);
    const QString before = entries->encode();
    const QList<NotificationProject> unique = uniqueNotificationProjects(projects);
    QSet<QString> listed;
    listed.reserve(unique.size());
    for (const NotificationProject &project : unique)
        listed.insert(project.entryKey);
    entries->keepOnly(listed);
    for (const NotificationProject &project : unique) {
        if (const auto found = entries->byKey.find(project.entryKey); found != entries->byKey.end())
            found->revision = project.revision;
        else
            entries->set(project.entryKey, NotificationEntry { project.revision, std::nullopt, true });
    }
    const ViewerTeamProjectNotifications result = notificationSnapshot(*entries, unique);
    QString after = entries->encode();
    if (after != before)
        co_await saveNotificationEntries(state, accountKey, std::move(after));
    co_return result;
}

QCoro::Task<ViewerTeamProjectNotifications> acknowledgeNotifications(
    std::shared_ptr<NotificationState> state, QString accountId, QList<ViewerTeamSharedProject> projects)
{
    const QString accountKey = ViewerTeamNotificationStore::accountKey(accountId);
    NotificationEntries *entries = co_await loadNotificationEntries(state, accountKey);
    const QList<NotificationProject> unique = uniqueNotificationProjects(projects);
    for (const NotificationProject &project : unique) {
        const auto found = entries->byKey.find(project.entryKey);
        if (found != entries->byKey.end() && found->revision == project.revision) {
            found->read = project.revision;
            found->isNew = false;
        }
    }
    const ViewerTeamProjectNotifications result = notificationSnapshot(*entries, unique);
    co_await saveNotificationEntries(state, accountKey, entries->encode());
    co_return result;
}

// Runs `operation` after every operation queued before it; the queue moves on whatever it gives.
QCoro::Task<ViewerTeamProjectNotifications> enqueueNotifications(std::shared_ptr<NotificationState> state,
    std::function<QCoro::Task<ViewerTeamProjectNotifications>()> operation)
{
    const QFuture<void> previous = std::exchange(state->queue, QFuture<void>());
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    state->queue = done->future();
    const auto finish = qScopeGuard([done] { done->finish(); });
    if (!previous.isFinished())
        co_await previous;
    co_return co_await operation();
}

} // namespace

ViewerTeamProjectNotifications::ViewerTeamProjectNotifications(QStringList newlyAssigned, QStringList updated)
    : m_newlyAssigned(std::move(newlyAssigned))
    , m_updated(std::move(updated))
{
    m_unread.reserve(m_newlyAssigned.size() + m_updated.size());
    for (const QString &key : std::as_const(m_newlyAssigned))
        m_unread.insert(key);
    for (const QString &key : std::as_const(m_updated))
        m_unread.insert(key);
}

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
    std::shared_ptr<State> state = m_state;
    return enqueueNotifications(state, [state, accountId = std::move(accountId), projects = std::move(projects)] {
        return observeNotifications(state, accountId, projects);
    });
}

QCoro::Task<ViewerTeamProjectNotifications> ViewerTeamNotificationStore::acknowledge(
    QString accountId, QList<ViewerTeamSharedProject> projects)
{
    std::shared_ptr<State> state = m_state;
    return enqueueNotifications(state, [state, accountId = std::move(accountId), projects = std::move(projects)] {
        return acknowledgeNotifications(state, accountId, projects);
    });
}

QString ViewerTeamNotificationStore::accountKey(const QString &accountId)
{
    return QStringLiteral("viewer.team-notifications.v1.") + notificationDigest(accountId);
}

QString ViewerTeamNotificationStore::entryKey(const ViewerTeamSharedProject &project)
{
    return notificationDigest(projectKeyOf(project));
}

QString ViewerTeamNotificationStore::revisionDigest(const ViewerTeamSharedProject &project)
{
    QStringList archived(project.archivedPhotoIds.cbegin(), project.archivedPhotoIds.cend());
    // QString orders by UTF-16 code units.
    std::sort(archived.begin(), archived.end());
    return notificationDigest(project.backup.id + QLatin1Char('|') + project.backup.sha256 + QLatin1Char('|')
        + archived.join(QLatin1Char(',')));
}
