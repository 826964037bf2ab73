/*
 * Makes comparison keys from the path's text alone, leaving symbolic links unresolved, and picks
 * the data root from the environment or Qt's standard location.
 */
#include "contract/viewer_path_policy.h"

#include "contract/text_rules.h"

#include <QDir>
#include <QStandardPaths>

QString viewerPathKey(const QString &absolutePath)
{
    return QDir::cleanPath(absolutePath);
}

QString viewerLocalAppDataRoot()
{
    const QString localAppData = qEnvironmentVariable("LOCALAPPDATA");
    if (!isBlankText(localAppData))
        return localAppData;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}
