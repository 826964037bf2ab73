#pragma once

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
