#pragma once

#include <QString>

namespace perspective_texts {

inline const QString kUnreadablePhoto = QStringLiteral("Fotografije ni mogoče prebrati.");
// A photo whose pixels and corrected pixels together would pass the viewer's decoding limit.
inline const QString kPhotoTooLarge
    = QStringLiteral("Fotografija je prevelika za popravek perspektive. Zmanjšaj njeno ločljivost in poskusi znova.");

} // namespace perspective_texts
