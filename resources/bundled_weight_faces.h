#pragma once

#include <QString>

class QFont;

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

// The family `font`'s text is drawn in, found without loading a font or filling Qt's font database:
// the first of its families that is installed, else the system's best match for the first. Adding
// faces once fonts are loaded drops them all, so the weight faces are chosen with this beforehand.
// UI thread, after the QGuiApplication exists.
QString resolvedFontFamily(const QFont &font);
