#pragma once

#include <QTranslator>

#include <memory>

// The Slovenian texts of what Qt itself draws: the file dialogs, standard buttons, message boxes, text
// and scroll bar context menus and key names. Qt ships no Slovenian catalogue, so the program carries
// its own, compiled into its resources.

// The catalogue, loaded; null when it is missing from the resources.
std::unique_ptr<QTranslator> loadViewerQtTranslations();

// Loads the catalogue and installs it on the application for the rest of the process, once; true when
// it is installed. Call on the UI thread after the application object exists and before any widget is
// made (Qt's widgets take their texts when they are made).
bool installViewerQtTranslations();
