#pragma once

#include <QString>

// Families of the bundled fonts. The label family is an alias of the shipped "Source Sans Pro"
// files, registered as a font substitution by registerBundledFonts().
inline const QString kSketchLabelFontFamily = QStringLiteral("SourceSansPro");
inline const QString kMaterialIconsOutlinedFamily = QStringLiteral("Material Icons Outlined");
inline const QString kMaterialIconsRoundFamily = QStringLiteral("Material Icons Round");

// Adds the bundled fonts to the application's font database, once per process; true when every
// file loaded. Call on the UI thread after the QGuiApplication exists and before anything is drawn.
bool registerBundledFonts();
