#pragma once

#include <QDialog>
#include <QPointer>
#include <qcorosignal.h>
#include <qcorotask.h>

#include <optional>

// Opens `created` (modal to its window), waits until it finishes and gives what `answer` reads of it
// then; none when the dialog went away first. The dialog is deleted later. UI thread.
template <typename Dialog, typename Answer>
QCoro::Task<std::optional<Answer>> askViewerModal(Dialog *created, std::optional<Answer> (Dialog::*answer)() const)
{
    const QPointer<Dialog> dialog = created;
    dialog->open();
    co_await qCoro(static_cast<QDialog *>(dialog.data()), &QDialog::finished);
    std::optional<Answer> given;
    if (dialog) {
        given = (dialog.data()->*answer)();
        dialog->deleteLater();
    }
    co_return given;
}
