/*
 * Turns a file dialog into an awaitable answer, so a caller can wait for a path without a nested
 * event loop.
 */
#include "src/workspace/viewer_file_dialog_answer.h"

#include <QFileDialog>
#include <qcorosignal.h>

QCoro::Task<std::optional<QString>> chosenPathOf(QPointer<QFileDialog> dialog)
{
    dialog->open();
    auto answered = qCoro(dialog.data(), &QDialog::finished);
    const int result = co_await answered;
    std::optional<QString> chosen;
    // The pointer is null here if the dialog was destroyed during the wait.
    if (dialog) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && !files.constFirst().isEmpty())
            chosen = files.constFirst();
        dialog->deleteLater();
    }
    co_return chosen;
}
