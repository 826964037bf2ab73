#pragma once

#include "src/package/viewer_models.h"

#include <QByteArray>

// A perspective-corrected photo waiting to be saved with its capture. `capture` is the capture as
// it will be after the correction: its record carries the corrected document, pixel size and
// correction, `sourcePath` the stored PNG, `byteLength` and `sha256` (64 lower-case hex digits)
// describe exactly that file. `pngBytes` are the file's bytes. Immutable once made; holders share
// it as std::shared_ptr<const ViewerPhotoEdit>.
struct ViewerPhotoEdit
{
    ViewerCapture capture;
    QByteArray pngBytes;
};
