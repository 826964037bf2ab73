#pragma once

// The loopback back end's administration model: app invitations by id, and account changes kept
// by request id with the users they put into deletion. Times are microseconds since the epoch.

#include <QSet>
#include <QString>

#include <map>
#include <optional>
#include <vector>

struct DevCloudAdminModel
{
    struct AppInvitation
    {
        QString id;
        QString email;
        QString name;
        QString message;
        qint64 createdAt = 0;
        QString status = QStringLiteral("ready"); // "ready", "sending", "sent", "failed", "uncertain"
        std::optional<qint64> sentAt;
    };
    struct AccountChange
    {
        QString requestId;
        QString action; // "block", "unblock", "delete"
        QString userId;
        int pendingCallsLeft = 0;
        bool complete = false;
    };

    std::vector<AppInvitation> invitations; // oldest first
    std::map<QString, AccountChange> changes; // by request id
    QSet<QString> deleting; // users whose deletion is under way
    int pendingCalls = 0;
};
