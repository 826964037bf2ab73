/*
 * Checks the account dialog's display and the yes-or-no answer it gives when closed. The fixture's
 * `ask` starts the dialog's coroutine and returns the visible dialog, and `collect` stores the
 * answer in `answer` once the dialog has closed. Tests close the dialog in some way and turn the
 * event loop until `answer` has a value.
 */
#include "src/cloud_dialogs/viewer_account_dialog.h"

#include "tests/support/event_loop_wait.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

class AccountDialogTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
    }

    // `into` points at a fixture member, so a test has to close its dialog and wait for the answer
    // before it ends.
    static QCoro::Task<> collect(QCoro::Task<bool> asking, std::optional<bool> *into)
    {
        const bool manage = co_await asking;
        *into = manage;
    }

    ViewerAccountDialog *ask(const QString &email)
    {
        // Without this, a wait in a later round would end at once on the previous answer.
        answer.reset();
        running = collect(ViewerAccountDialog::ask(window.get(), email), &answer);
        QApplication::processEvents();
        // Skips dialogs that were closed earlier but are still children of the window; null means
        // none is showing.
        for (ViewerAccountDialog *shown : window->findChildren<ViewerAccountDialog *>())
            if (shown->isVisible())
                return shown;
        return nullptr;
    }

    std::unique_ptr<QWidget> window;
    // Empty while the dialog is open; afterwards true for managing the account and false for the
    // other ways out.
    std::optional<bool> answer;
    QCoro::Task<> running;
};

TEST_F(AccountDialogTest, ShowsTheAddressAsPlainSelectableText)
{
    // Markup from the server must not be interpreted.
    const QString email = QStringLiteral("<b>ana</b>@example.com");
    ViewerAccountDialog *dialog = ask(email);
    ASSERT_NE(dialog, nullptr);
    auto *address = dialog->findChild<QLabel *>(QStringLiteral("viewer-header-account-email"));
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->text(), email);
    // With automatic format detection a QLabel would render the tags, so the format has to be set
    // explicitly; text() returns the raw string in both cases.
    EXPECT_EQ(address->textFormat(), Qt::PlainText);
    EXPECT_TRUE(address->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_TRUE(address->font().bold());
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
}

TEST_F(AccountDialogTest, OnlyManageAccountAnswersTrue)
{
    struct Case
    {
        const char *name;
        // Performs one way of closing the dialog, through a button or the keyboard.
        std::function<void(ViewerAccountDialog *)> close;
        bool manage;
    };
    const Case cases[] = {
        { "manage",
            [](ViewerAccountDialog *d) {
                d->findChild<QPushButton *>(QStringLiteral("viewer-account-manage"))->click();
            },
            true },
        { "done",
            [](ViewerAccountDialog *d) {
                d->findChild<QPushButton *>(QStringLiteral("viewer-account-done"))->click();
            },
            false },
        { "close button", [](ViewerAccountDialog *d) { d->closeButton()->click(); }, false },
        { "escape", [](ViewerAccountDialog *d) { QTest::keyClick(d, Qt::Key_Escape); }, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ViewerAccountDialog *dialog = ask(QStringLiteral("ana@example.com"));
        ASSERT_NE(dialog, nullptr);
        // Checked in each round, so a dialog opened again still carries the label.
        EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("viewer-account-manage"))->text(),
            QStringLiteral("Upravljaj račun"));
        c.close(dialog);
        // The answer comes through the event loop and may not be there when the click returns.
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.manage);
    }
}

} // namespace
