#pragma once

#include <QImage>
#include <QString>

// The bundled assets of exported files. Any thread while a QGuiApplication exists.

inline const QString kExportPdfAuthor = QStringLiteral("Zorvel");
inline const QString kExportPdfCreator = QStringLiteral("Zorvel Viewer za Windows");

// Registers the bundled fonts (label family and the PDFs' regular and bold faces) once per process;
// every later caller gets the same outcome. Throws FileSystemException when they cannot be loaded.
void ensureExportFonts();

// The brand logo; throws FileSystemException when the resource is missing.
QImage loadExportLogo();
