#pragma once

// What the signed-in member has not seen yet of the projects shared with them: newly assigned
// projects and projects with a new revision (or another set of archived photos). Per account and
// project the store keeps the state last seen and the state last acknowledged, as one sealed JSON
// record per account in a secure key-value store; each account's record is read once per run.
// UI thread; operations run one after another in call order, whatever the account.

#include "cloud/viewer_secure_key_value_store.h"
#include "src/teams/viewer_team_models.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <memory>
#include <optional>

// The unread shared projects of one list, each as owner id + "/" + project id, in list order.
class ViewerTeamProjectNotifications
{
public:
    ViewerTeamProjectNotifications() = default;
    ViewerTeamProjectNotifications(QStringList newlyAssigned, QStringList updated);

    // Shared projects whose entry is new and unread.
    const QStringList &newlyAssigned() const { return m_newlyAssigned; }
    // Shared projects read before whose revision digest changed since.
    const QStringList &updated() const { return m_updated; }
    qsizetype count() const { return m_newlyAssigned.size() + m_updated.size(); }
    bool isUnread(const ViewerTeamSharedProject &project) const;

    bool operator==(const ViewerTeamProjectNotifications &other) const
    {
        return m_newlyAssigned == other.m_newlyAssigned && m_updated == other.m_updated;
    }

private:
    QStringList m_newlyAssigned;
    QStringList m_updated;
    QSet<QString> m_unread;
};

class ViewerTeamNotificationStore
{
public:
    static constexpr qsizetype kMaxEntries = 10000;

    explicit ViewerTeamNotificationStore(std::shared_ptr<ViewerSecureKeyValueStore> store);
    ~ViewerTeamNotificationStore();
    ViewerTeamNotificationStore(const ViewerTeamNotificationStore &) = delete;
    ViewerTeamNotificationStore &operator=(const ViewerTeamNotificationStore &) = delete;

    // A store over the sealed key-value store in `directory`, made (mode 0700) when missing.
    static std::unique_ptr<ViewerTeamNotificationStore> windows(const QString &directory);

    // Records the account's current shared projects (forgetting projects no longer listed) and
    // gives the unread ones of the list. Writes only when the stored record changes.
    QCoro::Task<ViewerTeamProjectNotifications> observe(QString accountId, QList<ViewerTeamSharedProject> projects);
    // Marks the given projects read in the state last observed (a project whose current revision
    // was not observed yet stays as it is) and gives the unread ones of the given list.
    QCoro::Task<ViewerTeamProjectNotifications> acknowledge(QString accountId, QList<ViewerTeamSharedProject> projects);

    // "viewer.team-notifications.v1." + SHA-256 of the account id.
    static QString accountKey(const QString &accountId);
    // SHA-256 of owner id + "/" + project id: one entry per project, whichever team shares it.
    static QString entryKey(const ViewerTeamSharedProject &project);
    // SHA-256 of backup id + "|" + backup SHA-256 + "|" + the sorted archived photo ids joined by ",".
    static QString revisionDigest(const ViewerTeamSharedProject &project);

    struct State;

private:
    std::shared_ptr<State> m_state;
};
