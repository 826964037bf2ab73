/*
 * Drives the floor level chooser, the level name dialog and the PDF page dialog with simulated
 * typing and clicks, and checks the answer each one delivers. Every question follows the same
 * path: it is started against the fixture's window, the open dialog is looked up by object name,
 * input closes it, and settle() runs before the shared answer is read. The answer is complete only
 * once its done flag is set, so the tests assert that flag before they touch the value. The
 * chooser can lead on to the name dialog, which is why answerNewLevel() serves both the direct and
 * the chained case.
 */
#include "src/structure_dialogs/floor_level_name_dialog.h"
#include "src/structure_dialogs/floor_plan_level_dialog.h"
#include "src/structure_dialogs/pdf_page_dialog.h"
#include "tests/structure_dialogs/structure_dialog_driver.h"
#include "tests/support/project_fixtures.h"

#include <QLabel>
#include <QPushButton>

namespace {

// Fixed, so the id of a new level can be predicted: the tests expect "floor-" followed by these
// digits.
constexpr qint64 kFloorPlanClockMicros = 1760000000654321;

class FloorPlanDialogsTest : public StructureDialogTest
{
protected:
    // Only starts the question and returns at once. The answer object is shared with the running
    // question and filled in later, after the test has closed the dialogs.
    std::shared_ptr<Answer<FloorPlanLevelAnswer>> chooseLevel(const ZorvelProject &project)
    {
        return start(chooseFloorLevelForImport(
            window.get(), project, [] { return Timestamp::fromMicrosecondsSinceEpoch(kFloorPlanClockMicros); }));
    }

    // Answers the name dialog with the given text, or cancels it for nullopt. A failed ASSERT in
    // here leaves only this helper, not the test, so callers still have to assert answer->done
    // themselves.
    void answerNewLevel(const std::optional<QString> &name)
    {
        // After a press on the chooser's add row the name dialog opens as a follow-up, so pending
        // work has to run before the lookup.
        settle();
        ViewerModalDialog *asking = shownDialog(QStringLiteral("floor-level-name-dialog"));
        ASSERT_NE(asking, nullptr);
        EXPECT_EQ(asking->windowTitle(), QStringLiteral("Nova etaža"));
        auto *field = child<QLineEdit>(asking, QStringLiteral("floor-level-name"));
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(field->text().isEmpty());
        // Opened on its own or after the level chooser: the field has the focus.
        EXPECT_EQ(QApplication::focusWidget(), field);
        if (name) {
            type(field, *name);
            pressEnter(field);
        } else {
            press(child<QPushButton>(asking, QStringLiteral("floor-level-name-cancel")));
        }
        // Lets the closed dialog's result travel back into the answer that the caller reads next.
        settle();
    }

    static ZorvelProject projectWith(QList<ZorvelFloorLevel> levels)
    {
        ZorvelProject project = fixtures::project();
        project.floorLevels = std::move(levels);
        return project;
    }
};

// Stored in the reverse of their sortOrder (5 before 1), so a list in stored order and a sorted
// one can be told apart.
const QList<ZorvelFloorLevel> twoLevels
    = { { QStringLiteral("p"), QStringLiteral("Pritličje"), 5 }, { QStringLiteral("k"), QStringLiteral("Klet"), 1 } };

} // namespace

// With no levels there is nothing to choose from, so the chooser is skipped. The typed name comes
// back without its outer blanks, and sortOrder is 0 because no level existed before.
TEST_F(FloorPlanDialogsTest, AProjectWithoutLevelsGoesStraightToTheNewLevelName)
{
    auto answer = chooseLevel(projectWith({}));
    EXPECT_EQ(shownDialog(QStringLiteral("floor-plan-level-dialog")), nullptr);
    answerNewLevel(QStringLiteral("  Pritličje "));
    ASSERT_TRUE(answer->done);
    ASSERT_TRUE(answer->value.choice.has_value());
    EXPECT_EQ(answer->value.choice->level.id, QStringLiteral("floor-%1").arg(kFloorPlanClockMicros));
    EXPECT_EQ(answer->value.choice->level.name, QStringLiteral("Pritličje"));
    EXPECT_EQ(answer->value.choice->level.sortOrder, 0);
    EXPECT_EQ(answer->value.choice->project.floorLevels.size(), 1);
}

TEST_F(FloorPlanDialogsTest, TheChooserListsSortedLevelsAndThenANewOne)
{
    enum class Pick { klet, addNew, addClash, addCancelled, dismiss };
    // Each way out gets its own chooser, since one press ends the question. The trace prints the
    // pick as a number, 0 for klet up to 4 for dismiss.
    for (Pick pick : { Pick::klet, Pick::addNew, Pick::addClash, Pick::addCancelled, Pick::dismiss }) {
        SCOPED_TRACE(int(pick));
        const ZorvelProject project = projectWith(twoLevels);
        auto answer = chooseLevel(project);
        ViewerModalDialog *dialog = shownDialog(QStringLiteral("floor-plan-level-dialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Izberi etažo tlorisa"));
        QStringList rows;
        for (auto *row : dialog->findChildren<QAbstractButton *>()) {
            // The prefix leaves out the dialog's other buttons, such as the close button, so only
            // the option rows are compared.
            if (row->objectName().startsWith(QStringLiteral("floor-plan-level-"))) {
                rows.append(row->text());
                // A few options fit without scrolling.
                EXPECT_TRUE(shownWhole(row)) << row->text().toStdString();
            }
        }
        // Klet has sortOrder 1 and Pritličje 5, so Klet comes first although it is stored second;
        // the add row closes the list.
        EXPECT_EQ(rows, (texts({ "Klet", "Pritličje", "Dodaj novo etažo" })));
        switch (pick) {
        case Pick::klet:
            press(child<QAbstractButton>(dialog, QStringLiteral("floor-plan-level-k")));
            settle();
            ASSERT_TRUE(answer->done);
            ASSERT_TRUE(answer->value.choice.has_value());
            EXPECT_EQ(answer->value.choice->level.id, QStringLiteral("k"));
            // The project is published unchanged, levels in their stored order.
            EXPECT_EQ(answer->value.choice->project.floorLevels.first().id, QStringLiteral("p"));
            break;
        case Pick::addNew:
            press(child<QAbstractButton>(dialog, QStringLiteral("floor-plan-level-add")));
            answerNewLevel(QStringLiteral("Mansarda"));
            ASSERT_TRUE(answer->done);
            ASSERT_TRUE(answer->value.choice.has_value());
            // The new sortOrder is the number of existing levels, 2, and not one past the highest
            // stored value, which would be 6.
            EXPECT_EQ(answer->value.choice->level.sortOrder, 2);
            EXPECT_EQ(answer->value.choice->project.floorLevels.size(), 3);
            // Adding a level publishes the list sorted, so k now leads; picking an existing level
            // leaves the stored order alone.
            EXPECT_EQ(answer->value.choice->project.floorLevels.first().id, QStringLiteral("k"));
            break;
        case Pick::addClash:
            press(child<QAbstractButton>(dialog, QStringLiteral("floor-plan-level-add")));
            // Matches "Klet" once blanks are trimmed and case is ignored. The clash ends the
            // question with a refusal text instead of asking again.
            answerNewLevel(QStringLiteral(" KLET"));
            ASSERT_TRUE(answer->done);
            EXPECT_FALSE(answer->value.choice.has_value());
            EXPECT_EQ(answer->value.refusal, QStringLiteral("Etaža s tem imenom že obstaja."));
            break;
        case Pick::addCancelled:
            press(child<QAbstractButton>(dialog, QStringLiteral("floor-plan-level-add")));
            answerNewLevel(std::nullopt);
            ASSERT_TRUE(answer->done);
            EXPECT_FALSE(answer->value.choice.has_value());
            // Neither a choice nor a refusal means the user backed out, which keeps a cancel
            // distinct from a name clash.
            EXPECT_FALSE(answer->value.refusal.has_value());
            break;
        case Pick::dismiss:
            press(dialog->closeButton());
            settle();
            ASSERT_TRUE(answer->done);
            EXPECT_FALSE(answer->value.choice.has_value());
            EXPECT_FALSE(answer->value.refusal.has_value());
            // Dismissing the chooser must end the whole question and not fall through to the name
            // dialog.
            EXPECT_EQ(shownDialog(QStringLiteral("floor-level-name-dialog")), nullptr);
            break;
        }
    }
}

TEST_F(FloorPlanDialogsTest, TheLevelNameIsLimitedToSixtyCharacters)
{
    // Started with a name, the dialog carries the rename title; the new-level path above starts
    // with an empty field.
    auto answer = start(FloorLevelNameDialog::ask(window.get(), QStringLiteral("Klet")));
    ViewerModalDialog *dialog = shownDialog(QStringLiteral("floor-level-name-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Preimenuj etažo"));
    auto *field = child<QLineEdit>(dialog, QStringLiteral("floor-level-name"));
    EXPECT_EQ(field->text(), QStringLiteral("Klet"));
    type(field, QString(70, u'e'));
    EXPECT_EQ(field->text().size(), 60);
    press(child<QPushButton>(dialog, QStringLiteral("floor-level-name-confirm")));
    settle();
    ASSERT_TRUE(answer->done);
    // All 60 characters are 'e', so typing replaced the initial "Klet" and the ten surplus
    // characters were dropped.
    EXPECT_EQ(answer->value, QString(60, u'e'));
}

TEST_F(FloorPlanDialogsTest, ThePdfPageDialogClosesOnlyWithAPageOfTheDocument)
{
    // Page 1 is the initial value and 4 the page count, so pages 1 to 4 are accepted.
    auto answer = start(PdfPageDialog::ask(window.get(), 1, 4));
    ViewerModalDialog *dialog = shownDialog(QStringLiteral("pdf-page-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Izberi stran PDF-ja"));
    EXPECT_EQ(child<QLabel>(dialog, QStringLiteral("pdf-page-count"))->text(), QStringLiteral("PDF vsebuje 4 strani."));
    auto *field = child<QLineEdit>(dialog, QStringLiteral("pdf-page"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->text(), QStringLiteral("1"));
    auto *confirm = child<QPushButton>(dialog, QStringLiteral("pdf-page-confirm"));
    EXPECT_EQ(confirm->text(), QStringLiteral("Uvozi"));

    // Letters never reach the field; 0 and 5 leave the dialog open.
    type(field, QStringLiteral("x2y"));
    EXPECT_EQ(field->text(), QStringLiteral("2"));
    // Each refused text is tried with the button and with Enter, because both ways must go through
    // the same range check.
    for (const char *refused : { "0", "5", "" }) {
        type(field, QString::fromLatin1(refused));
        press(confirm);
        pressEnter(field);
        EXPECT_TRUE(dialog->isVisible()) << refused;
        EXPECT_FALSE(answer->done);
    }
    type(field, QStringLiteral("4"));
    pressEnter(field);
    settle();
    ASSERT_TRUE(answer->done);
    EXPECT_EQ(answer->value, 4);

    // A second question in the same window: cancelling gives no page at all, not the initial page
    // 3.
    auto cancelled = start(PdfPageDialog::ask(window.get(), 3, 4));
    dialog = shownDialog(QStringLiteral("pdf-page-dialog"));
    ASSERT_NE(dialog, nullptr);
    press(child<QPushButton>(dialog, QStringLiteral("pdf-page-cancel")));
    settle();
    ASSERT_TRUE(cancelled->done);
    EXPECT_FALSE(cancelled->value.has_value());
}
