#pragma once

// The manifest a revision writer puts in a new package: capture entries and the whole document,
// keys in the package's order.

#include "contract/timestamp.h"
#include "contract/zorvel_capture.h"
#include "contract/zorvel_folder.h"
#include "contract/zorvel_project.h"
#include "contract/zorvel_space.h"

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

namespace zorvel_package {

// One capture's entry; its source lies at `sourcePath` inside the package.
nlohmann::ordered_json writtenCaptureEntry(const ZorvelCapture &capture, const QString &sourcePath,
    const QString &mediaType, qint64 byteLength, const QString &sha256);

// The whole manifest; the project is written with `writtenAt` as its updatedAt.
nlohmann::ordered_json writtenManifest(const ZorvelProject &project, const QList<ZorvelFolder> &folders,
    const QList<ZorvelSpace> &spaces, const nlohmann::ordered_json &captures, Timestamp writtenAt);

} // namespace zorvel_package
