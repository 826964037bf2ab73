#pragma once

#include <QList>
#include <QString>

class DevCloudServer;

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
// invitation for it. Packages are built in `workFolder`.
DevCloudDemoAccount seedDevCloudDemo(DevCloudServer &server, const QString &workFolder, bool withLargeProject);

// Seeds an administrator and a few users for the administration tools: one active, one blocked,
// and one that owns a team with another member (so its deletion is refused). Gives the accounts,
// the administrator first.
QList<DevCloudDemoAccount> seedDevCloudAdministration(DevCloudServer &server);
