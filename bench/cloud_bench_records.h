#pragma once

// Cloud records and pictures the home-screen benchmarks build their libraries from.

#include "cloud/viewer_cloud_records.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

// A 720 x 405 JPEG of one colour, the size of a card picture.
inline QByteArray cardSizedJpeg(const QColor &colour, int quality)
{
    QImage image(720, 405, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", quality);
    return bytes;
}

// A project of `ownerId` whose only revision `revisionId` is its head.
inline ViewerCloudProject singleRevisionProject(const QString &projectId, const QString &revisionId,
    const QString &name, const QString &ownerId, const QString &sha256)
{
    ViewerCloudBackup revision;
    revision.id = revisionId;
    revision.userId = ownerId;
    revision.projectId = projectId;
    revision.projectName = name;
    revision.sha256 = sha256;
    ViewerCloudProject project;
    project.projectId = projectId;
    project.projectName = name;
    project.latest = revision;
    project.revisions = { revision };
    return project;
}
