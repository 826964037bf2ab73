#pragma once

#include "contract/timestamp.h"
#include "src/ovrik/viewer_ovrik_request.h"

#include <QString>

// A request as read from disk. The bytes behind `request`, `snapshotAt` and `sha256` come from one
// open descriptor, so the three describe the same state of the file.
struct ViewerOvrikEnvelope
{
    ViewerOvrikRequest request;
    QString file; // the request file's absolute, cleaned path
    Timestamp snapshotAt; // the file's last modification
    QString sha256; // of the file's bytes, 64 lower-case hex digits
};
