#pragma once

#include <QList>
#include <QString>

class DevCloudServer;

// The id of the demo account's pending invitation to "Ekipa Vrh": the same in every run, so that its
// link ("zorvel-viewer://invitation/" + id) can be given to the viewer at its start.
inline const QString kDevCloudDemoInvitationId = QStringLiteral("6f1c2a3e-8b4d-4e5f-9a6b-7c8d9e0f1a2b");

struct DevCloudDemoAccount
{
    QString email;
    QString password;
    QString userId;
};

// Seeds the demo account: the unorganized project "Neurejeno", a project with two revisions, a
// preview, a card image and an archived photo, and (unless `withLargeProject` is false) a project
// whose revision is stored in parts; and a colleague ("kolega@zorvel.test") whose team "Ekipa Kolega"
// shares the project "skupni-objekt" with the demo account and whose team "Ekipa Vrh" has a pending
// invitation for it (`kDevCloudDemoInvitationId`). Packages are built in `workFolder`.
DevCloudDemoAccount seedDevCloudDemo(DevCloudServer &server, const QString &workFolder, bool withLargeProject);

// Seeds an administrator and a few users for the administration tools: one active, one blocked,
// and one that owns a team with another member (so its deletion is refused). Gives the accounts,
// the administrator first.
QList<DevCloudDemoAccount> seedDevCloudAdministration(DevCloudServer &server);
