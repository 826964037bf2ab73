#pragma once

#include "src/package/viewer_models.h"

#include <QString>
#include <qcorotask.h>

#include <functional>
#include <memory>

// Opens a ".zorvel" file: checks the archive, hashes the whole file, extracts the manifest and
// every listed image into a fresh "zorvel-viewer-" folder, verifies each length and SHA-256 and
// returns the opened package, which owns that folder. Runs on a thread of its own (never queued
// behind other background work) that receives only the path; any number of opens may run at
// once. Failures are ViewerPackageException, or a FileSystemException before the folder exists;
// no failure leaves a folder behind.
class ZorvelViewerPackageReader
{
public:
    QCoro::Task<std::shared_ptr<const ViewerProjectPackage>> open(QString path) const;

    // The same work on the calling thread (for the worker, tests and benchmarks).
    static std::shared_ptr<const ViewerProjectPackage> openBlocking(const QString &path);
    // As above, calling `afterHashing` once the whole-file digest and the entries are read and
    // before the file is checked for changes (tests change the file there).
    static std::shared_ptr<const ViewerProjectPackage> openBlocking(const QString &path,
                                                                    const std::function<void()> &afterHashing);
    // Waits for the opens now running; true when any was running (at exit, their results are
    // still to be handed back through the event loop).
    static bool waitForOpens();
};
