#pragma once

#include <QString>

namespace perspective_texts {

inline const QString kUnreadablePhoto = QStringLiteral("Fotografije ni mogoče prebrati.");

} // namespace perspective_texts
