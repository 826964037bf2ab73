#pragma once

// The frame the editor's small "Dodaj …" dialogs share.

#include "theme/viewer_modal_dialog.h"

#include <functional>

// A dialog under `title` with the tune icon, `body`, and the actions "Prekliči" ("<key>-cancel") and
// "Dodaj" ("<key>-add").
ViewerModalDialogContent viewerAddDialogContent(const QString &title, QWidget *body, const QString &key, double maxWidth);

// Wires the actions of `dialog`: "Prekliči" rejects, "Dodaj" runs `add`.
void connectViewerAddDialogActions(ViewerModalDialog *dialog, const QString &key, const std::function<void()> &add);
