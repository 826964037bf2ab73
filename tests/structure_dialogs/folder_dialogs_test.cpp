/*
 * Checks the folder rename and delete dialogs together with the rules they rest on. The rule tests
 * call plain functions: when a rename changes nothing, how a folder's subtree is counted, and how
 * the delete text is worded from those counts. The dialog tests start a question, find the dialog
 * by object name, close it in one of several ways and read the answer after settle(). Leaving the
 * name dialog without confirming yields no text, while leaving the delete dialog yields false.
 */
#include "src/structure_dialogs/folder_delete_dialog.h"
#include "src/structure_dialogs/folder_name_dialog.h"
#include "tests/structure_dialogs/structure_dialog_driver.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/project_fixtures.h"

#include <QLabel>
#include <QPushButton>

namespace {

// Wraps a fixture capture and sets just its folder, the link the subtree counts follow.
ViewerCapture filedIn(const QString &id, const QString &folderId)
{
    ZorvelCapture capture = fixtures::capture(id);
    capture.folderId = folderId;
    return ViewerCapture { capture, {}, QStringLiteral("image/jpeg"), 0, {} };
}

} // namespace

using FolderNameDialogTest = StructureDialogTest;
using FolderDeleteDialogTest = StructureDialogTest;

// The new name is trimmed before the comparison, tabs included, but case counts: "kuhinja" is a
// real rename of "Kuhinja".
TEST(FolderRules, ARenameToTheSameTrimmedNameChangesNothing)
{
    EXPECT_TRUE(isFolderRenameUnchanged(QStringLiteral("Kuhinja"), QStringLiteral("  Kuhinja \t")));
    EXPECT_TRUE(isFolderRenameUnchanged(QStringLiteral("Kuhinja"), QStringLiteral("Kuhinja")));
    EXPECT_FALSE(isFolderRenameUnchanged(QStringLiteral("Kuhinja"), QStringLiteral("kuhinja")));
    EXPECT_FALSE(isFolderRenameUnchanged(QStringLiteral("Kuhinja"), QStringLiteral("Kuhinja 2")));
}

// The list holds a11 before its parent a1, so a single pass that only takes children of folders
// found so far would miss it. The folders x and y name each other as parent, which would keep a
// walk without a record of visited folders going forever.
TEST(FolderRules, TheConfirmationCountsTheWholeSubtreeAndItsCaptures)
{
    // root ─ a ─ a1 ─ a11, root ─ b; "other" with its own child stays out; a cycle does not loop.
    const QList<ZorvelFolder> folders
        = { fixtures::folder(QStringLiteral("root")), fixtures::folder(QStringLiteral("a11"), QStringLiteral("a1")),
              fixtures::folder(QStringLiteral("a"), QStringLiteral("root")),
              fixtures::folder(QStringLiteral("a1"), QStringLiteral("a")), fixtures::folder(QStringLiteral("other")),
              fixtures::folder(QStringLiteral("o1"), QStringLiteral("other")),
              fixtures::folder(QStringLiteral("x"), QStringLiteral("y")),
              fixtures::folder(QStringLiteral("y"), QStringLiteral("x")) };
    // By subtree: root holds c1, c2 and c3; a holds c1 and c2; other holds c4 and c5.
    const QList<ViewerCapture> captures = { filedIn(QStringLiteral("c1"), QStringLiteral("a")),
        filedIn(QStringLiteral("c2"), QStringLiteral("a11")), filedIn(QStringLiteral("c3"), QStringLiteral("root")),
        filedIn(QStringLiteral("c4"), QStringLiteral("o1")), filedIn(QStringLiteral("c5"), QStringLiteral("other")) };

    struct Case
    {
        const char *folder;
        int subfolders;
        int captures;
    };
    // The folder itself is not among its subfolders, but captures filed directly in it do count.
    // So root has a, a1 and a11, giving 3. In the cycle x counts y once and not itself, giving 1.
    // An unknown id gives zeros rather than an error.
    for (const Case &c : std::vector<Case> { { "root", 3, 3 }, { "a", 2, 2 }, { "a11", 0, 1 }, { "other", 1, 2 },
             { "x", 1, 0 }, { "missing", 0, 0 } }) {
        SCOPED_TRACE(c.folder);
        const FolderSubtreeCounts counts = folderSubtreeCounts(QString::fromUtf8(c.folder), folders, captures);
        EXPECT_EQ(counts.subfolders, c.subfolders);
        EXPECT_EQ(counts.captures, c.captures);
    }

    // Two nested subfolders and five photos.
    const QList<ViewerCapture> five = { filedIn(QStringLiteral("1"), QStringLiteral("a")),
        filedIn(QStringLiteral("2"), QStringLiteral("a1")), filedIn(QStringLiteral("3"), QStringLiteral("a11")),
        filedIn(QStringLiteral("4"), QStringLiteral("a11")), filedIn(QStringLiteral("5"), QStringLiteral("a1")) };
    // Below a lie a1 and a11, hence 2 subfolders; the photos are one in a, two in a1 and two in
    // a11, hence 5. Slovene uses different noun forms for 2 and 5, so the wording depends on the
    // counts and not just the digits.
    const FolderSubtreeCounts counts = folderSubtreeCounts(QStringLiteral("a"), folders, five);
    EXPECT_EQ(folderDeleteConfirmationText(QStringLiteral("Pritličje"), counts),
        QStringLiteral("Mapa »Pritličje« vsebuje 2 podmapi in 5 fotografij z meritvami. Izbris bo objavljen kot nova "
                       "revizija; prejšnja revizija ostane v zgodovini."));
}

TEST_F(FolderNameDialogTest, AnswersTheTypedTextOnlyWhenConfirmed)
{
    enum class Close { save, enter, cancel, closeButton, escape };
    struct Case
    {
        const char *name;
        QString title;
        QString initial;
        // Empty leaves the field as the dialog filled it.
        std::optional<QString> typed;
        Close close;
        // Empty when the dialog must close without giving a name.
        std::optional<QString> answer;
    };
    // The dialog hands back the text as typed, outer blanks included, so trimming is left to
    // whoever uses the answer. An untouched initial name is answered too; whether a rename changes
    // anything is decided by isFolderRenameUnchanged(), not here.
    const std::vector<Case> cases = {
        { "save keeps outer blanks", QStringLiteral("Nova mapa"), {}, QStringLiteral("  Kopalnica "), Close::save,
            QStringLiteral("  Kopalnica ") },
        { "enter confirms", QStringLiteral("Nova mapa"), {}, QStringLiteral("Klet"), Close::enter,
            QStringLiteral("Klet") },
        { "an untouched initial value", QStringLiteral("Preimenuj mapo"), QStringLiteral("Pritličje"), std::nullopt,
            Close::save, QStringLiteral("Pritličje") },
        { "cancel", QStringLiteral("Preimenuj mapo"), QStringLiteral("Pritličje"), QStringLiteral("Drugo"),
            Close::cancel, std::nullopt },
        { "close button", QStringLiteral("Nova mapa"), {}, QStringLiteral("Drugo"), Close::closeButton, std::nullopt },
        { "escape", QStringLiteral("Nova mapa"), {}, QStringLiteral("Drugo"), Close::escape, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = start(FolderNameDialog::ask(window.get(), c.title, c.initial));
        ViewerModalDialog *dialog = shownDialog(QStringLiteral("viewer-folder-name-dialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), c.title);
        auto *field = child<QLineEdit>(dialog, QStringLiteral("viewer-folder-name"));
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(field->hasFocus());
        EXPECT_EQ(field->text(), c.initial);
        if (c.typed)
            type(field, *c.typed);
        switch (c.close) {
        case Close::save:
            press(child<QPushButton>(dialog, QStringLiteral("viewer-folder-name-confirm")));
            break;
        case Close::enter:
            pressEnter(field);
            break;
        case Close::cancel:
            press(child<QPushButton>(dialog, QStringLiteral("viewer-folder-name-cancel")));
            break;
        case Close::closeButton:
            press(dialog->closeButton());
            break;
        case Close::escape:
            // Sent to the focused field, as a real key press would be, so the line edit must not
            // keep the key from closing the dialog.
            QTest::keyClick(field, Qt::Key_Escape);
            break;
        }
        settle();
        ASSERT_TRUE(answer->done);
        EXPECT_EQ(answer->value, c.answer);
        // The next round looks up the same object name, so a dialog left open could be mistaken
        // for the new one.
        EXPECT_EQ(shownDialog(QStringLiteral("viewer-folder-name-dialog")), nullptr);
    }
}

TEST_F(FolderNameDialogTest, TheNameIsLimitedToEightyCharactersWithACounter)
{
    auto answer = start(FolderNameDialog::ask(window.get(), QStringLiteral("Nova mapa")));
    ViewerModalDialog *dialog = shownDialog(QStringLiteral("viewer-folder-name-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto *field = child<QLineEdit>(dialog, QStringLiteral("viewer-folder-name"));
    auto *counter = child<QLabel>(dialog, QStringLiteral("viewer-folder-name-counter"));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->text(), QStringLiteral("0/80"));
    // Real key events, one per character: the 81st to 85th must be dropped by the field while the
    // counter stays at 80/80.
    QTest::keyClicks(field, QString(85, u'm'));
    EXPECT_EQ(field->text(), QString(80, u'm'));
    EXPECT_EQ(counter->text(), QStringLiteral("80/80"));
    EXPECT_EQ(
        child<QPushButton>(dialog, QStringLiteral("viewer-folder-name-confirm"))->text(), QStringLiteral("Shrani"));
    // A name at the full limit is still valid and can be confirmed.
    pressEnter(field);
    settle();
    ASSERT_TRUE(answer->done);
    EXPECT_EQ(answer->value, QString(80, u'm'));
}

TEST_F(FolderDeleteDialogTest, DeletesOnlyOnAnExplicitConfirmation)
{
    enum class Close { confirm, cancel, closeButton, escape, barrier };
    // The answer is a plain bool, so every way of closing other than the confirm button has to
    // come out as false.
    for (const auto &[close, confirmed] :
        std::vector<std::pair<Close, bool>> { { Close::confirm, true }, { Close::cancel, false },
            { Close::closeButton, false }, { Close::escape, false }, { Close::barrier, false } }) {
        SCOPED_TRACE(int(close));
        // The counts are 2 subfolders and 5 captures, in that order, as the text check below
        // shows.
        auto answer = start(FolderDeleteDialog::ask(window.get(), QStringLiteral("Klet"), { 2, 5 }));
        ViewerModalDialog *dialog = shownDialog(QStringLiteral("viewer-delete-folder-dialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Izbrišem mapo?"));
        auto *text = child<QLabel>(dialog, QStringLiteral("viewer-delete-folder-text"));
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->text().startsWith(QStringLiteral("Mapa »Klet« vsebuje 2 podmapi in 5 fotografij")));
        switch (close) {
        case Close::confirm:
            press(child<QPushButton>(dialog, QStringLiteral("viewer-delete-folder-confirm")));
            break;
        case Close::cancel:
            press(child<QPushButton>(dialog, QStringLiteral("viewer-delete-folder-cancel")));
            break;
        case Close::closeButton:
            press(dialog->closeButton());
            break;
        case Close::escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        case Close::barrier:
            // The dialog widget reaches beyond its visible panel; a click near its corner lands on
            // the barrier around the panel.
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
            break;
        }
        settle();
        ASSERT_TRUE(answer->done);
        EXPECT_EQ(answer->value, confirmed);
    }
}

TEST_F(FolderDeleteDialogTest, TheConfirmButtonIsDrawnInTheErrorColour)
{
    auto answer = start(FolderDeleteDialog::ask(window.get(), QStringLiteral("Klet"), { 0, 1 }));
    ViewerModalDialog *dialog = shownDialog(QStringLiteral("viewer-delete-folder-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto *confirm = child<QPushButton>(dialog, QStringLiteral("viewer-delete-folder-confirm"));
    auto *cancel = child<QPushButton>(dialog, QStringLiteral("viewer-delete-folder-cancel"));
    // Both pointers are dereferenced below, so the test has to stop here if either is missing.
    ASSERT_TRUE(confirm && cancel);
    EXPECT_EQ(confirm->text(), QStringLiteral("Izbriši mapo"));
    // Renders the dialog with its children into an image, so the check sees the pixels really
    // painted and not just a palette or style setting.
    const QImage image = dialog->grab().toImage();
    const QColor error = viewerOvrikTheme().colorScheme.error;
    // The button's area within the grabbed image. It must not be empty, or the pixel counts would
    // say nothing about colour. Asking for more than half of it leaves room for the label and the
    // edges.
    const QRect confirmArea = drawnRect(image, *dialog, *confirm);
    ASSERT_FALSE(confirmArea.isEmpty());
    // Most of the button is the error colour; the text button beside it has none.
    EXPECT_GT(pixelsNear(image, confirmArea, error, 8), confirmArea.width() * confirmArea.height() / 2);
    EXPECT_EQ(pixelsNear(image, drawnRect(image, *dialog, *cancel), error, 8), 0);
}
