#pragma once

// A picture of the whole screen for a person to look at, taken by ImageMagick's "import" when the
// environment variable ZORVEL_TEST_SCREEN_CAPTURES names a folder (a run on a real X server such as
// Xvfb); nothing otherwise. Pending paints are delivered first.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QString>

inline void captureScreenIfAsked(const QString &fileName)
{
    const QString folder = qEnvironmentVariable("ZORVEL_TEST_SCREEN_CAPTURES").trimmed();
    if (folder.isEmpty())
        return;
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
    QProcess::execute(QStringLiteral("import"),
        { QStringLiteral("-window"), QStringLiteral("root"), QDir(folder).filePath(fileName) });
}
