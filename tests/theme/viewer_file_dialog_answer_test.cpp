/*
 * Checks the waiting on a dialog as a coroutine: the task must finish with the dialog's result
 * code, or with an empty optional when the dialog is destroyed while open. The file dialog's task
 * is checked for the same empty ending, and its detail view for the text and width of its dates.
 * The tests start the task first, since that also shows the dialog, then end the dialog and run
 * the event loop until the task is done.
 */
#include "theme/viewer_file_dialog_answer.h"

#include "contract/viewer_value_formatters.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/screen_capture.h"

#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The width the view's delegate asks for a column's shown cells.
struct ColumnHint : QTreeView
{
    // sizeHintForColumn is protected in QTreeView. Named through this subclass, the member pointer
    // still has the type of a QTreeView member, so it can be called on a plain view and no
    // ColumnHint is ever created.
    static int of(const QTreeView *view, int column) { return (view->*(&ColumnHint::sizeHintForColumn))(column); }
};

enum class DialogEnd { accepted, rejected, deleted };

TEST(ViewerDialogAnswer, GivesTheResultOfAFinishedDialogAndNoneForOneDeletedWhileOpen)
{
    const std::pair<DialogEnd, std::optional<int>> cases[] = {
        { DialogEnd::accepted, int(QDialog::Accepted) },
        { DialogEnd::rejected, int(QDialog::Rejected) },
        { DialogEnd::deleted, std::nullopt },
    };
    for (const auto &[end, expected] : cases) {
        SCOPED_TRACE(int(end));
        auto window = std::make_unique<QWidget>();
        window->show();
        // The window owns the dialog, so resetting the window in the deleted case destroys it and
        // clears this pointer. The delete at the end of the round then does nothing, while it
        // frees the dialog in the other two cases.
        QPointer<QDialog> dialog = new QDialog(window.get());
        QCoro::Task<std::optional<int>> answering = dialogResultOf(dialog);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(answering.isReady());
        switch (end) {
        case DialogEnd::accepted: dialog->accept(); break;
        case DialogEnd::rejected: dialog->reject(); break;
        case DialogEnd::deleted: window.reset(); break;
        }
        ASSERT_TRUE(waitUntil([&] { return answering.isReady(); }));
        std::optional<int> result;
        bool taken = false;
        // The task is a parameter, not a capture: parameters are kept in the coroutine's frame,
        // while the lambda object itself is gone at the end of this statement.
        [](QCoro::Task<std::optional<int>> task, std::optional<int> *into, bool *done) -> QCoro::Task<> {
            *into = co_await task;
            *done = true;
        }(std::move(answering), &result, &taken);
        ASSERT_TRUE(waitUntil([&] { return taken; }));
        EXPECT_EQ(result, expected);
        delete dialog;
    }
}

TEST(ViewerDialogAnswer, AFileDialogDeletedWhileOpenChoosesNothing)
{
    auto window = std::make_unique<QWidget>();
    window->show();
    auto *dialog = new QFileDialog(window.get());
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // The outer optional tells whether the task has finished, the inner one what it chose. Empty
    // outside means still waiting; an empty value inside means finished with nothing chosen.
    std::optional<std::optional<QString>> chosen;
    [](QCoro::Task<std::optional<QString>> task, std::optional<std::optional<QString>> *into) -> QCoro::Task<> {
        *into = co_await task;
    }(chosenPathOf(dialog), &chosen);
    EXPECT_FALSE(chosen.has_value());
    window.reset();
    ASSERT_TRUE(waitUntil([&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, std::nullopt);
}

TEST(ViewerDialogAnswer, AFileDialogWritesItsDatesInTheViewersFormInAColumnWideEnough)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Day 17 cannot pass for a month, so swapped fields would show, and the 40 seconds must be
    // missing from the text.
    const QDateTime modified(QDate(2026, 12, 17), QTime(2, 3, 40));
    for (const QString &name : { QStringLiteral("hiša.zorvel"), QStringLiteral("klet.zorvel") }) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        ASSERT_TRUE(file.flush());
        // Set after the flush, because writing the buffered byte later would move the modification
        // time again.
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    auto window = std::make_unique<QWidget>();
    window->resize(1000, 700);
    window->show();
    QPointer<QFileDialog> dialog = new QFileDialog(window.get());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDirectory(folder.path());
    dialog->setViewMode(QFileDialog::Detail);
    auto choosing = chosenPathOf(dialog);
    ASSERT_TRUE(dialog->isVisible());
    auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    // The file system model fills in the background, so the two rows may not be there yet.
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount(view->rootIndex()) == 2; }));
    captureScreenIfAsked(QStringLiteral("file-dialog-dates.png"));

    const QString shown = formatDate(Timestamp::fromDateTime(modified));
    EXPECT_EQ(shown, QStringLiteral("17.12.2026 02:03"));
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        // Column 3 of Qt's file system model is the modification date.
        EXPECT_EQ(view->model()->index(row, 3, view->rootIndex()).data().toString(), shown);
    }
    // The delegate's own width for these cells fits in the column, so nothing is elided.
    EXPECT_GE(view->header()->sectionSize(3), ColumnHint::of(view, 3));
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return choosing.isReady(); }));
}

} // namespace
