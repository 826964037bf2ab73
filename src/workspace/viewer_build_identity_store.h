#pragma once

#include "contract/timestamp.h"

#include <QByteArray>
#include <QString>
#include <qcorotask.h>

// "build-identity.json", written at every start under <data root>/Merovan/ZorvelViewer. Nothing
// in the viewer reads it back.
class ViewerBuildIdentityStore
{
public:
    // Writes the file on a worker thread; fails with FileSystemException.
    static QCoro::Task<> writeCurrent();

    // <data root>/Merovan/ZorvelViewer; FileSystemException "LOCALAPPDATA is unavailable." without a root.
    static QString defaultDirectory();
    // The file's text: one compact JSON object and a line feed.
    static QByteArray identityJson(Timestamp writtenAt);
    // Creates the folder (mode 0700) and replaces the file atomically.
    static void writeBlocking(const QString &directory, Timestamp writtenAt);
};
