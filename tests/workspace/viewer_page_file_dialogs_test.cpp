// The page's own file dialogs write the files' dates one way, the viewer's, whichever road opens them.

#include "contract/viewer_value_formatters.h"
#include "src/team_dialogs/viewer_team_history_view.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/tab_order_walk.h"
#include "theme/viewer_file_dialog_answer.h"
#include "theme/viewer_keyboard_focus.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/support/screen_capture.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QDateTime>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <functional>

using Access = ZorvelViewerPageTestAccess;

namespace {

constexpr int kFileDialogWaitMs = 20000;

// The page at 1200 × 800, shown, and a folder of the test's own.
class ViewerPageFileDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        page.resize(1200, 800);
        page.show();
        settle();
    }

    // A road of the page to one of its file dialogs: what asks through it, and the dialog's key.
    struct FileDialogRoad
    {
        const char *name;
        std::function<QCoro::Task<>()> open;
        const char *key;
    };
    FileDialogRoad openFileRoad()
    {
        return { "open a file", [this]() -> QCoro::Task<> { co_await state.chooseFile(); }, "viewer-open-file-dialog" };
    }

    ScopedTemporaryFolder folder;
    ZorvelViewerPage page { ZorvelViewerPage::Values {} };
    ZorvelViewerPageState &state = page.state();
};

// The page's file dialog `key` once it shows; none when it does not.
QFileDialog *shownFileDialog(const ZorvelViewerPage &page, const QString &key)
{
    QFileDialog *dialog = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            dialog = page.findChild<QFileDialog *>(key);
            return dialog && dialog->isVisible();
        },
        kFileDialogWaitMs);
    return shown ? dialog : nullptr;
}

// Cancels `dialog` and waits until the question it answered has ended.
void cancelAndWait(QFileDialog *dialog, const QCoro::Task<> &asking)
{
    dialog->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return asking.isReady(); }, kFileDialogWaitMs));
    settle();
}

// Qt's own Tab step of a window, as a widget without the viewer's keyboard handling takes it.
struct QtTabStep : QWidget
{
    static bool take(QWidget *window, bool next) { return (window->*(&QtTabStep::focusNextPrevChild))(next); }
};

// The controls the focus visits from the focused one until it comes round again, by Qt's own step or by
// the key (at most 60 steps).
QStringList focusCycle(const std::function<void()> &step)
{
    QStringList visited;
    QWidget *start = QApplication::focusWidget();
    for (int i = 0; start && i < 60; ++i) {
        step();
        QWidget *now = QApplication::focusWidget();
        visited.append(tab_order::describe(now));
        if (!now || now == start)
            break;
    }
    return visited;
}

TEST_F(ViewerPageFileDialogs, EveryOpenFileDialogWritesDatesInTheViewersForm)
{
    const QDateTime modified(QDate(2026, 12, 17), QTime(9, 5, 40));
    for (const QString &name : { QStringLiteral("tloris.png"), QStringLiteral("hiša.zorvel") }) {
        QFile file(QDir(folder.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    // The request of "Uvozi tloris".
    const ZorvelViewerPageState::CloudPhotoFileRequest floorPlans { QStringLiteral("viewer-floor-plan-file-dialog"),
        QStringLiteral("Tlorisi"), { QStringLiteral("png"), QStringLiteral("pdf") }, QStringLiteral("Uvozi tloris") };

    const FileDialogRoad cases[] = {
        openFileRoad(),
        { "import a floor plan",
            [&]() -> QCoro::Task<> { co_await Access::chooseCloudPhotoFile(state, floorPlans); },
            "viewer-floor-plan-file-dialog" },
    };
    const QString shown = formatDate(Timestamp::fromDateTime(modified));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QCoro::Task<> opening = c.open();
        QFileDialog *dialog = shownFileDialog(page, QString::fromLatin1(c.key));
        ASSERT_NE(dialog, nullptr);
        dialog->setNameFilter(QStringLiteral("Vse (*)"));
        dialog->setDirectory(folder.path());
        dialog->setViewMode(QFileDialog::Detail);
        auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) == 2; }, kFileDialogWaitMs));
        captureScreenIfAsked(QString::fromLatin1(c.key) + QStringLiteral(".png"));
        for (int row = 0; row < 2; ++row)
            EXPECT_EQ(view->model()->index(row, 3, view->rootIndex()).data().toString(), shown) << row;
        // The header's room for an icon is one picture for every paint: a new one each time is a new entry
        // in Qt's pixmap cache each time.
        const auto headerIcon = [&] {
            return view->model()->headerData(0, Qt::Horizontal, Qt::DecorationRole).value<QIcon>();
        };
        EXPECT_FALSE(headerIcon().isNull());
        EXPECT_EQ(headerIcon().cacheKey(), headerIcon().cacheKey());
        cancelAndWait(dialog, opening);
    }
}

// Tab from the first control of each file dialog the viewer makes visits, in one cycle, every control of the
// dialog and every control a plain Qt dialog of the same kind visits; Shift+Tab walks that cycle backwards.
TEST_F(ViewerPageFileDialogs, TabVisitsEveryControlOfAPlainQtDialogOfTheSameKindAndShiftTabTheReverse)
{
    const FileDialogRoad cases[] = {
        openFileRoad(),
        { "save the edited project",
            [&]() -> QCoro::Task<> { co_await Access::chooseSaveTarget(state, QStringLiteral("hiša.zorvel")); },
            "viewer-save-revision-dialog" },
        { "export a photo",
            [&]() -> QCoro::Task<> {
                co_await Access::chooseExportFile(
                    state, { QStringLiteral("kuhinja.png"), QStringLiteral("png"), QStringLiteral("Slika PNG") });
            },
            "viewer-export-file-dialog" },
        { "choose the export folder", [&]() -> QCoro::Task<> { co_await Access::chooseExportFolder(state); },
            "viewer-export-folder-dialog" },
        { "export the team history as CSV",
            [&]() -> QCoro::Task<> {
                co_await chosenPathOf(QPointer<QFileDialog>(viewerTeamSaveDialog(viewerTeamHistorySaveRequest(), &page)));
            },
            "viewer-team-history-save-dialog" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QCoro::Task<> opening = c.open();
        QFileDialog *dialog = shownFileDialog(page, QString::fromLatin1(c.key));
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(folder.path());
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);

        // A plain dialog of the same kind, walked by Qt's own step.
        QStringList plain;
        {
            QFileDialog qt(&page);
            qt.setOptions(dialog->options());
            qt.setAcceptMode(dialog->acceptMode());
            qt.setFileMode(dialog->fileMode());
            qt.setNameFilters(dialog->nameFilters());
            qt.setLabelText(QFileDialog::Accept, dialog->labelText(QFileDialog::Accept));
            qt.setDirectory(folder.path());
            qt.setViewMode(dialog->viewMode());
            qt.open();
            qt.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name->text());
            QApplication::setActiveWindow(&qt);
            settle();
            plain = focusCycle([&] { QtTabStep::take(&qt, true); });
            qt.reject();
        }
        EXPECT_GE(plain.size(), 8) << plain.join(u',').toStdString();

        QApplication::setActiveWindow(dialog);
        name->setFocus(Qt::OtherFocusReason);
        settle();
        ASSERT_EQ(QApplication::focusWidget(), name);
        // A dialog asked again keeps the order linked while it was last walked.
        applyViewerTabOrder(dialog);
        const auto tab = [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); };
        const QStringList forward = focusCycle(tab);
        const QStringList backward
            = focusCycle([] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab); });
        // Round again: each press links the order anew.
        EXPECT_EQ(focusCycle(tab), forward);
        const QString walked = QStringLiteral("Tab: ") + forward.join(u',');
        for (const QString &control : plain)
            EXPECT_EQ(forward.count(control), 1) << control.toStdString() << "\n" << walked.toStdString();
        for (QWidget *stop : tab_order::expectedStops(dialog))
            EXPECT_EQ(forward.count(tab_order::describe(stop)), 1) << tab_order::describe(stop).toStdString();
        ASSERT_FALSE(forward.isEmpty());
        EXPECT_EQ(forward.last(), tab_order::describe(name)) << walked.toStdString();
        QStringList reversed(forward.crbegin() + 1, forward.crend());
        reversed.append(forward.last());
        EXPECT_EQ(backward, reversed);

        cancelAndWait(dialog, opening);
    }
}

// Each new Qt file dialog leaves a little in Qt's caches for good, so "open file" asks every time through
// the same dialog, which starts each question with an empty name and answers only the question it was
// asked.
TEST_F(ViewerPageFileDialogs, OpenFileAsksAgainThroughTheSameDialog)
{
    const QString key = QStringLiteral("viewer-open-file-dialog");
    QPointer<QFileDialog> first;
    for (int question = 0; question < 3; ++question) {
        SCOPED_TRACE(question);
        QCoro::Task<> opening = state.chooseFile();
        QFileDialog *dialog = shownFileDialog(page, key);
        ASSERT_NE(dialog, nullptr);
        if (!first)
            first = dialog;
        EXPECT_EQ(dialog, first.data());
        EXPECT_EQ(page.findChildren<QFileDialog *>().size(), 1);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(name->text().isEmpty());
        QApplication::setActiveWindow(dialog);
        settle();
        EXPECT_EQ(QApplication::focusWidget(), name) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
        // Asking while it asks shows nothing more.
        QCoro::Task<> again = state.chooseFile();
        EXPECT_TRUE(again.isReady());
        dialog->setDirectory(folder.path());
        name->setText(QStringLiteral("ni-je.zorvel"));
        cancelAndWait(dialog, opening);
        EXPECT_FALSE(dialog->isVisible());
    }
    EXPECT_FALSE(first.isNull());
}

} // namespace
