#pragma once

#include <QByteArray>
#include <QString>

// Families of the bundled fonts. The label family is an alias of the shipped "Source Sans Pro"
// files, registered as a font substitution by registerBundledFonts().
inline const QString kSketchLabelFontFamily = QStringLiteral("SourceSansPro");
inline const QString kMaterialIconsOutlinedFamily = QStringLiteral("Material Icons Outlined");
inline const QString kMaterialIconsRoundFamily = QStringLiteral("Material Icons Round");

// Adds the bundled fonts to the application's font database, once per process; true when every
// file loaded. Call on the UI thread after the QGuiApplication exists and before anything is drawn.
// WOFF files are unpacked once here and registered as plain font data, so that font engines made
// later for other sizes read the tables as they are instead of inflating them again.
bool registerBundledFonts();

// Starts reading and unpacking the bundled font files on a thread of its own, once per process, so
// that registerBundledFonts() later only adds them. Call on the UI thread, also before the application
// object exists; registerBundledFonts() starts it itself when nobody did.
void prepareBundledFonts();

// The plain font file (TrueType or CFF flavoured) inside a WOFF 1.0 file; empty when the data is
// not a well-formed WOFF file.
QByteArray sfntFromWoff(const QByteArray &woff);

// How many WOFF files registerBundledFonts() has unpacked in this process.
int bundledFontDecodeCount();
