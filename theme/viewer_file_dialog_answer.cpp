#include "theme/viewer_file_dialog_answer.h"

#include <QFileDialog>
#include <QFuture>
#include <QPromise>
#include <qcorofuture.h>

#include <memory>

QCoro::Task<std::optional<int>> dialogResultOf(QPointer<QDialog> dialog)
{
    if (!dialog)
        co_return std::nullopt;
    // Finished or destroyed, whichever comes first, settles the answer once.
    auto promise = std::make_shared<QPromise<std::optional<int>>>();
    QFuture<std::optional<int>> answer = promise->future();
    promise->start();
    const auto settle = [promise](std::optional<int> result) {
        if (promise->future().isFinished())
            return;
        promise->addResult(result);
        promise->finish();
    };
    QObject::connect(dialog.data(), &QDialog::finished, dialog.data(), [settle](int result) { settle(result); });
    QObject::connect(dialog.data(), &QObject::destroyed, [settle] { settle(std::nullopt); });
    dialog->open();
    const std::optional<int> result = co_await answer;
    co_return result;
}

QCoro::Task<std::optional<QString>> chosenPathOf(QPointer<QFileDialog> dialog)
{
    auto answered = dialogResultOf(QPointer<QDialog>(dialog.data()));
    const std::optional<int> result = co_await answered;
    std::optional<QString> chosen;
    if (dialog) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && !files.constFirst().isEmpty())
            chosen = files.constFirst();
        dialog->deleteLater();
    }
    co_return chosen;
}
