// The Ovrik connection dialog: its texts, the project choice and what each way of closing gives.

#include "src/ovrik_dialog/viewer_ovrik_connection_dialog.h"
#include "tests/support/await_blocking.h"
#include "tests/support/screenshot_path.h"
#include "theme/viewer_ovrik_surface.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

nlohmann::ordered_json ovrikDialogRoom(const char *id, const char *name, int sortOrder)
{
    return {{"id", id}, {"name", name}, {"sortOrder", sortOrder}};
}

// The sort orders are 20, 10 and 30, so the given order differs from the sorted one and a test can
// tell which the dialog shows. The project name holds markup to show that it is not rendered.
ViewerOvrikRequest threeRoomRequest()
{
    return ViewerOvrikRequest::fromJson(nlohmann::ordered_json {{"schemaVersion", 1},
        {"requestId", "6f1c2a3b-4d5e-4f60-8a1b-2c3d4e5f6a7b"}, {"action", "connect"},
        {"companyId", "11111111-2222-4333-8444-555555555555"},
        {"sourceProjectId", "aaaaaaaa-bbbb-4ccc-9ddd-eeeeeeeeeeee"}, {"projectName", "Hiša <b>Novak</b>"},
        {"rooms",
            nlohmann::ordered_json::array({ovrikDialogRoom("0a0a0a0a-0000-4000-a000-000000000001", "Kuhinja", 20),
                ovrikDialogRoom("0b0b0b0b-0000-4000-b000-000000000002", "Hodnik", 10),
                ovrikDialogRoom("0c0c0c0c-0000-4000-8000-000000000003", "Dnevna soba", 30)})}});
}

ViewerCloudProject offeredProject(const QString &id, const QString &name)
{
    ViewerCloudProject project;
    project.projectId = id;
    project.projectName = name;
    return project;
}

// Explanation shown while a new project is selected; the next constant is the one for an existing
// project. The tests compare the whole text, so a change of wording in the dialog must be made
// here too.
const QString kNewText =
    QStringLiteral("Ta povezava dovoli samodejno dodajanje novih prostorov in usklajevanje imen iz Ovrika.");
const QString kMergeText = QStringLiteral(
    "Ob potrditvi se prostori z enakim imenom, ki je enolično v obeh projektih, povežejo z obstoječimi. Ostali "
    "prostori iz Ovrika se dodajo. Ta povezava dovoli nadaljnje samodejno usklajevanje imen in novih prostorov.");

// Stores the dialog's answer when it comes. The outer optional tells whether there is an answer at
// all, the inner one whether it is a choice or a cancel. The task is taken by value so that the
// coroutine owns it while it is suspended, and `answer` must stay valid until then.
QCoro::Task<> keepOvrikDialogAnswer(QCoro::Task<std::optional<ViewerOvrikConnectionChoice>> task,
    std::optional<std::optional<ViewerOvrikConnectionChoice>> *answer)
{
    *answer = co_await task;
}

// Holds a visible host window and runs one dialog at a time over it. Each test passes in the steps
// that end in closing the dialog and then looks at the answer.
class OvrikConnectionDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.resize(900, 700);
        // A child widget counts as visible only while its parent is shown, and the search for the
        // dialog below relies on that.
        host.show();
    }

    // Opens the dialog over the host; `act` closes it; gives the answer.
    std::optional<ViewerOvrikConnectionChoice> answer(
        const QList<ViewerCloudProject> &projects, const std::function<void(ViewerOvrikConnectionDialog &)> &act)
    {
        std::optional<std::optional<ViewerOvrikConnectionChoice>> result;
        // A QCoro task starts running at once and returns at its first suspension, so the dialog
        // is already open on the next line. The task is kept in a variable until the answer has
        // arrived.
        QCoro::Task<> asking =
            keepOvrikDialogAnswer(ViewerOvrikConnectionDialog::ask(&host, threeRoomRequest(), projects), &result);
        ViewerOvrikConnectionDialog *dialog = nullptr;
        // One test opens several dialogs in turn over the same host, and a closed one may still be
        // among its children, so only a visible one is taken.
        for (auto *candidate : host.findChildren<ViewerOvrikConnectionDialog *>())
            if (candidate->isVisible())
                dialog = candidate;
        // ASSERT_NE cannot be used in a function that returns a value, hence the check and the
        // separate early return.
        EXPECT_NE(dialog, nullptr);
        if (!dialog)
            return std::nullopt;
        act(*dialog);
        // The wait ends on any answer, a cancel included. If none comes in 20 seconds, the failure
        // is recorded here, although the returned value then looks like a cancel.
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
        return result ? *result : std::nullopt;
    }

    // A missing label gives "(none)" instead of a null access, so the comparison fails with a
    // readable text.
    static QString textOf(const QWidget &dialog, const char *key)
    {
        auto *label = dialog.findChild<QLabel *>(QString::fromLatin1(key));
        return label ? label->text() : QStringLiteral("(none)");
    }

    QWidget host;
    QTemporaryDir screenshots;
};

} // namespace

TEST_F(OvrikConnectionDialogTest, ConfirmingAtOnceAsksForANewProject)
{
    const auto choice = answer({offeredProject(QStringLiteral("p1"), QStringLiteral("Hiša"))},
        [](ViewerOvrikConnectionDialog &dialog) {
            // The new project is the initial selection even though an existing one is offered.
            EXPECT_EQ(dialog.selection(), QStringLiteral("new"));
            dialog.findChild<QPushButton *>(QStringLiteral("ovrik-zorvel-confirm"))->click();
        });
    ASSERT_TRUE(choice.has_value());
    // A confirmed choice without an id means a new project; a cancel gives no choice at all. The
    // two must stay distinct.
    EXPECT_EQ(choice->zorvelProjectId, std::nullopt);
}

TEST_F(OvrikConnectionDialogTest, ShowsTheProjectAndItsRoomsAsPlainText)
{
    std::optional<ViewerOvrikConnectionChoice> choice = answer({}, [this](ViewerOvrikConnectionDialog &dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Poveži projekt s Ovrikom"));
        EXPECT_EQ(textOf(dialog, "ovrik-connection-project-name"), QStringLiteral("Hiša <b>Novak</b>"));
        // text() returns the raw string whatever the format, so the comparison above would also
        // pass for a label that renders the markup. The format has to be checked by itself.
        EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("ovrik-connection-project-name"))->textFormat(),
            Qt::PlainText);
        EXPECT_EQ(textOf(dialog, "ovrik-connection-room-count"), QStringLiteral("Prostori (3):"));
        // The rooms appear in the order of the request (20, 10, 30), not sorted by their sort
        // order.
        EXPECT_EQ(textOf(dialog, "ovrik-connection-room-names"), QStringLiteral("Kuhinja · Hodnik · Dnevna soba"));
        EXPECT_EQ(textOf(dialog, "ovrik-connection-explanation"), kNewText);
        auto *combo = dialog.findChild<QComboBox *>(QStringLiteral("ovrik-zorvel-project-choice"));
        // A failed ASSERT leaves only this lambda: the dialog stays open and answer() then waits
        // out its 20 seconds.
        ASSERT_NE(combo, nullptr);
        ASSERT_EQ(combo->count(), 1);
        EXPECT_EQ(combo->itemText(0), QStringLiteral("Ustvari nov projekt"));
        EXPECT_EQ(dialog.findChild<QPushButton *>(QStringLiteral("ovrik-zorvel-confirm"))->text(),
            QStringLiteral("Poveži in uskladi"));
        EXPECT_EQ(dialog.findChild<QPushButton *>(QStringLiteral("ovrik-zorvel-cancel"))->text(),
            QStringLiteral("Prekliči"));
        // Lets pending layout and paint events run before the window is grabbed.
        QTest::qWait(0);
        const QString shot = screenshotPath(screenshots.path(), QStringLiteral("ovrik-connection-dialog-empty.png"));
        EXPECT_TRUE(host.grab().save(shot));
        dialog.findChild<QPushButton *>(QStringLiteral("ovrik-zorvel-cancel"))->click();
    });
    EXPECT_FALSE(choice.has_value());
}

TEST_F(OvrikConnectionDialogTest, ChoosingAProjectSwitchesTheTextAndGivesItsId)
{
    // 20 + 60 + 6 = 86 characters, with a run of 60 that offers no place to break, to try the
    // width of the choice.
    const QString longName = QStringLiteral("Stanovanjski objekt ") + QString(60, u'X') + QStringLiteral(" konec");
    const auto choice = answer({offeredProject(QStringLiteral("p1"), QStringLiteral("Hiša")),
                                   offeredProject(QStringLiteral("p2"), longName)},
        [&](ViewerOvrikConnectionDialog &dialog) {
            auto *combo = dialog.findChild<QComboBox *>(QStringLiteral("ovrik-zorvel-project-choice"));
            // Index 0 is the new project, so the two offered projects sit at 1 and 2.
            ASSERT_EQ(combo->count(), 3);
            EXPECT_EQ(combo->itemText(1), QStringLiteral("Hiša"));
            EXPECT_EQ(combo->itemText(2), longName);
            combo->setCurrentIndex(2);
            EXPECT_EQ(dialog.selection(), QStringLiteral("p2"));
            EXPECT_EQ(textOf(dialog, "ovrik-connection-explanation"), kMergeText);
            // The long name stays within the dialog.
            EXPECT_LE(combo->width(), dialog.surface()->width());
            QTest::qWait(0);
            EXPECT_TRUE(host.grab().save(
                screenshotPath(screenshots.path(), QStringLiteral("ovrik-connection-dialog-chosen.png"))));
            // Going back to the new project must restore the first text. The last selection then
            // decides the answer: p1, although p2 was chosen before.
            combo->setCurrentIndex(0);
            EXPECT_EQ(textOf(dialog, "ovrik-connection-explanation"), kNewText);
            combo->setCurrentIndex(1);
            dialog.findChild<QPushButton *>(QStringLiteral("ovrik-zorvel-confirm"))->click();
        });
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->zorvelProjectId, QStringLiteral("p1"));
}

TEST_F(OvrikConnectionDialogTest, CancelAndEscapeGiveNoResult)
{
    // In the first two cases a project is selected before the dialog closes, so an answer that
    // carried the selection along in spite of the cancel would be noticed.
    const QList<ViewerCloudProject> projects {offeredProject(QStringLiteral("p1"), QStringLiteral("Hiša"))};
    EXPECT_FALSE(answer(projects, [](ViewerOvrikConnectionDialog &dialog) {
        dialog.findChild<QComboBox *>(QStringLiteral("ovrik-zorvel-project-choice"))->setCurrentIndex(1);
        dialog.findChild<QPushButton *>(QStringLiteral("ovrik-zorvel-cancel"))->click();
    }).has_value());
    EXPECT_FALSE(answer(projects, [](ViewerOvrikConnectionDialog &dialog) {
        dialog.findChild<QComboBox *>(QStringLiteral("ovrik-zorvel-project-choice"))->setCurrentIndex(1);
        QTest::keyClick(&dialog, Qt::Key_Escape);
    }).has_value());
    // Destroyed with its parent before an answer: none.
    EXPECT_FALSE(answer(projects, [](ViewerOvrikConnectionDialog &dialog) { delete &dialog; }).has_value());
}
