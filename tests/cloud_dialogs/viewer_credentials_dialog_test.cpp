/*
 * Drives the credentials dialog as a user would, with keys and clicks, and checks what its
 * coroutine hands back. The fixture's ask() starts the dialog over a shown window and returns the
 * visible instance, while collect() waits for the answer and stores it in the shared outcome. A
 * test then acts on the dialog and waits until the outcome is done before it reads the
 * credentials. Each round must end its dialog before the next one starts, because the outcome and
 * the running task are reused.
 */
#include "src/cloud_dialogs/viewer_credentials_dialog.h"

#include "tests/support/await_blocking.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/tab_order_walk.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOption>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

class CredentialsDialogTest : public ::testing::Test
{
protected:
    // What the dialog answered, reset by ask() at the start of each round.
    struct Outcome
    {
        // Tells a dialog that is still open from one that was cancelled; the credentials are empty
        // in both cases.
        bool done = false;
        std::optional<ViewerCredentials> credentials;
    };

    // Runs once before the first test of the suite and needs the application object to exist
    // already. The theme goes on the whole application, so the dialogs made later take their style
    // from it.
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    void SetUp() override
    {
        // The window must be shown, since a child widget does not count as visible while its
        // parent is hidden, and ask() looks for a visible dialog.
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
    }

    // The task is taken by value so that it lives in this coroutine's frame across the wait. The
    // outcome is a plain pointer and must outlive the coroutine.
    static QCoro::Task<> collect(QCoro::Task<std::optional<ViewerCredentials>> asking, Outcome *into)
    {
        std::optional<ViewerCredentials> credentials = co_await asking;
        into->credentials = std::move(credentials);
        // Set last, so a test that sees done can read the credentials.
        into->done = true;
    }

    ViewerCredentialsDialog *ask(bool createAccount, const QString &initialEmail = {})
    {
        // Must come before the coroutine is started: a QCoro task runs at once up to its first
        // wait, and a later reset could wipe out an answer.
        outcome = Outcome {};
        running = collect(ViewerCredentialsDialog::ask(window.get(), createAccount, initialEmail), &outcome);
        ViewerCredentialsDialog *found = nullptr;
        // A closed dialog may still be a child of the window until its deletion is carried out, so
        // visibility picks the current one. The result stays null when no dialog is shown, which
        // the tests assert against.
        for (ViewerCredentialsDialog *shown : window->findChildren<ViewerCredentialsDialog *>()) {
            if (shown->isVisible())
                found = shown;
        }
        // Lets pending show and focus events arrive before a test asks where the focus is.
        QApplication::processEvents();
        return found;
    }

    // Finds a line edit by its object name at any depth below the dialog; null when there is no
    // such field.
    static QLineEdit *field(ViewerCredentialsDialog *dialog, const char *key)
    {
        return dialog->findChild<QLineEdit *>(QString::fromLatin1(key));
    }

    // Members are destroyed in reverse order: the task goes first, then the outcome it points to,
    // then the window that is the dialog's parent.
    std::unique_ptr<QWidget> window;
    Outcome outcome;
    QCoro::Task<> running;
};

} // namespace

TEST_F(CredentialsDialogTest, SubmitAcceptsATrimmedEMailWithAtAndAPasswordOfEightCharacters)
{
    struct Case
    {
        const char *email;
        const char *password;
        // The address expected back after trimming, or nothing when the form must refuse the
        // input.
        std::optional<const char *> acceptedEmail;
    };
    // " 234567 " is six digits and two blanks, so it reaches eight only because the password is
    // not trimmed. A lone "@" is enough for the address, while a long password does not help an
    // address without one.
    const std::vector<Case> cases = {
        { "  ana@example.com  ", "1234567", std::nullopt }, // seven characters
        { "  ana@example.com  ", "12345678", "ana@example.com" },
        { "ana@example.com", " 234567 ", "ana@example.com" }, // blanks of a password count
        { "ana.example.com", "12345678", std::nullopt },
        { "ana.example.com", "a much longer password", std::nullopt },
        { "   ", "12345678", std::nullopt },
        { "@", "šššššššš", "@" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.email) + " / " + c.password);
        ViewerCredentialsDialog *dialog = ask(false);
        ASSERT_NE(dialog, nullptr);
        field(dialog, "viewer-cloud-email")->setText(QString::fromUtf8(c.email));
        QLineEdit *password = field(dialog, "viewer-cloud-password");
        password->setText(QString::fromUtf8(c.password));
        // Return in the password field submits the form.
        QTest::keyClick(password, Qt::Key_Return);
        if (!c.acceptedEmail) {
            // A refusal keeps the dialog open, so the coroutine is still waiting and has reported
            // nothing.
            EXPECT_FALSE(outcome.done);
            EXPECT_EQ(dialog->errorText(), QStringLiteral("Vnesi veljavno e-pošto in geslo z vsaj 8 znaki."));
            // Asks whether the label is shown as far as the dialog is concerned, whatever the
            // state of the windows above it.
            EXPECT_TRUE(
                dialog->findChild<QLabel *>(QStringLiteral("viewer-cloud-credentials-error"))->isVisibleTo(dialog));
            // The refused dialog is still open, and cancelling it ends the coroutine before the
            // next round reuses the outcome.
            dialog->findChild<QPushButton *>(QStringLiteral("viewer-cloud-credentials-cancel"))->click();
            ASSERT_TRUE(waitUntil([&] { return outcome.done; }));
            EXPECT_FALSE(outcome.credentials.has_value());
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return outcome.done; }));
        ASSERT_TRUE(outcome.credentials.has_value());
        EXPECT_EQ(outcome.credentials->email, QString::fromUtf8(*c.acceptedEmail));
        // Compared with the text as typed, blanks included.
        EXPECT_EQ(outcome.credentials->password, QString::fromUtf8(c.password));
    }
}

TEST_F(CredentialsDialogTest, ThePasswordShowsBulletsUntilRevealedAndIsClearedOnClose)
{
    // Runs once through the submit button and once through the close button, since both ways out
    // must clear the password.
    for (const bool accept : { true, false }) {
        ViewerCredentialsDialog *dialog = ask(true, QStringLiteral("ana@example.com"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(field(dialog, "viewer-cloud-email")->text(), QStringLiteral("ana@example.com"));
        // The focus starts in the e-mail field even when an address is already filled in.
        EXPECT_TRUE(field(dialog, "viewer-cloud-email")->hasFocus());
        QLineEdit *password = field(dialog, "viewer-cloud-password");
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        QStyleOptionFrame option;
        option.initFrom(password);
        // 0x2022 is the Unicode bullet. The option is filled from the field first, so the style is
        // asked about this very widget.
        EXPECT_EQ(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, password), 0x2022);

        auto *reveal = dialog->findChild<QToolButton *>(QStringLiteral("viewer-cloud-password-visibility"));
        ASSERT_NE(reveal, nullptr);
        // The tool tip names what the next click will do, so it changes together with the echo
        // mode.
        EXPECT_EQ(reveal->toolTip(), QStringLiteral("Prikaži geslo"));
        reveal->click();
        EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(reveal->toolTip(), QStringLiteral("Skrij geslo"));
        reveal->click();
        EXPECT_TRUE(dialog->isObscured());

        // Enter in the e-mail field moves on to the password.
        QTest::keyClick(field(dialog, "viewer-cloud-email"), Qt::Key_Return);
        EXPECT_TRUE(password->hasFocus());
        EXPECT_FALSE(outcome.done);

        // Twelve characters, enough for the submit round to be accepted.
        QTest::keyClicks(password, QStringLiteral("skrito-geslo"));
        // A value that is not empty, so the check below fails if the finished signal never comes.
        QString atClose = QStringLiteral("unset");
        // Reads the field at the moment the dialog finishes, because the dialog may be gone by the
        // time the outcome is done.
        QObject::connect(dialog, &QDialog::finished, dialog, [&] { atClose = password->text(); });
        if (accept)
            dialog->findChild<QPushButton *>(QStringLiteral("viewer-cloud-credentials-submit"))->click();
        else
            dialog->closeButton()->click();
        ASSERT_TRUE(waitUntil([&] { return outcome.done; }));
        EXPECT_TRUE(atClose.isEmpty()) << atClose.toStdString();
        EXPECT_EQ(outcome.credentials.has_value(), accept);
        // Carries out pending deleteLater calls now, so the next round does not start with the
        // closed dialog still under the window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(CredentialsDialogTest, TitlesFollowWhetherAnAccountIsCreated)
{
    for (const bool create : { true, false }) {
        ViewerCredentialsDialog *dialog = ask(create);
        ASSERT_NE(dialog, nullptr);
        // Looked up as a plain widget and read by its accessible name, so the check covers what a
        // screen reader is told and does not depend on the kind of label.
        EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("viewer-modal-title"))->accessibleName(),
            create ? QStringLiteral("Ustvari Zorvel račun") : QStringLiteral("Prijava"));
        EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("viewer-modal-subtitle"))->accessibleName(),
            create ? QStringLiteral("En račun za telefon in računalnik") : QStringLiteral("Uporabi svoj Zorvel račun"));
        // Rejecting the dialog directly must also end the wait, with no credentials.
        dialog->reject();
        ASSERT_TRUE(waitUntil([&] { return outcome.done; }));
        EXPECT_FALSE(outcome.credentials.has_value());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(CredentialsDialogTest, TheKeyboardStartsAtTheEMailWalksTheFormInScreenOrderAndEscapeCloses)
{
    installViewerKeyboardFocus(*qApp);
    // The application reports a focus widget only while one of its windows is active, so the
    // window is activated before the dialog is asked for.
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    for (const bool createAccount : { false, true }) {
        SCOPED_TRACE(createAccount ? "create an account" : "sign in");
        ViewerCredentialsDialog *dialog = ask(createAccount);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(QApplication::focusWidget(), field(dialog, "viewer-cloud-email"));
        // Checks the tab order against the screen and returns the widgets in the order walked,
        // which the position checks below use.
        const QList<QWidget *> walked
            = tab_order::expectFollowsScreen(dialog, createAccount ? QStringLiteral("sign-up") : QStringLiteral("sign-in"));
        // The close button sits in the header, before the fields, never between the password and the action.
        const qsizetype password = walked.indexOf(field(dialog, "viewer-cloud-password"));
        const qsizetype submit = walked.indexOf(dialog->findChild<QWidget *>(QStringLiteral("viewer-cloud-credentials-submit")));
        // indexOf gives -1 for a widget that was not walked. With the password at 0 or later, the
        // next check also proves that the submit button was reached.
        ASSERT_GE(password, 0);
        EXPECT_LT(password, submit);
        // The walk starts at the e-mail field, and the close button is reached after the submit
        // button.
        EXPECT_GT(walked.indexOf(dialog->closeButton()), submit);
        // Sent to whatever holds the focus after the walk, so Escape has to work from there too.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([this] { return outcome.done; }));
        EXPECT_FALSE(outcome.credentials.has_value());
    }
}
