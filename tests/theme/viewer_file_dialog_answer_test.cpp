#include "theme/viewer_file_dialog_answer.h"

#include "tests/support/event_loop_wait.h"

#include <QDialog>
#include <QFileDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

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
    std::optional<std::optional<QString>> chosen;
    [](QCoro::Task<std::optional<QString>> task, std::optional<std::optional<QString>> *into) -> QCoro::Task<> {
        *into = co_await task;
    }(chosenPathOf(dialog), &chosen);
    EXPECT_FALSE(chosen.has_value());
    window.reset();
    ASSERT_TRUE(waitUntil([&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, std::nullopt);
}

} // namespace
