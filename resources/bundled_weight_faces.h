#pragma once

#include <QString>

// Semi-bold (600) and extra-bold (800) faces of "Noto Sans", the family the interface's text falls back
// to on Linux. Debian's core package of that family has only its regular and bold faces, so text asked
// for at 600 would be drawn bold and text at 800 bold as well.

// The family the bundled faces belong to.
inline const QString kBundledWeightFamily = QStringLiteral("Noto Sans");

// Adds the bundled faces that `family` lacks, once per process: nothing when `family` is not the
// bundled faces' family or already has faces of those weights. Returns the weights that were added
// (600 and 800, in that order). UI thread, after the QGuiApplication exists; call before text of those
// weights is laid out, since fonts already resolved keep the face they found.
QList<int> registerBundledWeightFaces(const QString &family);
