#pragma once

#include <QString>
#include <QStringView>

// A file-name-safe form of a project or photo name: each of < > : " / \ | ? * and every character
// U+0000..U+001F becomes "_", the result is trimmed, and an empty result gives "Zorvel-projekt".
// The name is not shortened.
QString safeDownloadName(QStringView name);
