#pragma once

#include <QByteArray>

// True when the JPEG's Exif names a 35 mm equivalent focal length of 1 to 18 mm. Reads the bytes
// by hand with every read bounds-checked; malformed or non-JPEG data gives false.
bool detectUltraWidePhotoHint(const QByteArray &bytes);
