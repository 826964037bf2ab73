#pragma once

// What the two cloud package builders share: new ids, the package manifest with its capture
// entries, streamed file digests and the written-package check. Blocking; workers call it.

#include "contract/timestamp.h"
#include "contract/zorvel_capture.h"
#include "contract/zorvel_folder.h"
#include "contract/zorvel_project.h"
#include "contract/zorvel_space.h"
#include "src/package/sha256_digest.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

namespace viewer_cloud_package {

// A random version-4 UUID from OpenSSL's generator, lower-case 8-4-4-4-12.
QString uuidV4();

// One capture's manifest entry, keys in the package's order.
nlohmann::ordered_json captureManifestJson(qint64 byteLength, const ZorvelCapture &capture, const QString &mediaType,
    const QString &sha256, const QString &sourcePath);

// The whole manifest text (two-space indentation, UTF-8); the project is written with `now` as its
// updatedAt.
QByteArray packageManifest(const ZorvelProject &project, const QList<ZorvelFolder> &folders,
    const QList<ZorvelSpace> &spaces, const nlohmann::ordered_json &captures, Timestamp now);

using ::FileFacts;
using ::measureFile;

// Refuses a written package that the reader's size limits would refuse.
void requireReadableSize(qint64 packageBytes, qint64 manifestBytes);

} // namespace viewer_cloud_package
