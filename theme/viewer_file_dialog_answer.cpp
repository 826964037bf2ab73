#include "theme/viewer_file_dialog_answer.h"

#include "contract/viewer_value_formatters.h"

#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFuture>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QPromise>
#include <QTreeView>
#include <qcorofuture.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int dateColumn = 3;

// Passes the dialog's file system model through, with the date column's text in the viewer's form.
class ViewerFileDateProxy final : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::DisplayRole && index.column() == dateColumn) {
            if (const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel())) {
                const QDateTime modified = files->lastModified(mapToSource(index));
                return modified.isValid() ? formatDate(Timestamp::fromDateTime(modified)) : QString();
            }
        }
        return QIdentityProxyModel::data(index, role);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        QVariant value = QIdentityProxyModel::headerData(section, orientation, role);
        // Qt's file model answers a new blank picture (the room of an icon) at every paint of the header,
        // and each new one leaves its scaled copy in Qt's pixmap cache: one icon made of it answers instead.
        if (role == Qt::DecorationRole && value.typeId() == QMetaType::QImage) {
            if (m_headerIcon.isNull())
                m_headerIcon = QIcon(QPixmap::fromImage(value.value<QImage>()));
            return m_headerIcon;
        }
        return value;
    }

private:
    mutable QIcon m_headerIcon;
};

} // namespace

void showViewerDatesIn(QFileDialog *dialog)
{
    if (!dialog || dialog->proxyModel())
        return;
    dialog->setProxyModel(new ViewerFileDateProxy(dialog));
    auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!view)
        return;
    // Room for "00.00.0000 00:00" plus the cell's margins on both sides.
    const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 8;
    const int width = view->fontMetrics().horizontalAdvance(QStringLiteral("00.00.0000 00:00")) + margin;
    view->header()->resizeSection(dateColumn, std::max(view->header()->sectionSize(dateColumn), width));
}

namespace {

// After `dialog` finished: its window is active again, with the focus on the opener when the focus is
// nowhere to be seen.
void giveFocusBackAfter(const QDialog *dialog, const QPointer<QWidget> &window, const QPointer<QWidget> &opener)
{
    if (!window || !window->isVisible())
        return;
    // Only a dialog the user was in hands the window back; focus taken elsewhere meanwhile stays there.
    QWidget *active = QApplication::activeWindow();
    if (active && active != dialog && active != window)
        return;
    window->activateWindow();
    QWidget *focus = window->focusWidget();
    if (focus && focus->isVisible() && focus != opener)
        return;
    // The opener, else the nearest of its parents that is shown, else the window itself, so that Tab goes
    // on from a visible place.
    QWidget *target = opener.data();
    while (target && target != window && !(target->isVisible() && target->isEnabled()))
        target = target->parentWidget();
    if (!target)
        target = window;
    if (target != focus || !target->hasFocus())
        target->setFocus(Qt::OtherFocusReason);
}

} // namespace

QCoro::Task<std::optional<int>> dialogResultOf(QPointer<QDialog> dialog)
{
    if (!dialog)
        co_return std::nullopt;
    // The window the dialog belongs to and what had its focus: both get them back when it finishes.
    QPointer<QWidget> window = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    QPointer<QWidget> opener = window ? window->focusWidget() : nullptr;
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
    const QMetaObject::Connection finished = QObject::connect(
        dialog.data(), &QDialog::finished, dialog.data(), [settle, raw = dialog.data(), window, opener](int result) {
            // A dialog kept hidden for the next question leaves no pop-up open and holds no focus: an open
            // completer list would keep the application in pop-up mode, so the window would get no focus back.
            if (QApplication::activePopupWidget())
                for (QCompleter *completer : raw->findChildren<QCompleter *>())
                    if (completer->popup()->isVisible())
                        completer->popup()->hide();
            if (QWidget *focus = QApplication::focusWidget(); focus && raw->isAncestorOf(focus))
                focus->clearFocus();
            giveFocusBackAfter(raw, window, opener);
            settle(result);
        });
    const QMetaObject::Connection destroyed =
        QObject::connect(dialog.data(), &QObject::destroyed, [settle] { settle(std::nullopt); });
    dialog->open();
    const std::optional<int> result = co_await answer;
    // A dialog asked again answers only its new question.
    QObject::disconnect(finished);
    QObject::disconnect(destroyed);
    co_return result;
}

namespace {

QCoro::Task<std::optional<QString>> chosenPathIn(QPointer<QFileDialog> dialog, bool keep)
{
    showViewerDatesIn(dialog.data());
    auto answered = dialogResultOf(QPointer<QDialog>(dialog.data()));
    const std::optional<int> result = co_await answered;
    std::optional<QString> chosen;
    if (dialog) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && !files.constFirst().isEmpty())
            chosen = files.constFirst();
        if (!keep) {
            dialog->deleteLater();
        } else if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
            // Qt's own dialog: the next question starts with an empty name (selectFile ignores an empty one).
            name->clear();
        }
    }
    co_return chosen;
}

} // namespace

QCoro::Task<std::optional<QString>> chosenPathOf(QPointer<QFileDialog> dialog)
{
    return chosenPathIn(std::move(dialog), false);
}

QCoro::Task<std::optional<QString>> chosenPathKeepingDialog(QPointer<QFileDialog> dialog)
{
    return chosenPathIn(std::move(dialog), true);
}
