#pragma once

#include <QPointer>
#include <QString>
#include <qcorotask.h>

#include <optional>

class QDialog;
class QFileDialog;

// Opens `dialog` with open() and gives its result code once it finishes; none when it was deleted
// before it finished (or was gone already). UI thread.
QCoro::Task<std::optional<int>> dialogResultOf(QPointer<QDialog> dialog);

// Qt's own (non-native) file dialog writes modification times in the viewer's date form (formatDate)
// in a column wide enough for them; a native dialog is left as it is. UI thread.
void showViewerDatesIn(QFileDialog *dialog);

// Opens `dialog` with open() (its dates as showViewerDatesIn gives them) and gives its first chosen path
// once it finishes; none when it is cancelled, chose nothing or was deleted meanwhile. The dialog is
// deleted later.
QCoro::Task<std::optional<QString>> chosenPathOf(QPointer<QFileDialog> dialog);

// As chosenPathOf, but the dialog is kept (hidden, its file name field empty) to ask again; it comes back
// in the folder it was left in.
QCoro::Task<std::optional<QString>> chosenPathKeepingDialog(QPointer<QFileDialog> dialog);
