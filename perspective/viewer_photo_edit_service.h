#pragma once

#include "src/package/viewer_models.h"
#include "src/package/viewer_photo_edit.h"

#include <QByteArray>
#include <qcorotask.h>

#include <memory>

// Stores a corrected photo as "<sha256>.png" in the folder "viewer-edits" of the open package's
// extraction folder and makes the pending record for it. Stateless.
class ViewerPhotoEditService
{
public:
    // Every check runs first on the calling thread (the document's and the correction's validation,
    // that document and capture belong to the package, the PNG header's size against width and
    // height); nothing is written when one fails. The digest and the file write run on a worker;
    // the PNG is written under a temporary name, flushed to the disk and renamed into place.
    // File-system failures are FileSystemExceptions.
    QCoro::Task<ViewerPhotoEdit> prepare(std::shared_ptr<const ViewerProjectPackage> package, ViewerCapture capture,
        PhotoPerspectiveCorrection correction, MeasurementDocument document, QByteArray pngBytes, int width,
        int height) const;
};

// The width and height in a PNG's header, read without decoding; none when the bytes are no PNG.
std::optional<QSize> readPngHeaderSize(const QByteArray &bytes);
