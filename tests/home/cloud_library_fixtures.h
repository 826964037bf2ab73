#pragma once

// Cloud projects and section values for the home tests, made by the tests.

#include "src/home/cloud_library_view.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

namespace cloud_fixtures {

inline const QString kOwner = QStringLiteral("00000000-0000-4000-8000-0000000000aa");

// A project with `revisionCount` revisions whose latest was updated at `updatedAtSeconds`.
inline ViewerCloudProject project(const QString &id, const QString &name, qint64 updatedAtSeconds = 0,
    int revisionCount = 1, const QString &sha = QString())
{
    ViewerCloudProject project;
    project.projectId = id;
    project.projectName = name;
    for (int index = 0; index < revisionCount; ++index) {
        ViewerCloudBackup revision;
        revision.id = id + QStringLiteral("-r%1").arg(index);
        revision.userId = kOwner;
        revision.projectId = id;
        revision.projectName = name;
        revision.sha256 = sha.isEmpty() ? QStringLiteral("%1").arg(qHash(id + QString::number(index)), 64, 16, QLatin1Char('0')) : sha;
        revision.projectUpdatedAt = Timestamp::fromMicrosecondsSinceEpoch((updatedAtSeconds - index) * 1'000'000);
        project.revisions.append(revision);
    }
    project.latest = project.revisions.first();
    return project;
}

inline ViewerCloudAccount account(ViewerSessionVerification verification = ViewerSessionVerification::verified)
{
    return ViewerCloudAccount { kOwner, QStringLiteral("ana@primer.si"), verification };
}

// Signed in, expanded, loaded from the server, nothing else.
inline CloudLibrarySectionValues signedIn()
{
    CloudLibrarySectionValues values;
    values.account = account();
    values.expanded = true;
    values.loaded = true;
    values.accountActionsEnabled = true;
    values.canCreate = true;
    return values;
}

// A 720 x 405 JPEG of one colour.
inline QByteArray previewJpeg(const QColor &color)
{
    QImage image(720, 405, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

} // namespace cloud_fixtures
