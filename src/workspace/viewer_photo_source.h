#pragma once

#include "contract/zorvel_capture.h"

#include <QByteArray>
#include <QSize>

// The upright pixel size of a photo; FormatException when it cannot be decoded. Any thread.
QSize viewerSourceImageDimensions(const QByteArray &bytes);
// The photo must have the pixel size its capture records; FormatException otherwise. Any thread.
void viewerValidateSourceImage(const ZorvelCapture &capture, const QByteArray &bytes);
