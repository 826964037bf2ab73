#pragma once

// Makes and checks the small pictures of cloud projects: the 720 x 405 JPEG contact sheet of a
// package's first four displayable photos, the check that bytes are such a picture, and the cover
// form of a picture (one photo filling the frame) from a contact sheet or from a photo file.
// The asynchronous calls copy their inputs to a worker thread of their own and await the result on
// the calling thread; the blocking forms below are what those workers run. Nothing is shared and
// nothing is written but the call's own temporary folder, deleted whatever happens.

#include "cloud/viewer_cloud_preview_metadata.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <qcorotask.h>

#include <optional>

inline constexpr int kViewerPreviewWidth = 720;
inline constexpr int kViewerPreviewHeight = 405;
inline constexpr qint64 kViewerPreviewMaxBytes = 524288;

// The contact sheet of the package at `packagePath`, which must be of project `projectId`; none when
// the package has no displayable photo. Throws FormatException with the English reason.
QCoro::Task<std::optional<ViewerCloudGeneratedPreview>> createViewerCloudPreviewFromPackage(
    QString projectId, QString packagePath);
// Whether the bytes are a 720 x 405 JPEG within the size limits; never throws.
QCoro::Task<bool> validateViewerCloudPreviewJpeg(QByteArray bytes);
// The cover cut from the first tile of a contact sheet of `captureCount` captures.
QCoro::Task<QByteArray> createViewerProjectCoverFromCloudPreview(qint64 captureCount, QByteArray jpegBytes);
// The cover of a photo file. A path that is blank throws ArgumentError here, before any work starts.
QCoro::Task<QByteArray> createViewerProjectCoverFromSource(QString sourceImagePath);

namespace viewer_preview_codec {

// Blocking forms of the calls above, for worker threads.
std::optional<ViewerCloudGeneratedPreview> createPreview(const QString &packagePath, const QString &projectId);
bool isValidPreviewJpeg(const QByteArray &bytes) noexcept;
QByteArray createCoverFromCloudPreview(const QByteArray &jpegBytes, qint64 captureCount);
QByteArray createCoverFromSource(const QString &path);

// The centre crop of an image of `imageSize` that has the aspect ratio of `tile`.
QRect coverCrop(QSize imageSize, QSize tile);
// The crop of `image` scaled to exactly `tile` by area averaging.
QImage coverImage(const QImage &image, QSize tile);
// The tiles of a sheet of 1 to 4 photos, in the order the photos take them.
QList<QRect> contactSheetTiles(int count);
// 720 x 405 sheet of 1 to 4 images, encoded; throws FormatException for another count.
QByteArray composeContactSheet(const QList<QImage> &images);
// The first JPEG at the falling qualities that fits the limit and passes the check.
QByteArray encodePreviewCanvas(const QImage &image);

} // namespace viewer_preview_codec
