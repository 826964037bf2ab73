#pragma once

// Where a UI test saves a picture of itself for a person to look at: the folder that the
// environment variable ZORVEL_TEST_SCREENSHOTS names, else the test's own temporary folder, so
// that parallel runs never write to the same file.

#include <QDir>
#include <QString>
#include <QtGlobal>

inline QString screenshotPath(const QString &testFolder, const QString &fileName)
{
    const QString named = qEnvironmentVariable("ZORVEL_TEST_SCREENSHOTS").trimmed();
    return QDir(named.isEmpty() ? testFolder : named).filePath(fileName);
}
